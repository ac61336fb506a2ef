// What the attention inbox lists and how the audit home orders its open actions and coverage.
import type { ActionItem, AuditCapaStatus, ManagementReviewStatus } from '../types/status'

export interface AttentionItem {
  kind: 'action' | 'capa' | 'review' | 'audit'
  // The record the item is about (its id), when there is one.
  ref?: string | null
  title: string
  owner: string | null
  due: string | null
  overdue: boolean
  mine: boolean
  home: 'audit' | 'readiness'
}

export type Level = 'high' | 'mid' | 'low'

// An empty due text is no date at all, so it can never be past.
export function isPast(due: string | null | undefined, today: string): boolean {
  return due != null && due !== '' && due < today
}

// Array.prototype.sort is stable, so equal entries keep the order they came in.
function overdueFirst<T extends { overdue: boolean }>(list: T[]): T[] {
  return [...list].sort((a, b) => Number(b.overdue) - Number(a.overdue))
}

export function attentionItems(input: {
  actions: ActionItem[]
  audit: AuditCapaStatus | null
  mr: ManagementReviewStatus | null
  me: string | null
  today: string
}): AttentionItem[] {
  const { actions, audit, mr, me, today } = input
  const mine = (owner: string | null) => me !== null && owner !== null && owner === me
  const items: AttentionItem[] = []
  for (const a of actions) {
    if (a.done || a.draft) continue
    items.push({
      kind: 'action',
      ref: a.doc_id,
      title: a.text,
      owner: a.owner,
      due: a.due,
      overdue: isPast(a.due, today),
      mine: mine(a.owner),
      home: 'audit',
    })
  }
  for (const c of audit?.capas ?? []) {
    if (c.closed || c.draft) continue
    items.push({
      kind: 'capa',
      ref: c.doc_id,
      title: c.title || c.doc_id,
      owner: c.owner,
      due: c.due,
      overdue: c.overdue,
      mine: mine(c.owner),
      home: 'audit',
    })
  }
  if (mr && !mr.draft && (mr.overdue || !mr.last_review)) {
    items.push({ kind: 'review', title: '', owner: null, due: mr.due_on, overdue: mr.overdue, mine: false, home: 'readiness' })
  }
  for (const p of audit?.processes ?? []) {
    if (p.state !== 'unscheduled') continue
    items.push({ kind: 'audit', title: p.process, owner: null, due: null, overdue: false, mine: false, home: 'audit' })
  }
  return overdueFirst(items)
}

export function level(percent: number): Level {
  return percent >= 85 ? 'high' : percent >= 50 ? 'mid' : 'low'
}

// Null without processes: the card then shows only its hint.
export function coverage(status: AuditCapaStatus): { covered: number; total: number; percent: number; level: Level } | null {
  const total = status.processes.length
  if (total === 0) return null
  const covered = status.processes.filter((p) => p.state !== 'unscheduled').length
  const percent = Math.floor((covered * 100) / total + 0.5)
  return { covered, total, percent, level: level(percent) }
}

export type OpenAction = ActionItem & { overdue: boolean }

export function openActions(actions: ActionItem[], today: string): OpenAction[] {
  return overdueFirst(actions.filter((a) => !a.done).map((a) => ({ ...a, overdue: isPast(a.due, today) })))
}

// The meta lines of the home and the inbox leave out what is empty.
export function joinMeta(parts: (string | null | undefined)[]): string {
  return parts.filter((p): p is string => typeof p === 'string' && p !== '').join(' · ')
}
