// Small rules the root and its screens share.
import type { RecordFacts } from './types'

// Every date the interface sends is the UTC calendar date of the moment of the call.
export function today(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10)
}

export function initials(name: string): string {
  return name
    .split(/\s+/)
    .filter((p) => p !== '')
    .slice(0, 2)
    .map((p) => p[0].toUpperCase())
    .join('')
}

export function repoNameOf(path: string | null): string | null {
  if (path === null) return null
  const parts = path.split(/[/\\]/).filter((p) => p !== '')
  return parts.length ? parts[parts.length - 1] : path
}

// The file of a document id at the top of the repository folder.
export function docFileIn(repoPath: string, docId: string): string {
  return `${repoPath.replace(/[/\\]+$/, '')}/${docId}.md`
}

const RANKS: Record<string, number> = { reader: 0, author: 1, reviewer: 2, approver: 3, admin: 4 }

export function roleRank(role: string | null | undefined): number {
  return role != null && Object.prototype.hasOwnProperty.call(RANKS, role) ? RANKS[role] : 0
}
export const canAuthor = (role: string | null | undefined) => roleRank(role) >= 1
export const canManage = (role: string | null | undefined) => roleRank(role) === 4

function factsText(facts: RecordFacts | null): string {
  return facts === null ? '' : JSON.stringify(facts)
}

export interface EditBuffers {
  editing: boolean
  recordMode: boolean
  editorText: string
  savedText: string
  editAddresses: string[]
  savedAddresses: string[]
  editProcess: string | null
  savedProcess: string | null
  editFacts: RecordFacts | null
  savedFacts: RecordFacts | null
}

// Clause order counts; a process of null is a value of its own.
export function isDirty(b: EditBuffers): boolean {
  if (!b.editing && !b.recordMode) return false
  return (
    b.editorText !== b.savedText ||
    b.editAddresses.join('|') !== b.savedAddresses.join('|') ||
    b.editProcess !== b.savedProcess ||
    factsText(b.editFacts) !== factsText(b.savedFacts)
  )
}

export function guidanceCount(text: string): number {
  const quoted = text.split('\n').filter((line) => line.trimStart().startsWith('> ✎')).length
  const braces = text.split('{{').length - 1
  return quoted + braces
}
