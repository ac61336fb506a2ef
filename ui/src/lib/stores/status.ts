// The company and how ready its system is: readiness, the management review and audit records'
// status, the open action items and the inbox built from them, the company settings, the
// comments, and the language-bound lists (templates, the clause overview).
import { computed, ref, shallowRef, watch } from 'vue'
import { call } from '../commands'
import { currentLocale, catalogue } from '../../i18n'
import { today } from '../logic/util'
import { useAttentionItems } from './attentionService'
import type { Accounts } from './accounts'
import type { Repository } from './repository'
import type { Comment } from '../types/review'
import type { Requirement } from '../types/repository'
import type { AuditCapaStatus, ClauseInfo, CompanySettings, ManagementReviewStatus, ReadinessReport, TemplateInfo } from '../types/wire'

export function createStatus(repository: Repository, accounts: Accounts) {
  const { repoPath } = repository
  const readiness = shallowRef<ReadinessReport | null>(null)
  const mrStatus = shallowRef<ManagementReviewStatus | null>(null)
  const auditStatus = shallowRef<AuditCapaStatus | null>(null)
  const { actions, attentionItems, readActions, reloadActions } = useAttentionItems(auditStatus, mrStatus, accounts.identity, () => today())
  const company = shallowRef<CompanySettings | null>(null)
  const comments = ref<Comment[]>([])
  const openFeedback = computed(() => comments.value.filter((c) => c.status === 'open').length)
  // The clauses of the readiness report, as the clause links and the review name them.
  const requirements = computed<Requirement[]>(() => {
    const list = (readiness.value as { requirements?: unknown } | null)?.requirements
    return Array.isArray(list) ? (list as Requirement[]) : []
  })
  // The company's named processes, as a draft's process is chosen from them.
  const processNames = computed(() => (company.value?.processes ?? []).map((p) => p.name).filter((n) => typeof n === 'string' && n !== ''))

  // Language-bound data
  const templates = ref<TemplateInfo[]>([])
  const knowledge = ref<ClauseInfo[]>([])

  async function loadTemplates() {
    try {
      templates.value = await call('list_templates', { locale: currentLocale() })
    } catch {
      templates.value = []
    }
  }

  async function loadKnowledge() {
    try {
      knowledge.value = await call('knowledge_overview', { locale: currentLocale() })
    } catch {
      knowledge.value = []
    }
  }

  // The reads of one reload run together, and a failure empties only its own value. Reloads may
  // overlap (a second save while the first one's reload still reads): each value keeps the answer
  // of the latest reload that has answered it, so an older read finishing last never overwrites a
  // newer one, and nothing read for a repository no longer open is shown.
  let reloadsStarted = 0
  const answeredBy = { readiness: 0, mrStatus: 0, auditStatus: 0, actions: 0, company: 0, comments: 0 }
  async function statusReload() {
    const path = repoPath.value
    if (!path) return
    const day = today()
    const reload = ++reloadsStarted
    const take = async <T>(value: keyof typeof answeredBy, read: Promise<T>, show: (answer: T) => void) => {
      const answer = await read
      if (answeredBy[value] > reload || repoPath.value !== path) return
      answeredBy[value] = reload
      show(answer)
    }
    await Promise.all([
      take(
        'readiness',
        call('readiness', { repoPath: path, today: day, locale: currentLocale() }).catch(() => null),
        (a) => (readiness.value = a),
      ),
      take(
        'mrStatus',
        call('management_review_status', { repoPath: path, today: day }).catch(() => null),
        (a) => (mrStatus.value = a),
      ),
      take(
        'auditStatus',
        call('audit_capa_status', { repoPath: path, today: day }).catch(() => null),
        (a) => (auditStatus.value = a),
      ),
      take('actions', readActions(path), (a) => (actions.value = a)),
      take(
        'company',
        call('read_company', { repoPath: path }).catch(() => null),
        (a) => (company.value = a),
      ),
      take(
        'comments',
        call('list_comments', { repoPath: path }).catch(() => []),
        (a) => (comments.value = a ?? []),
      ),
    ])
  }

  // A failed reload keeps the list shown.
  async function reloadComments(path: string) {
    try {
      comments.value = (await call('list_comments', { repoPath: path })) ?? []
    } catch {
      // The list stays as it was.
    }
  }

  function onLanguageChange(code: string) {
    if (typeof document !== 'undefined') document.documentElement.lang = code
    void loadTemplates()
    void loadKnowledge()
    void statusReload()
  }

  if (typeof document !== 'undefined') document.documentElement.lang = currentLocale()
  watch(
    () => catalogue.global.locale.value,
    (code) => onLanguageChange(code as string),
  )

  return {
    readiness,
    mrStatus,
    auditStatus,
    actions,
    attentionItems,
    reloadActions,
    company,
    comments,
    openFeedback,
    requirements,
    processNames,
    templates,
    knowledge,
    loadTemplates,
    loadKnowledge,
    statusReload,
    reloadComments,
  }
}

export type Status = ReturnType<typeof createStatus>
