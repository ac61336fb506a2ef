// Small rules the root and its screens share.
import type { RecordFacts } from '../types/repository'

// Every date the interface sends is the UTC calendar date of the moment of the call.
export function today(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10)
}

// A name set into a sentence, isolated from it as <bdi> would be (first-strong isolate … pop
// directional isolate): a right-to-left name, or one holding an unclosed override, leaves the
// date or the words after it as they are.
export function isolated(name: string): string {
  return `\u2068${name}\u2069`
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

// Words are parted by the white space the back end skips (Unicode's White_Space property), so that
// both halves read a `supersedes` link alike.
const SUPERSEDED_ID =
  /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*([^\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*)/

// The document id a `supersedes` value names ("POL-001 v1.0"): its first word after leading white
// space; '' when there is none.
export function supersededId(value: string | null | undefined): string {
  if (typeof value !== 'string') return ''
  return SUPERSEDED_ID.exec(value)?.[1] ?? ''
}

const RANKS: Record<string, number> = { reader: 0, author: 1, reviewer: 2, approver: 3, admin: 4 }

export function roleRank(role: string | null | undefined): number {
  return role != null && Object.prototype.hasOwnProperty.call(RANKS, role) ? RANKS[role] : 0
}
export const canAuthor = (role: string | null | undefined) => roleRank(role) >= 1
export const canApprove = (role: string | null | undefined) => roleRank(role) >= 3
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

const VERSION_MAX = 4294967295

// A piece of a version counts only when it is all digits (one leading "+" allowed) and fits the
// back end's unsigned 32 bits; anything else is unreadable, exactly as the back end reads it.
function versionNumber(piece: string): number | null {
  const digits = piece.startsWith('+') ? piece.slice(1) : piece
  if (!/^[0-9]+$/.test(digits)) return null
  const n = Number(digits)
  return n > VERSION_MAX ? null : n
}

// The version a new draft of `current` gets, as the back end computes it: an unreadable major
// counts as 1, a missing or unreadable minor as 0; null where the number would overflow.
export function nextVersion(current: string | null | undefined, bump: 'minor' | 'major'): string | null {
  const text = current ?? '1.0'
  const dot = text.indexOf('.')
  const first = dot < 0 ? text : text.slice(0, dot)
  const rest = dot < 0 ? null : text.slice(dot + 1)
  const second = rest === null ? null : rest.split('.')[0]
  const major = versionNumber(first) ?? 1
  const minor = second === null ? 0 : (versionNumber(second) ?? 0)
  if (bump === 'major') return major === VERSION_MAX ? null : `${major + 1}.0`
  return minor === VERSION_MAX ? null : `${major}.${minor + 1}`
}
