// The attention-items service: the open action items, reloaded with every status reload, and the
// inbox's items recomputed from them, both statuses, the caller and today.
import { computed, ref, type Ref } from 'vue'
import { call } from '../commands'
import { attentionItems as buildItems } from '../logic/attention'
import type { ActionItem, AuditCapaStatus, ManagementReviewStatus } from '../types/status'

export function useAttentionItems(
  auditStatus: Ref<AuditCapaStatus | null>,
  mrStatus: Ref<ManagementReviewStatus | null>,
  identity: Ref<{ name?: string } | null>,
  today: () => string,
) {
  const actions = ref<ActionItem[]>([])

  // The open items of `repoPath`; a failure reads as none.
  async function readActions(repoPath: string): Promise<ActionItem[]> {
    try {
      return (await call('list_actions', { repoPath })) ?? []
    } catch {
      return []
    }
  }

  async function reloadActions(repoPath: string) {
    actions.value = await readActions(repoPath)
  }

  const attentionItems = computed(() =>
    buildItems({
      actions: actions.value,
      audit: auditStatus.value,
      mr: mrStatus.value,
      me: identity.value?.name ?? null,
      today: today(),
    }),
  )

  return { actions, attentionItems, readActions, reloadActions }
}
