// The body difference as a reviewer reads it: each line shown with its Markdown marks turned into
// formatting (or left out), a line that changed paired with its new form and its words marked, and
// a table row that only changed its padding counted as unchanged.
import { decodeNamedCharacterReference } from 'decode-named-character-reference'
import { decodeNumericCharacterReference } from 'micromark-util-decode-numeric-character-reference'
import type { DiffLine } from '../types/review'

export interface Span {
  text: string
  // 'del' words are gone from the line, 'add' words are new; plain words are on both sides.
  op?: 'add' | 'del'
  strong?: boolean
  em?: boolean
  code?: boolean
  // The target of the link or the source of the image whose text stands before it: shown only
  // where it changed, beside the one it replaces.
  target?: boolean
}

// A line longer than this is shown as it stands, without reading its marks: reading stays linear
// in any case, but a line of this length is no prose a reviewer reads as formatted.
export const FORMATTED_LINE_CAP = 10_000

export type Block = 'p' | 'h' | 'quote' | 'item' | 'table' | 'rule' | 'code' | 'blank'

export interface Row {
  kind: 'add' | 'del' | 'context' | 'change'
  block: Block
  // Heading level for 'h'; the list mark ("•", "1.", "☐", "☑") for 'item'.
  level?: number
  bullet?: string
  // The list mark the line had before, when a changed line changed it (a task ticked off).
  bulletWas?: string
  header?: boolean
  // The text of the line, or for a table row one span list per cell.
  spans: Span[]
  cells?: Span[][]
  divider?: boolean
}

// --- Reading one line ---

interface Parsed {
  block: Block
  level?: number
  bullet?: string
  text: string
  cells?: string[]
  divider?: boolean
  fence?: boolean
  // Over the length cap: shown as it stands.
  plain?: boolean
}

function splitCells(row: string): string[] {
  let s = row.trim()
  if (s.startsWith('|')) s = s.slice(1)
  if (s.endsWith('|') && !s.endsWith('\\|')) s = s.slice(0, -1)
  const cells: string[] = []
  let cell = ''
  for (let i = 0; i < s.length; i++) {
    if (s[i] === '\\' && s[i + 1] === '|') {
      cell += '|'
      i++
    } else if (s[i] === '|') {
      cells.push(cell.trim())
      cell = ''
    } else cell += s[i]
  }
  cells.push(cell.trim())
  return cells
}

const isSpace = (c: string | undefined) => c !== undefined && /\s/.test(c)

// A heading line: one to six "#", then white space or the end; a closing run of "#" after white
// space is left out. Read by hand, so a long line of blanks costs no more than its length.
function headingOf(s: string): { level: number; text: string } | null {
  let n = 0
  while (n < s.length && s[n] === '#') n++
  if (n < 1 || n > 6 || (n < s.length && !isSpace(s[n]))) return null
  const rest = s.slice(n).trim()
  let end = rest.length
  while (end > 0 && rest[end - 1] === '#') end--
  if (end === 0) return { level: n, text: '' }
  if (end < rest.length && isSpace(rest[end - 1])) return { level: n, text: rest.slice(0, end).trimEnd() }
  return { level: n, text: rest }
}

// Three or more of one of "-", "*", "_" with only white space between them.
function isRule(s: string): boolean {
  const mark = s[0]
  if (mark !== '-' && mark !== '*' && mark !== '_') return false
  let count = 0
  for (const c of s) {
    if (c === mark) count++
    else if (!isSpace(c)) return false
  }
  return count >= 3
}

// A list item's mark ("-", "*", "+", or up to nine digits and "." or ")") and the text after the
// white space that must follow it.
function itemOf(s: string): { bullet: string; rest: string } | null {
  let at = 0
  let bullet: string
  if (s[0] === '-' || s[0] === '*' || s[0] === '+') {
    bullet = '•'
    at = 1
  } else {
    while (at < s.length && at < 10 && s[at] >= '0' && s[at] <= '9') at++
    if (at === 0 || at > 9 || (s[at] !== '.' && s[at] !== ')')) return null
    bullet = s.slice(0, at + 1)
    at++
  }
  if (!isSpace(s[at])) return null
  while (isSpace(s[at])) at++
  return { bullet, rest: s.slice(at) }
}

