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

// The status values a reload reads, each of whose failures a home shows.
export type StatusRead = 'readiness' | 'mrStatus' | 'auditStatus' | 'company' | 'comments'
// Why a read failed, and whether the value of the last successful read is still shown.
export interface ReadFailure {
  reason: unknown
  kept: boolean
}

// A line a home shows for a read that failed: the catalogue key of the sentence naming what could
// not be read, why, and whether the value of the last successful read is still shown.
export interface FailedRead {
  what: string
  reason: unknown
  kept?: boolean
}

// The failures among `reads`, in that order, as the homes' lines.
export function failedReads(failures: Partial<Record<StatusRead, ReadFailure>>, reads: StatusRead[]): FailedRead[] {
  return reads.flatMap((read) => {
    const f = failures[read]
    return f ? [{ what: `statusRead.${read}`, reason: f.reason, kept: f.kept }] : []
  })
}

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

  // The reads of one reload run together. Reloads may overlap (a second save while the first one's
  // reload still reads): each value keeps the answer of the latest reload that has answered it, so
  // an older read finishing last never overwrites a newer one, and nothing read for a repository
  // no longer open is shown.
  //
  // A failed read is kept as that value's failure for the homes to show, and the value the person
  // last saw of this repository stays: after a save the readiness figures of a moment ago mean more
  // than a blank page. A value of another repository is never kept; the failure then stands alone.
  let reloadsStarted = 0
  const answeredBy = { readiness: 0, mrStatus: 0, auditStatus: 0, actions: 0, company: 0, comments: 0 }
  const readFor: Record<StatusRead, string | null> = { readiness: null, mrStatus: null, auditStatus: null, company: null, comments: null }
  const readFailures = shallowRef<Partial<Record<StatusRead, ReadFailure>>>({})
  function noteFailure(value: StatusRead, failure: ReadFailure | null) {
    const next = { ...readFailures.value }
    if (failure) next[value] = failure
    else delete next[value]
    readFailures.value = next
  }
  async function statusReload() {
    const path = repoPath.value
    if (!path) return
    const day = today()
    const reload = ++reloadsStarted
    const current = (value: keyof typeof answeredBy) => {
      if (answeredBy[value] > reload || repoPath.value !== path) return false
      answeredBy[value] = reload
      return true
    }
    const take = async <T>(value: StatusRead, read: Promise<T>, show: (answer: T | null) => void) => {
      let answer: { ok: T } | { failed: unknown }
      try {
        answer = { ok: await read }
      } catch (reason) {
        answer = { failed: reason }
      }
      if (!current(value)) return
      if ('ok' in answer) {
        readFor[value] = path
        noteFailure(value, null)
        show(answer.ok)
        return
      }
      const kept = readFor[value] === path
      if (!kept) show(null)
      noteFailure(value, { reason: answer.failed, kept })
    }
    await Promise.all([
      take('readiness', call('readiness', { repoPath: path, today: day, locale: currentLocale() }), (a) => (readiness.value = a)),
      take('mrStatus', call('management_review_status', { repoPath: path, today: day }), (a) => (mrStatus.value = a)),
      take('auditStatus', call('audit_capa_status', { repoPath: path, today: day }), (a) => (auditStatus.value = a)),
      readActions(path).then((a) => {
        if (current('actions')) actions.value = a
      }),
      take('company', call('read_company', { repoPath: path }), (a) => (company.value = a)),
      take('comments', call('list_comments', { repoPath: path }), (a) => (comments.value = a ?? [])),
    ])
  }

  // A failed reload keeps the list shown.
  async function reloadComments(path: string) {
    try {
      comments.value = (await call('list_comments', { repoPath: path })) ?? []
      if (path !== repoPath.value) return
      readFor.comments = path
      noteFailure('comments', null)
    } catch (reason) {
      // The list stays as it was, and the homes say it may be out of date.
      if (path === repoPath.value) noteFailure('comments', { reason, kept: true })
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
    readFailures,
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
