// The handbook's rules: which documents are in force, the process landscape and its lists, the
// clause lens, and the marking of search words in titles and snippets.
import type { DocumentSummary } from '../types/repository'
import type { ClauseInfo, ProcessEntry, ReadinessReport, RequirementStatus } from '../types/status'
import { supersededId } from './util'

export function documentsInForce(documents: DocumentSummary[]): DocumentSummary[] {
  const superseded = new Set(
    documents
      .filter((d) => d.status === 'released' || d.status === 'retired')
      .map((d) => supersededId(d.supersedes))
      .filter((w) => w !== ''),
  )
  return documents.filter((d) => d.status === 'released' && !superseded.has(d.doc_id))
}

export const TIERS = ['management', 'core', 'support'] as const
export type Tier = (typeof TIERS)[number]

// A process stored without a kind is a core process; a kind outside the three has no tier.
export const kindOf = (p: ProcessEntry) => (p.kind == null || p.kind === '' ? 'core' : p.kind)

export function tiers(processes: ProcessEntry[]): { tier: Tier; processes: ProcessEntry[] }[] {
  return TIERS.map((tier) => ({ tier, processes: processes.filter((p) => kindOf(p) === tier) })).filter((t) => t.processes.length > 0)
}

export type ProcessState = { state: 'none'; count: 0 } | { state: 'due' | 'ok'; count: number }

// The process a document belongs to on the map: its own, or for an audit record the process it
// audited.
export function processOf(d: DocumentSummary): string | null {
  if (typeof d.process === 'string' && d.process !== '') return d.process
  return typeof d.audit_scope === 'string' && d.audit_scope.trim() !== '' ? d.audit_scope.trim() : null
}

export function processDocuments(inForce: DocumentSummary[], name: string): DocumentSummary[] {
  return inForce.filter((d) => processOf(d) === name)
}

// A review date of today is still in time; only one before today is due.
export function processState(inForce: DocumentSummary[], name: string, today: string): ProcessState {
  const docs = processDocuments(inForce, name)
  if (docs.length === 0) return { state: 'none', count: 0 }
  const due = docs.filter((d) => typeof d.next_review === 'string' && d.next_review !== '' && d.next_review < today).length
  return due > 0 ? { state: 'due', count: due } : { state: 'ok', count: docs.length }
}

export function unregisteredProcesses(inForce: DocumentSummary[], processes: ProcessEntry[]): string[] {
  const known = new Set(processes.map((p) => p.name))
  const out: string[] = []
  for (const d of inForce) {
    const p = processOf(d)
    if (p !== null && !known.has(p) && !out.includes(p)) out.push(p)
  }
  return out
}

const typeOf = (d: DocumentSummary) => d.doc_type ?? d.doc_id.split('-')[0]

export function unlinkedDocuments(inForce: DocumentSummary[]): DocumentSummary[] {
  return inForce.filter((d) => processOf(d) === null && typeOf(d) !== 'POL')
}

// The policies in force stand above the map: they govern every process rather than one.
export function policies(inForce: DocumentSummary[]): DocumentSummary[] {
  return inForce.filter((d) => typeOf(d) === 'POL')
}

export interface LensRow {
  info: ClauseInfo
  requirement: RequirementStatus | null
  documents: DocumentSummary[]
  indented: boolean
}

export interface LensGroup {
  group: string
  rows: LensRow[]
}

export function clauseLens(
  overview: ClauseInfo[],
  report: ReadinessReport | null,
  inForce: DocumentSummary[],
  filter: 'all' | 'certify',
): LensGroup[] {
  const groups: LensGroup[] = []
  for (const info of overview) {
    if (!info.clause.includes('.')) {
      groups.push({ group: info.clause, rows: [] })
      continue
    }
    if (groups.length === 0) groups.push({ group: info.clause.split('.')[0], rows: [] })
    const requirement = report?.requirements.find((r) => r.clause === info.clause) ?? null
    if (filter === 'certify' && !requirement) continue
    groups[groups.length - 1].rows.push({
      info,
      requirement,
      documents: requirement ? inForce.filter((d) => (d.addresses ?? []).includes(info.clause)) : [],
      indented: !requirement && info.clause.split('.').length > 2,
    })
  }
  return filter === 'certify' ? groups.filter((g) => g.rows.length > 0) : groups
}

export interface Segment {
  text: string
  mark: boolean
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

// The regular expression's leftmost match, with the alternatives in query order, is the rule:
// the earliest occurrence of any word, and at equal positions the word named first.
export function highlight(text: string, query: string): Segment[] {
  const words = query
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== '')
  if (words.length === 0 || text === '') return text === '' ? [] : [{ text, mark: false }]
  const pattern = new RegExp(words.map(escapeRegExp).join('|'), 'giu')
  const out: Segment[] = []
  let at = 0
  for (let m = pattern.exec(text); m !== null; m = pattern.exec(text)) {
    if (m.index > at) out.push({ text: text.slice(at, m.index), mark: false })
    out.push({ text: m[0], mark: true })
    at = m.index + m[0].length
  }
  if (at < text.length) out.push({ text: text.slice(at), mark: false })
  return out
}