function parseLine(line: string, inFence: boolean): Parsed {
  if (inFence) return /^\s*(```|~~~)/.test(line) ? { block: 'code', text: '', fence: true } : { block: 'code', text: line }
  let s = line.trim()
  if (s === '') return { block: 'blank', text: '' }
  if (s.length > FORMATTED_LINE_CAP) return { block: 'p', text: line, plain: true }
  const fence = /^(```|~~~)\s*(\S*)/.exec(s)
  if (fence) return { block: 'code', text: fence[2], fence: true }
  let quote = false
  while (s.startsWith('>')) {
    quote = true
    s = s.slice(1).trimStart()
  }
  if (isRule(s)) return { block: 'rule', text: '' }
  const heading = quote ? null : headingOf(s)
  if (heading) return { block: 'h', level: heading.level, text: heading.text }
  if (s.startsWith('|')) {
    const cells = splitCells(s)
    const divider = cells.every((c) => /^:?-+:?$/.test(c))
    return { block: 'table', text: '', cells, divider }
  }
  const item = itemOf(s)
  if (item) {
    let rest = item.rest
    let bullet = item.bullet
    if (rest[0] === '[' && (rest[1] === ' ' || rest[1] === 'x' || rest[1] === 'X') && rest[2] === ']' && (rest.length === 3 || isSpace(rest[3]))) {
      bullet = rest[1] === ' ' ? '☐' : '☑'
      rest = rest.slice(3).trimStart()
    }
    return { block: quote ? 'quote' : 'item', bullet, text: rest }
  }
  return { block: quote ? 'quote' : 'p', text: s }
}

