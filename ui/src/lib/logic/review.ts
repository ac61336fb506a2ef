// The rules of the review step that the controls pane, the sync tab and the comment flows show:
// kept apart from the components so each rule is stated once.
import type { ApprovalStatus, ApprovalView, DraftSummary } from '../types/repository'
import type { RefusedDraftKind, RefusedDraft, RefusedMain, ReviewDiff, SyncReport } from '../types/review'

export const EMPTY_DIFF: ReviewDiff = { body: [], clauses_added: [], clauses_removed: [], guidance: 0, retires: null }

// The mark in front of a diff line; the minus sign is U+2212, not a hyphen.
export const MINUS = '\u2212'
export function diffMark(kind: string): string {
  return kind === 'add' ? '+' : kind === 'del' ? MINUS : ''
}

export type ApprovalChip = 'approvalOutdated' | 'approvalNotCounted' | 'approvalValid'
export function approvalChip(a: ApprovalView): ApprovalChip {
  if (!a.fresh) return 'approvalOutdated'
  if (!a.authorized) return 'approvalNotCounted'
  return 'approvalValid'
}

export interface ReviewControls {
  showRows: boolean
  showApprove: boolean
  approveDisabled: boolean
  releaseLabel: 'controls.releasing' | 'review.releaseOnly' | 'controls.release'
  releaseDisabled: boolean
  // Which of the two buttons is the suggested next step.
  approvePrimary: boolean
}

// What the review block offers, by the approval status (null while unknown), the caller's work
// in progress and the guidance notes still in the draft.
export function reviewControls(status: ApprovalStatus | null, state: { approving: boolean; releasing: boolean; guidance: number }): ReviewControls {
  const multi = status !== null && status.required > 1
  const ownValid = status !== null && status.approvals.some((a) => a.mine && a.fresh && a.authorized)
  const showApprove = multi && !ownValid
  const unsatisfied = status !== null && !status.satisfied
  return {
    showRows: multi,
    showApprove,
    approveDisabled: state.approving || state.guidance > 0,
    releaseLabel: state.releasing ? 'controls.releasing' : ownValid ? 'review.releaseOnly' : 'controls.release',
    releaseDisabled: state.releasing || state.guidance > 0 || unsatisfied,
    approvePrimary: showApprove && unsatisfied,
  }
}

export interface ReportLine {
  key: string
  n?: number
  params?: Record<string, string>
  warn?: boolean
}

