// The document tree's sections, type groups and remembered collapse set.
import type { DocumentSummary, DraftSummary } from '../types/repository'

export const TREE_TYPES = ['POL', 'PRO', 'SPEC', 'REC'] as const
export const COLLAPSE_KEY = 'pexa.tree.collapsed'

export interface TypeGroup<T> {
  type: string // one of TREE_TYPES, or "other"
  entries: T[]
}

export interface TreeSections {
  released: DocumentSummary[]
  superseded: DocumentSummary[]
  retired: DocumentSummary[]
}

function firstWord(text: string): string {
  const blank = text.search(/\s/)
  return blank < 0 ? text : text.slice(0, blank)
}

export function supersededIds(documents: DocumentSummary[]): Set<string> {
  const ids = new Set<string>()
  for (const d of documents) {
    if (typeof d.supersedes === 'string' && d.supersedes !== '') {
      const id = firstWord(d.supersedes)
      if (id) ids.add(id)
    }
  }
  return ids
}

// A replaced document belongs under Superseded only, even when it was also retired.
export function treeSections(documents: DocumentSummary[]): TreeSections {
  const replaced = supersededIds(documents)
  return {
    released: documents.filter((d) => !replaced.has(d.doc_id) && d.status !== 'retired'),
    superseded: documents.filter((d) => replaced.has(d.doc_id)),
    retired: documents.filter((d) => d.status === 'retired' && !replaced.has(d.doc_id)),
  }
}

export function idPrefix(docId: string): string {
  const dash = docId.indexOf('-')
  return dash < 0 ? docId : docId.slice(0, dash)
}

export function groupByType<T>(entries: T[], typeOf: (e: T) => string | null | undefined): TypeGroup<T>[] {
  const known = TREE_TYPES as readonly string[]
  const groups: TypeGroup<T>[] = []
  for (const type of TREE_TYPES) {
    const members = entries.filter((e) => typeOf(e) === type)
    if (members.length) groups.push({ type, entries: members })
  }
  const other = entries.filter((e) => !known.includes(typeOf(e) ?? ''))
  if (other.length) groups.push({ type: 'other', entries: other })
  return groups
}

// Released documents are grouped by their scanned type; the other sections by the id's prefix.
export const releasedGroups = (docs: DocumentSummary[]) => groupByType(docs, (d) => d.doc_type)
export const idGroups = <T extends { doc_id: string }>(entries: T[]) => groupByType(entries, (e) => idPrefix(e.doc_id))

export function draftGroups(drafts: DraftSummary[]): TypeGroup<DraftSummary>[] {
  return idGroups(drafts)
}

// The shown status word of a released entry: anything but the two known states reads as draft.
export function statusKey(status: string | null | undefined): 'released' | 'in_review' | 'draft' {
  return status === 'released' || status === 'in_review' ? status : 'draft'
}

export function loadCollapsed(storage: Pick<Storage, 'getItem'> | null): Set<string> {
  try {
    const raw = storage?.getItem(COLLAPSE_KEY)
    if (raw === null || raw === undefined) return new Set()
    const value: unknown = JSON.parse(raw)
    if (!Array.isArray(value)) return new Set()
    return new Set(value.filter((v): v is string => typeof v === 'string'))
  } catch {
    return new Set()
  }
}

export function saveCollapsed(storage: Pick<Storage, 'setItem'> | null, keys: Set<string>): void {
  try {
    storage?.setItem(COLLAPSE_KEY, JSON.stringify([...keys]))
  } catch {
    // A full or refused storage only means the choice is not remembered.
  }
}

export function toggled(keys: Set<string>, key: string): Set<string> {
  const next = new Set(keys)
  if (next.has(key)) next.delete(key)
  else next.add(key)
  return next
}