// A character reference at `i` ("&amp;", "&#53;", "&#x35;") as the reader shows it, with its
// length; null when there is none.
function entityAt(text: string, i: number): { text: string; length: number } | null {
  const semi = text.indexOf(';', i + 1)
  if (semi < 0 || semi - i > 33) return null
  const body = text.slice(i + 1, semi)
  let decoded: string | false = false
  if (/^#[0-9]{1,7}$/.test(body)) decoded = decodeNumericCharacterReference(body.slice(1), 10)
  else if (/^#[xX][0-9a-fA-F]{1,6}$/.test(body)) decoded = decodeNumericCharacterReference(body.slice(2), 16)
  else if (/^[A-Za-z][A-Za-z0-9]{0,31}$/.test(body)) decoded = decodeNamedCharacterReference(body)
  return decoded === false ? null : { text: decoded, length: semi - i + 1 }
}

// For each position, the next position at or after it holding `c` (text.length when none).
function nextOf(text: string, c: string): Int32Array {
  const next = new Int32Array(text.length + 1)
  next[text.length] = text.length
  for (let i = text.length - 1; i >= 0; i--) next[i] = text[i] === c ? i : next[i + 1]
  return next
}

// Emphasis, code, links and images of one text, as spans without their marks.
export function inlineSpans(text: string): Span[] {
  const spans: Span[] = []
  let closeBracket: Int32Array | undefined
  let closeParen: Int32Array | undefined
  const style = { strong: false, em: false, code: false }
  let buf = ''
  const flush = () => {
    if (buf === '') return
    const span: Span = { text: buf }
    if (style.strong) span.strong = true
    if (style.em) span.em = true
    if (style.code) span.code = true
    spans.push(span)
    buf = ''
  }
  const space = (c: string | undefined) => c === undefined || /\s/.test(c)
  const punct = (c: string | undefined) => c !== undefined && /[!-/:-@[-`{-~]/.test(c)
  for (let i = 0; i < text.length;) {
    const c = text[i]
    if (style.code) {
      if (c === '`') {
        flush()
        style.code = false
      } else buf += c
      i++
      continue
    }
    if (c === '\\' && punct(text[i + 1])) {
      buf += text[i + 1]
      i += 2
      continue
    }
    if (c === '`') {
      flush()
      style.code = true
      i++
      continue
    }
    if (c === '&') {
      const entity = entityAt(text, i)
      if (entity) {
        buf += entity.text
        i += entity.length
        continue
      }
    }
    // "[text](target)" or "![text](source)": no "]" in the text, no ")" in the target.
    const open = c === '[' ? i : c === '!' && text[i + 1] === '[' ? i + 1 : -1
    if (open >= 0) {
      closeBracket ??= nextOf(text, ']')
      closeParen ??= nextOf(text, ')')
      const textEnd = closeBracket[open + 1]
      const targetEnd = text[textEnd + 1] === '(' ? closeParen[textEnd + 2] : text.length
      if (targetEnd < text.length) {
        buf += text.slice(open + 1, textEnd)
        flush()
        spans.push({ text: text.slice(textEnd + 2, targetEnd), target: true })
        i = targetEnd + 1
        continue
      }
    }
    if (c === '*' || c === '_' || c === '~') {
      let run = i
      while (text[run] === c) run++
      const before = text[i - 1]
      const after = text[run]
      const opens = !space(after) && (space(before) || punct(before))
      const closes = !space(before) && (space(after) || punct(after))
      const len = run - i
      if ((opens || closes) && (c !== '~' || len === 2)) {
        flush()
        if (c === '~') {
          // Strike-through reads as plain text here: the difference itself strikes words out.
        } else if (len >= 3) {
          style.strong = !style.strong
          style.em = !style.em
        } else if (len === 2) style.strong = !style.strong
        else style.em = !style.em
        i = run
        continue
      }
      buf += text.slice(i, run)
      i = run
      continue
    }
    buf += c
    i++
  }
  flush()
  return spans
}

// --- Comparing words ---

interface Token {
  text: string
  strong?: boolean
  em?: boolean
  code?: boolean
  target?: boolean
}

function tokens(spans: Span[]): Token[] {
  const out: Token[] = []
  for (const s of spans) {
    // A target changes as a whole: the reviewer sees the old one and the new one.
    if (s.target) {
      out.push({ text: s.text, target: true })
      continue
    }
    // A word holds its inner punctuation, so "0.05", "7.5.1" and "PRO-001" change as a whole.
    for (const piece of s.text.match(/\s+|[\p{L}\p{N}_]+(?:[.,:/'’-][\p{L}\p{N}_]+)*|[^\s\p{L}\p{N}_]/gu) ?? [])
      out.push({ text: piece, strong: s.strong, em: s.em, code: s.code })
  }
  return out
}

const sameToken = (a: Token, b: Token) =>
  a.text === b.text && !!a.strong === !!b.strong && !!a.em === !!b.em && !!a.code === !!b.code && !!a.target === !!b.target

// Longest common subsequence of two lists as matched index pairs, or null when the lists are too
// long to compare this way.
function commonPairs<T>(a: T[], b: T[], same: (x: T, y: T) => boolean, limit = 1_000_000): [number, number][] | null {
  const n = a.length
  const m = b.length
  if (n * m > limit) return null
  const table: Uint32Array[] = []
  for (let i = 0; i <= n; i++) table.push(new Uint32Array(m + 1))
  for (let i = n - 1; i >= 0; i--)
    for (let j = m - 1; j >= 0; j--) table[i][j] = same(a[i], b[j]) ? table[i + 1][j + 1] + 1 : Math.max(table[i + 1][j], table[i][j + 1])
  const pairs: [number, number][] = []
  for (let i = 0, j = 0; i < n && j < m;) {
    if (same(a[i], b[j])) {
      pairs.push([i, j])
      i++
      j++
    } else if (table[i + 1][j] >= table[i][j + 1]) i++
    else j++
  }
  return pairs
}

function pushToken(out: Span[], t: Token, op?: 'add' | 'del') {
  const last = out[out.length - 1]
  if (last && !t.target && !last.target && last.op === op && !!last.strong === !!t.strong && !!last.em === !!t.em && !!last.code === !!t.code) {
    last.text += t.text
    return
  }
  const span: Span = { text: t.text }
  if (op) span.op = op
  if (t.strong) span.strong = true
  if (t.em) span.em = true
  if (t.code) span.code = true
  if (t.target) span.target = true
  out.push(span)
}

// One span list holding both versions: removed words before the words that replace them.
export function wordDiff(before: Span[], after: Span[]): Span[] {
  const a = tokens(before)
  const b = tokens(after)
  const pairs = commonPairs(a, b, sameToken, 250_000) ?? []
  const out: Span[] = []
  let i = 0
  let j = 0
  for (const [pi, pj] of [...pairs, [a.length, b.length] as [number, number]]) {
    const gone = a.slice(i, pi)
    const come = b.slice(j, pj)
    // White space alone between two changes is shown once, on both sides.
    for (const t of gone) pushToken(out, t, 'del')
    for (const t of come) pushToken(out, t, 'add')
    if (pi < a.length) pushToken(out, b[pj])
    i = pi + 1
    j = pj + 1
  }
  return out
}

// How much of two lines is the same (0..1), by the words they share in any order: cheap enough to
// try on every candidate pair.
function likeness(a: Span[], b: Span[]): number {
  const words = (spans: Span[]) =>
    tokens(spans)
      .filter((t) => !t.target && t.text.trim() !== '')
      .map((t) => t.text)
  const wa = words(a)
  const wb = words(b)
  if (wa.length === 0 && wb.length === 0) return 1
  const counts = new Map<string, number>()
  for (const w of wa) counts.set(w, (counts.get(w) ?? 0) + 1)
  let shared = 0
  for (const w of wb) {
    const n = counts.get(w) ?? 0
    if (n > 0) {
      shared++
      counts.set(w, n - 1)
    }
  }
  return (2 * shared) / (wa.length + wb.length)
}

// --- Rows ---

interface Line {
  kind: string
  parsed: Parsed
  // What the line says once its padding and marks are set aside: equal keys are the same line.
  key: string
}

function keyOf(p: Parsed, raw: string): string {
  if (p.block === 'table') return p.divider ? `|divider|${p.cells!.length}` : `|${p.cells!.join('|')}`
  if (p.block === 'code') return raw
  return `${p.block}|${p.level ?? ''}|${p.bullet ?? ''}|${p.text.replace(/\s+/g, ' ').trim()}`
}

const spansOf = (p: Parsed): Span[] => (p.plain ? [{ text: p.text }] : inlineSpans(p.text))

function rowOf(kind: Row['kind'], p: Parsed): Row {
  const row: Row = { kind, block: p.block, spans: p.block === 'code' ? [{ text: p.text, code: true }] : spansOf(p) }
  if (p.level !== undefined) row.level = p.level
  if (p.bullet !== undefined) row.bullet = p.bullet
  if (p.cells) row.cells = p.cells.map(inlineSpans)
  if (p.divider) row.divider = true
  return row
}

function changeRow(before: Parsed, after: Parsed): Row {
  const row = rowOf('change', after)
  if (before.bullet !== undefined && after.bullet !== undefined && before.bullet !== after.bullet) row.bulletWas = before.bullet
  if (after.cells && before.cells) {
    const n = Math.max(after.cells.length, before.cells.length)
    row.cells = Array.from({ length: n }, (_, k) => wordDiff(inlineSpans(before.cells![k] ?? ''), inlineSpans(after.cells![k] ?? '')))
  } else if (before.plain || after.plain) {
    // A line over the cap is not split into words: the whole line is gone and the whole line new.
    row.spans = [
      { text: before.text, op: 'del' },
      { text: after.text, op: 'add' },
    ]
  } else row.spans = wordDiff(spansOf(before), spansOf(after))
  return row
}

const LOOK_AHEAD = 8

const pairable = (a: Parsed, b: Parsed) => (a.block === 'table') === (b.block === 'table') && a.block !== 'blank' && b.block !== 'blank'

// The rows of one run of removed and added lines: lines that are the same once padding is set
// aside become context, a removed line and an added line that say much the same become one
// changed row, the rest stay removed or added.
function runRows(dels: Line[], adds: Line[]): Row[] {
  const rows: Row[] = []
  const anchors = commonPairs(dels, adds, (x, y) => x.key === y.key) ?? []
  let i = 0
  let j = 0
  for (const [pi, pj] of [...anchors, [dels.length, adds.length] as [number, number]]) {
    const gone = dels.slice(i, pi)
    const come = adds.slice(j, pj)
    const similar = (a: Line, b: Line) => {
      if (a.key === b.key) return true
      if (!pairable(a.parsed, b.parsed)) return false
      if (a.parsed.cells) return a.parsed.cells.length === b.parsed.cells?.length
      if (a.parsed.plain || b.parsed.plain) return a.parsed.plain === b.parsed.plain
      return likeness(spansOf(a.parsed), spansOf(b.parsed)) >= 0.4
    }
    let g = 0
    let c = 0
    while (g < gone.length) {
      // The first added line this removed line turned into; the added lines before it are new.
      // Only a few lines ahead are tried, so a rewritten text costs no more than a long one.
      let k = c
      const end = Math.min(come.length, c + LOOK_AHEAD)
      while (k < end && !similar(gone[g], come[k])) k++
      if (k === end) {
        rows.push(rowOf('del', gone[g].parsed))
        g++
        continue
      }
      for (; c < k; c++) rows.push(rowOf('add', come[c].parsed))
      rows.push(gone[g].key === come[c].key ? rowOf('context', come[c].parsed) : changeRow(gone[g].parsed, come[c].parsed))
      g++
      c++
    }
    for (; c < come.length; c++) rows.push(rowOf('add', come[c].parsed))
    if (pi < dels.length) rows.push(rowOf('context', adds[pj].parsed))
    i = pi + 1
    j = pj + 1
  }
  return rows
}

export function reviewRows(body: DiffLine[]): Row[] {
  // Code fences are followed along each side, so a line inside a fence is read as code.
  const fence = { old: false, new: false }
  const lines: Line[] = body.map((l) => {
    const side = l.kind === 'add' ? 'new' : l.kind === 'del' ? 'old' : null
    const inFence = side ? fence[side] : fence.new
    const parsed = parseLine(l.text, inFence)
    if (parsed.fence) {
      if (side) fence[side] = !fence[side]
      else fence.old = fence.new = !inFence
    }
    return { kind: l.kind, parsed, key: keyOf(parsed, l.text) }
  })
  const rows: Row[] = []
  for (let i = 0; i < lines.length;) {
    if (lines[i].kind !== 'add' && lines[i].kind !== 'del') {
      rows.push(rowOf('context', lines[i].parsed))
      i++
      continue
    }
    const dels: Line[] = []
    const adds: Line[] = []
    while (i < lines.length && (lines[i].kind === 'add' || lines[i].kind === 'del')) {
      ;(lines[i].kind === 'add' ? adds : dels).push(lines[i])
      i++
    }
    rows.push(...runRows(dels, adds))
  }
  // A table's divider is only a mark: it is left out, and the row above it is the header.
  const out: Row[] = []
  for (const r of rows) {
    if (r.divider) {
      const above = out[out.length - 1]
      if (above?.block === 'table') above.header = true
      continue
    }
    out.push(r)
  }
  return out
}
