// The readiness home's rules: its two status cards' chips, the rows of gaps, risks and exclusions
// with the actions each role may take, and what creating a document from a gap presets.
import type { AuditCapaStatus, ClauseInfo, ManagementReviewStatus, ReadinessReport, RequirementStatus, TemplateInfo } from '../types/status'

export type ChipTone = 'ok' | 'warning' | 'progress'

// A chip is a catalogue key with its values; the component looks the text up.
export interface Chip {
  tone: ChipTone
  key: string
  values: Record<string, string | number>
  // "Next review due {date}" is followed by " (today)" or " (in {n} days)".
  suffix?: { key: string; values: Record<string, string | number> }
}

// Whole days from one calendar date to another, counted between local midnights and rounded, so a
// change to or from summer time does not turn a day into 0.96 of one.
export function daysBetween(from: string, to: string): number {
  const at = (d: string) => {
    const [y, m, day] = d.split('-').map(Number)
    return new Date(y, m - 1, day).getTime()
  }
  return Math.round((at(to) - at(from)) / 86_400_000)
}

export function mrChip(mr: ManagementReviewStatus, today: string): Chip | null {
  if (mr.draft) return { tone: 'progress', key: 'mr.inProgress', values: { id: mr.draft.doc_id } }
  if (!mr.last_review) return { tone: 'warning', key: 'mr.neverHeld', values: {} }
  if (mr.overdue && mr.due_on) return { tone: 'warning', key: 'mr.overdueBy', values: { n: daysBetween(mr.due_on, today) } }
  if (mr.due_on) {
    const n = daysBetween(today, mr.due_on)
    return {
      tone: 'ok',
      key: 'mr.dueOn',
      values: { date: mr.due_on },
      suffix: n === 0 ? { key: 'mr.dueToday', values: {} } : { key: 'mr.dueIn', values: { n } },
    }
  }
  return null
}

export function auditChip(audit: AuditCapaStatus): Chip {
  const overdue = audit.capas.filter((c) => c.overdue).length
  if (overdue > 0) return { tone: 'warning', key: 'aud.cardOverdueCases', values: { n: overdue } }
  const uncovered = audit.processes.filter((p) => p.state === 'unscheduled').length
  if (uncovered > 0) return { tone: 'warning', key: 'aud.cardUncovered', values: { n: uncovered } }
  const next = audit.audits.find((a) => a.state !== 'completed')
  if (next) {
    return next.date
      ? { tone: 'progress', key: 'aud.cardNext', values: { date: next.date } }
      : { tone: 'progress', key: 'aud.cardInProgress', values: { id: next.doc_id } }
  }
  if (audit.processes.length > 0) return { tone: 'ok', key: 'aud.cardCovered', values: {} }
  return { tone: 'warning', key: 'aud.cardNoProcesses', values: {} }
}

export interface RequirementRow {
  req: RequirementStatus
  nodeId: string | null
  naAction: boolean // "N/A" (gaps) or "Make applicable" (exclusions)
  create: boolean
  continueDraft: boolean
  open: boolean
}

export interface ReadinessRows {
  gaps: RequirementRow[]
  atRisk: RequirementRow[]
  excluded: RequirementRow[]
}

export function readinessRows(report: ReadinessReport, knowledge: ClauseInfo[], roles: { canAuthor: boolean; canManage: boolean }): ReadinessRows {
  const nodeOf = (clause: string) => knowledge.find((k) => k.clause === clause)?.node_id ?? null
  const row = (req: RequirementStatus): RequirementRow => ({
    req,
    nodeId: nodeOf(req.clause),
    naAction: roles.canManage && req.state !== 'at_risk',
    create: roles.canAuthor && req.state === 'missing',
    continueDraft: req.state === 'draft',
    open: req.state === 'at_risk',
  })
  const rows = report.requirements.map(row)
  return {
    gaps: rows.filter((r) => r.req.state === 'missing' || r.req.state === 'draft'),
    atRisk: rows.filter((r) => r.req.state === 'at_risk'),
    excluded: rows.filter((r) => r.req.state === 'na'),
  }
}

export type GapStep =
  | { kind: 'startReview' }
  | { kind: 'scheduleAudit' }
  | { kind: 'newDocument'; pendingClause: string; preset: { title: string; type: string; template: string | null } }

// A gap of 9.3 or 9.2 leads into its record flow; any other gap into a preset new document.
export function gapStep(req: Pick<RequirementStatus, 'clause' | 'title' | 'kind'>, templates: TemplateInfo[]): GapStep {
  if (req.clause === '9.3') return { kind: 'startReview' }
  if (req.clause === '9.2') return { kind: 'scheduleAudit' }
  const template = templates.find((t) => (t.addresses ?? []).includes(req.clause))
  return {
    kind: 'newDocument',
    pendingClause: req.clause,
    preset: template
      ? { title: template.title, type: template.doc_type, template: template.id }
      : { title: req.title, type: req.kind === 'record' ? 'REC' : 'PRO', template: null },
  }
}

// The clause links of a new draft once its editor has loaded: the pending clause at the end,
// unless it is there already.
export function withPendingClause(addresses: string[], pending: string | null): string[] {
  if (pending === null || addresses.includes(pending)) return addresses
  return [...addresses, pending]
}