const draftIds = (branches: string[] | undefined) => (branches ?? []).map((b) => b.replace(/^wip\//, ''))
// A reference as a person knows it: a draft by its number, never by the branch it sits on, a
// release by its document and version, and the released line by the words `releasedLine` gives.
function refShown(ref: string, releasedLine: string): string {
  const name = ref.replace(/^refs\/heads\//, '').replace(/^refs\/tags\//, '')
  if (name === 'main' || name === 'master') return releasedLine
  const release = /^release\/([^/]+)\/(.+)$/.exec(name)
  if (release) return `${release[1]} v${release[2]}`
  return name.replace(/^wip\//, '')
}

// How many colleagues' drafts (those kept only on the remote) a sync brought in, changed or saw
// go, judged from the draft list before and after it: the answer itself does not count what
// the fetch brought. Drafts the answer already names (cleaned, brought forward) are not counted.
export function colleagueDraftChanges(before: DraftSummary[], after: DraftSummary[], r: SyncReport): number {
  const named = new Set([...draftIds(r.cleaned), ...draftIds(r.brought_forward)])
  const remote = (list: DraftSummary[]) => new Map(list.filter((d) => d.remote && !named.has(d.doc_id)).map((d) => [d.doc_id, JSON.stringify(d)]))
  const was = remote(before)
  const now = remote(after)
  let changed = 0
  for (const [id, entry] of now) if (was.get(id) !== entry) changed++
  // A colleague's draft taken over here is listed as one's own now: it did not go.
  const own = new Set(after.filter((d) => !d.remote).map((d) => d.doc_id))
  for (const id of was.keys()) if (!now.has(id) && !own.has(id)) changed++
  return changed
}

// Whole megabytes, rounded up, so a file just past the limit never reads as the limit itself.
function megabytes(bytes: number | undefined): string {
  return String(Math.ceil((bytes ?? 0) / (1024 * 1024)))
}

// The lines "Sync now" shows for one report, in the order they are read: what went out, what came
// in, what was tidied away, then what did not go. "Up to date" only when nothing moved either way.
// Refused drafts are not counted here: each is named on a line of its own with what can be done.
// `releasedLine` is how the window's language names the company's released line.
export function syncReportLines(r: SyncReport, colleagueDrafts: number, releasedLine: string): ReportLine[] {
  const lines: ReportLine[] = [{ key: 'synced' }]
  const pushed = r.pushed?.length ?? 0
  const rejected = r.rejected?.length ?? 0
  const serverRefused = r.push_refused ?? []
  const unnamed = rejected - (r.refused_drafts?.length ?? 0) - serverRefused.length
  const forward = draftIds(r.brought_forward)
  const behind = draftIds(r.behind)
  const cleaned = r.cleaned?.length ?? 0
  // Released documents only when a release came in: a trust-list or settings change moves the
  // released line too.
  const releases = r.releases_taken_in?.length ?? 0
  const moved =
    pushed > 0 ||
    rejected > 0 ||
    colleagueDrafts > 0 ||
    forward.length > 0 ||
    behind.length > 0 ||
    cleaned > 0 ||
    r.main_fast_forwarded ||
    releases > 0 ||
    r.main_diverged ||
    r.comments_merged ||
    r.main_merged ||
    !!r.main_refused ||
    (r.refused_incoming?.length ?? 0) > 0 ||
    (r.tag_conflicts?.length ?? 0) > 0
  if (!moved) lines.push({ key: 'upToDate' })
  if (pushed > 0) lines.push({ key: 'pushed', n: pushed })
  if (r.main_merged) lines.push({ key: 'merged' })
  else if (releases > 0) lines.push({ key: 'pulled' })
  else if (r.main_fast_forwarded) lines.push({ key: 'pulledOther' })
  if (forward.length > 0) lines.push({ key: 'broughtForward', n: forward.length, params: { ids: forward.join(', ') } })
  if (colleagueDrafts > 0) lines.push({ key: 'colleagueDrafts', n: colleagueDrafts })
  if (cleaned > 0) lines.push({ key: 'cleaned', n: cleaned })
  if (unnamed > 0) lines.push({ key: 'rejected', n: unnamed })
  if (serverRefused.length > 0) {
    const refs = serverRefused.map((p) => `${refShown(p.ref, releasedLine)} (“${p.message}”)`).join(', ')
    lines.push({ key: 'pushRefused', params: { refs }, warn: true })
  }
  if (behind.length > 0) lines.push({ key: 'behind', n: behind.length, params: { ids: behind.join(', ') }, warn: true })
  if (r.main_diverged) lines.push({ key: 'diverged', warn: true })
  const incoming = r.refused_incoming ?? []
  if (r.main_refused) {
    const { commit, author } = r.main_refused
    const change = commit.slice(0, 7)
    const main = incoming.find((i) => i.ref === 'main')
    if (r.main_refused.reason === 'too_large') {
      lines.push({ key: 'mainTooLarge', params: { change, author, size: megabytes(main?.size) }, warn: true })
    } else if (r.main_refused.reason === 'object_check') {
      lines.push({ key: 'mainRefusedObject', params: { change, author, check: main?.check ?? '' }, warn: true })
    } else {
      lines.push(mainRefusedLine(r.main_refused))
    }
  }
  for (const i of incoming) {
    if (i.ref === 'main' && r.main_refused) continue
    const params = { ref: refShown(i.ref, releasedLine), change: i.commit.slice(0, 7), check: i.check, size: megabytes(i.size) }
    lines.push({ key: i.check === 'too_large' ? 'incomingTooLarge' : 'incomingRefused', params, warn: true })
  }
  return lines
}

const REFUSED_MAIN_KEYS: Record<RefusedMain['reason'], string> = {
  unsafe_path: 'mainRefused',
  other_root: 'mainRefusedOtherRoot',
  dated_ahead: 'mainRefusedDatedAhead',
  unseen_merge: 'mainRefusedUnseenMerge',
  object_check: 'mainRefusedObjectCheck',
  too_large: 'mainRefusedTooLarge',
}

// What arrived on the remote's main and from which commit, by the reason it was refused. Older
// answers name no reason: they knew only paths that cannot be stored here.
export function mainRefusedLine(m: RefusedMain): ReportLine {
  const reason = m.reason ?? 'unsafe_path'
  const detail = m.detail ?? ''
  const date = /\d{4}-\d{2}-\d{2}/.exec(detail)?.[0] ?? ''
  return {
    key: REFUSED_MAIN_KEYS[reason] ?? 'mainRefused',
    params: { path: m.path, change: m.commit.slice(0, 7), author: m.author, detail, date },
    warn: true,
  }
}

// What the sync tab and the draft bar offer for a draft the remote did not take. Older answers
// name no kind: they knew only drafts sharing a number.
export function refusalKind(d: RefusedDraft): RefusedDraftKind {
  return d.kind ?? 'number_taken'
}

// A comment becomes exactly one task line: line breaks and other control characters would cut
// the action short and leave loose paragraphs (or further actions) behind it.
export function actionLineText(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]+/g, ' ').trim()
}

export function adoptBody(title: string, intro: string, commentText: string): string {
  return `# ${title}\n\n${intro}\n\n- [ ] **${actionLineText(commentText)}**\n`
}
