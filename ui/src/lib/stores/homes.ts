// The homes (handbook, clause knowledge, readiness, audits and corrective actions), what they open,
// what they create from a gap, the not-applicable decisions, and the global search box.
import { computed, ref, shallowRef } from 'vue'
import { call } from '../commands'
import { today } from '../logic/util'
import { gapStep } from '../logic/readiness'
import type { AttentionItem } from '../logic/attention'
import type { RequirementStatus } from '../types/status'
import type { Dialogs } from './dialogs'
import type { DocumentSession } from './document'
import type { Editing } from './editing'
import type { Messages } from './messages'
import type { Records } from './records'
import type { Repository } from './repository'
import type { Status } from './status'
import type { Workspace } from './workspace'

export type HomeView = 'handbook' | 'knowledge' | 'readiness' | 'audit'

export function createHomes(
  messages: Messages,
  dialogs: Dialogs,
  repository: Repository,
  status: Status,
  session: DocumentSession,
  workspace: Workspace,
  editing: Editing,
  records: Records,
) {
  const { errorCode, fail } = messages
  const { repoPath, documents, drafts } = repository
  const { templates, statusReload } = status
  const { docPath, editing: editingMode, reviewing, remoteDraft, clearSelection, showDocument, showDocumentById, showRemoteDraft } = session
  const { runAutoSync, switchToDraft } = workspace
  const { guardUnsaved, openNewDocDialog } = editing

  const homeView = ref<HomeView>('handbook')
  const knowledgeNode = ref<string | null>(null)
  const searchText = ref('')
  const searchEl = shallowRef<HTMLInputElement | null>(null)
  const homeVisible = computed(() => !docPath.value && !editingMode.value && !reviewing.value && !remoteDraft.value)

  function showHome(view: HomeView) {
    homeView.value = view
    knowledgeNode.value = null
    clearSelection()
  }

  // A draft that exists only on the company remote cannot be checked out ("origin/wip/…" is no
  // local branch): it opens read-only, as from the tree.
  async function openDraftBranch(branch: string) {
    const remoteOnly = /^origin\/wip\/(.+)$/.exec(branch)
    if (remoteOnly) await showRemoteDraft(remoteOnly[1])
    else await switchToDraft(branch)
  }

  // The draft of an id: the local branch when there is one, else the remote-only draft.
  async function openDraftOf(id: string) {
    const local = drafts.value.find((d) => d.doc_id === id && !d.remote)
    const remote = drafts.value.find((d) => d.doc_id === id && d.remote)
    await openDraftBranch(local ? local.branch : remote ? remote.branch : `wip/${id}`)
  }

  // The readiness home's open: the released document of the id, else its draft.
  async function openFromReadiness(id: string) {
    if (documents.value.some((d) => d.doc_id === id)) await showDocumentById(id)
    else if (drafts.value.some((d) => d.doc_id === id)) await openDraftOf(id)
  }

  // The audit home's open: an audit or case at its draft branch, else at its file.
  async function openFromAuditHome(item: { path?: string | null; branch?: string | null }) {
    if (item.branch) await openDraftBranch(item.branch)
    else if (item.path) await showDocument(item.path)
  }

  async function openRecord(id: string, draft: boolean) {
    if (draft) await openDraftOf(id)
    else await showDocumentById(id)
  }

  // The inbox leads to the home that deals with its item, behind the unsaved-changes guard.
  function openAttention(item: AttentionItem) {
    return guardUnsaved(() => showHome(item.home))
  }

  function scheduleAudit() {
    dialogs.show({ name: 'scheduleAudit' })
  }

  function newCapa() {
    dialogs.show({ name: 'newCapa', source: null })
  }

  // Creating from a gap of either screen; a management review is the record editors' flow.
  async function createFromGap(req: Pick<RequirementStatus, 'clause' | 'title' | 'kind'>) {
    const step = gapStep(req, templates.value)
    if (step.kind === 'startReview') return records.startManagementReview()
    if (step.kind === 'scheduleAudit') return scheduleAudit()
    openNewDocDialog(step.preset, step.pendingClause)
  }

  async function afterGovernance(call: Promise<unknown>) {
    try {
      await call
    } catch (e) {
      fail(e)
      return
    }
    await statusReload()
    void runAutoSync()
  }

  function markNotApplicable(target: { clause: string; title: string }) {
    dialogs.show({ name: 'exclusion', target })
  }

  function cancelExclusion() {
    dialogs.close('exclusion')
  }

  async function confirmExclusion(justification: string) {
    const target = dialogs.exclusionTarget.value
    const path = repoPath.value
    dialogs.close('exclusion')
    errorCode.value = null
    if (!target || !path) return
    await afterGovernance(call('set_exclusion', { repoPath: path, clause: target.clause, justification, decidedOn: today() }))
  }

  async function clearExclusion(clause: string) {
    const path = repoPath.value
    errorCode.value = null
    if (!path) return
    await afterGovernance(call('clear_exclusion', { repoPath: path, clause }))
  }

  function explain(nodeId: string) {
    knowledgeNode.value = nodeId
  }

  // ---- Search -------------------------------------------------------------------------------

  function searchActivity() {
    if (searchText.value.trim() !== '') knowledgeNode.value = null
    if (homeVisible.value && homeView.value === 'handbook') return
    void guardUnsaved(() => showHome('handbook'))
  }

  function focusSearch(event: KeyboardEvent) {
    if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === 'k') {
      event.preventDefault()
      searchEl.value?.focus()
    }
  }

  return {
    homeView,
    knowledgeNode,
    searchText,
    searchEl,
    homeVisible,
    showHome,
    openDraftBranch,
    openDraftOf,
    openFromReadiness,
    openFromAuditHome,
    openRecord,
    openAttention,
    scheduleAudit,
    newCapa,
    createFromGap,
    markNotApplicable,
    cancelExclusion,
    confirmExclusion,
    clearExclusion,
    explain,
    searchActivity,
    focusSearch,
  }
}

export type Homes = ReturnType<typeof createHomes>

// What the homes read for themselves.
export const readKnowledgePage = (args: { id: string; locale: string }) => call('knowledge_page', args)
export const listActions = (args: { repoPath: string }) => call('list_actions', args)
