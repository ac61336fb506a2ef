// Reading a body block by block. The framework's Markdown reader takes seconds for a large body,
// and most of a body is plain blocks: headings, paragraphs, pipe tables and bullet lists whose
// text has no markup beyond simple emphasis. Those are built here directly, as the nodes the
// reader would build; everything else goes to the reader in one text of its own (so references
// and definitions still find each other), with a marker paragraph where the plain blocks were.
//
// A plain block is taken only where it cannot depend on its neighbours: it stands between blank
// lines, outside any fence, and it starts a line at the left margin with a character that ends
// every open container. A body with anything whose reach the line scan cannot judge (a fence or
// a raw HTML block inside a container, carriage returns) is read whole by the reader.
import type { Attrs, Mark, Node, NodeType, Schema } from '@milkdown/kit/prose/model'
import { Fragment } from '@milkdown/kit/prose/model'
import { writingSettings } from '../logic/markdownDialect'

export type Reader = (markdown: string) => Node

type Inline = { text: string; mark: 'emphasis' | 'strong' | null; marker: string }

// Characters with a meaning in inline Markdown or in the writer's escaping (emphasis markers
// aside), GFM's bare addresses and anything the line scan treats differently from the reader
// (tabs, control characters).
const UNSAFE_TEXT = /[\\`[\]<>&~|@^\t\0\r\f\v\u00a0\ufeff]|:\/\/|www\./i
const WORD = /[\p{L}\p{N}]/u
const SPACE_END = /\s$/
const SPACE_START = /^\s/

function nextMarker(text: string, from: number): number {
  const a = text.indexOf('_', from)
  const b = text.indexOf('*', from)
  return a < 0 ? b : b < 0 ? a : Math.min(a, b)
}

// Text with at most simple emphasis ("_a b_", "*a*", "**a**", "__a__") between spaces, split into
// runs; null when anything in it could read otherwise.
function inline(text: string): Inline[] | null {
  if (text === '') return []
  if (UNSAFE_TEXT.test(text)) return null
  const runs: Inline[] = []
  let from = 0
  for (let i = nextMarker(text, 0); i >= 0; i = nextMarker(text, from)) {
    const c = text[i]
    const double = text[i + 1] === c
    const fence = double ? c + c : c
    const start = i + fence.length
    if (text[start] === c) return null
    if (i > 0 && text[i - 1] !== ' ') return null
    if (!WORD.test(text[start] ?? '')) return null
    const end = text.indexOf(fence, start)
    if (end < 0) return null
    const inner = text.slice(start, end)
    if (/[*_]/.test(inner) || !WORD.test(inner[inner.length - 1])) return null
    const after = text[end + fence.length]
    if (after !== undefined && after !== ' ' && !/[.,;:!?)]/.test(after)) return null
    if (i > from) runs.push({ text: text.slice(from, i), mark: null, marker: '' })
    runs.push({ text: inner, mark: double ? 'strong' : 'emphasis', marker: c })
    from = end + fence.length
  }
  if (from < text.length) runs.push({ text: text.slice(from), mark: null, marker: '' })
  return runs
}

// A line that can only be the text of a paragraph: nothing at its start opens another block.
function paragraphStart(text: string): boolean {
  if (text === '' || SPACE_START.test(text) || SPACE_END.test(text)) return false
  if (/^[#>+\-=*_`~<[|:]/.test(text)) return false
  if (/^\d{1,9}[.)](\s|$)/.test(text)) return false
  return true
}

interface Types {
  schema: Schema
  paragraph: NodeType
  heading: NodeType
  bulletList: NodeType
  listItem: NodeType
  table: NodeType
  headerRow: NodeType
  row: NodeType
  header: NodeType
  cell: NodeType
  // Blocks of one kind and one set of attributes, copied for their content.
  shapes: Map<NodeType, Map<string | number | boolean | null, Node>>
  marks: Map<string, Mark>
}

function typesOf(schema: Schema): Types | null {
  const n = schema.nodes
  const needed = ['paragraph', 'heading', 'bullet_list', 'list_item', 'table', 'table_header_row', 'table_row', 'table_header', 'table_cell']
  if (!needed.every((k) => n[k]) || !schema.marks.emphasis || !schema.marks.strong) return null
  return {
    schema,
    paragraph: n.paragraph,
    heading: n.heading,
    bulletList: n.bullet_list,
    listItem: n.list_item,
    table: n.table,
    headerRow: n.table_header_row,
    row: n.table_row,
    header: n.table_header,
    cell: n.table_cell,
    shapes: new Map(),
    marks: new Map(),
  }
}

// Blocks of one kind and the same attributes share one attribute object, as copies of one empty
// block: there are fewer objects to make, and the page finds the element it drew for such cells
// by that object. `key` tells the attribute sets of a kind apart; `attrs` makes the set when it
// is first needed. Emphasis of one kind and marker is likewise one mark.
function shaped(t: Types, type: NodeType, key: string | number | boolean | null, attrs: () => Attrs, content: Fragment): Node {
  let ofType = t.shapes.get(type)
  if (!ofType) {
    ofType = new Map()
    t.shapes.set(type, ofType)
  }
  let shape = ofType.get(key)
  if (!shape) {
    shape = type.create(attrs())
    ofType.set(key, shape)
  }
  return shape.copy(content)
}

function markOf(t: Types, kind: 'emphasis' | 'strong', marker: string): Mark {
  const key = kind + marker
  let mark = t.marks.get(key)
  if (!mark) {
    mark = t.schema.marks[kind].create({ marker })
    t.marks.set(key, mark)
  }
  return mark
}

function inlineNodes(t: Types, runs: Inline[]): Node[] {
  return runs.map((r) => (r.mark === null ? t.schema.text(r.text) : t.schema.text(r.text, [markOf(t, r.mark, r.marker)])))
}

// What the writer makes of a text: emphasis and strong in the stored markers, the rest as it
// stands, unless a character in it is one the writer may escape (those that open a block at the
// start of a line, and GFM's address parts).
const WRITER_ESCAPES_START = /^(?:[#)+\-.=:>*_`~<[|!\s]|\d+\)|\d+\.(?:\s|$))/
const WRITER_ESCAPES = /[\u007f]|:\//

function writtenInline(runs: Inline[]): string | null {
  if (runs.length > 0 && runs[0].mark === null && WRITER_ESCAPES_START.test(runs[0].text)) return null
  let out = ''
  for (const r of runs) {
    if (WRITER_ESCAPES.test(r.text)) return null
    const fence = r.mark === 'emphasis' ? writingSettings.emphasis : r.mark === 'strong' ? writingSettings.strong.repeat(2) : ''
    out += fence + r.text + fence
  }
  return out
}

function paragraphOf(t: Types, text: string): { node: Node; written: string | null } | null {
  const runs = inline(text)
  return runs ? { node: t.paragraph.create(null, Fragment.fromArray(inlineNodes(t, runs))), written: writtenInline(runs) } : null
}

type Kind = 'heading' | 'paragraph' | 'list' | 'table'

interface Built {
  kind: Kind
  node: Node
  // The text the writer gives for the block, when nothing in it is one the writer escapes.
  written: string | null
}

const HEADING = /^(#{1,6}) (.*)$/
const BULLET = /^([-*]) (?:\[([ x])\] )?(.*)$/
const DELIMITER_CELL = /^ *(:?)-+(:?) *$/

function cellsOf(line: string): string[] | null {
  const end = line.length - 1
  if (end < 1 || line[0] !== '|' || line[end] !== '|') return null
  const cells: string[] = []
  for (let from = 1; ;) {
    const bar = line.indexOf('|', from)
    cells.push(line.slice(from, bar).trim())
    if (bar === end) return cells
    from = bar + 1
  }
}

function buildChunk(t: Types, lines: string[]): Built | null {
  const first = lines[0]
  if (lines.length === 1) {
    const h = HEADING.exec(first)
    if (h) {
      const text = h[2]
      if (text === '' || SPACE_START.test(text) || SPACE_END.test(text) || text.endsWith('#')) return null
      const runs = inline(text)
      if (!runs) return null
      const written = writtenInline(runs)
      return {
        kind: 'heading',
        node: shaped(t, t.heading, h[1].length, () => ({ level: h[1].length }), Fragment.fromArray(inlineNodes(t, runs))),
        written: written === null ? null : `${h[1]} ${written}`,
      }
    }
    if (paragraphStart(first)) {
      const p = paragraphOf(t, first)
      return p ? { kind: 'paragraph', ...p } : null
    }
  }
  if (first[0] === '-' || first[0] === '*') {
    const marker = first[0]
    const items: Node[] = []
    const written: (string | null)[] = []
    for (const line of lines) {
      const m = BULLET.exec(line)
      if (!m || m[1] !== marker || !paragraphStart(m[3])) return null
      const p = paragraphOf(t, m[3])
      if (!p) return null
      const checked = m[2] === undefined ? null : m[2] === 'x'
      items.push(shaped(t, t.listItem, checked, () => ({ label: '•', listType: 'bullet', spread: false, checked }), Fragment.from(p.node)))
      written.push(p.written === null ? null : `${writingSettings.bullet} ${checked === null ? '' : checked ? '[x] ' : '[ ] '}${p.written}`)
    }
    return {
      kind: 'list',
      node: shaped(t, t.bulletList, null, () => ({ spread: false }), Fragment.fromArray(items)),
      written: written.some((w) => w === null) ? null : written.join('\n'),
    }
  }
  if (first[0] === '|' && lines.length >= 3) {
    const head = cellsOf(first)
    const delimiter = cellsOf(lines[1])
    if (!head || !delimiter || head.length !== delimiter.length) return null
    const align: (string | null)[] = []
    for (const d of delimiter) {
      const m = DELIMITER_CELL.exec(d)
      if (!m) return null
      align.push(m[1] && m[2] ? 'center' : m[1] ? 'left' : m[2] ? 'right' : null)
    }
    const texts: (string | null)[][] = []
    const row = (cells: string[], type: NodeType, rowType: NodeType): Node | null => {
      const built: Node[] = []
      const written: (string | null)[] = []
      for (let i = 0; i < cells.length; i++) {
        const p = paragraphOf(t, cells[i])
        if (!p) return null
        built.push(shaped(t, type, align[i], () => ({ alignment: align[i] }), Fragment.from(p.node)))
        written.push(p.written)
      }
      texts.push(written)
      return rowType.create(null, Fragment.fromArray(built))
    }
    const rows: Node[] = []
    const headRow = row(head, t.header, t.headerRow)
    if (!headRow) return null
    rows.push(headRow)
    for (let i = 2; i < lines.length; i++) {
      const cells = cellsOf(lines[i])
      if (!cells || cells.length !== head.length) return null
      const r = row(cells, t.cell, t.row)
      if (!r) return null
      rows.push(r)
    }
    const known = texts.every((r) => r.every((c) => c !== null)) ? (texts as string[][]) : null
    return { kind: 'table', node: t.table.create(null, Fragment.fromArray(rows)), written: known && pipeTable(known, align) }
  }
  return null
}

// A GFM pipe table as the writer lays it out: cells padded by one blank, columns as wide as their
// widest cell, the delimiter row at least one dash wide with the alignment colons.
function pipeTable(rows: string[][], align: (string | null)[]): string {
  const columns = align.length
  const widths: number[] = []
  for (let c = 0; c < columns; c++) {
    const a = align[c]
    let width = (a === 'center' ? 2 : a === 'left' || a === 'right' ? 1 : 0) + 1
    for (const r of rows) if (r[c].length > width) width = r[c].length
    widths.push(width)
  }
  const line = (cells: string[]) => {
    let out = '|'
    for (let c = 0; c < columns; c++) {
      const text = cells[c]
      const room = widths[c] - text.length
      const a = align[c]
      out += ' '
      if (a === 'right') out += ' '.repeat(room) + text
      else if (a === 'center') out += ' '.repeat(Math.ceil(room / 2)) + text + ' '.repeat(Math.floor(room / 2))
      else out += text + ' '.repeat(room)
      out += ' |'
    }
    return out
  }
  let delimiter = '|'
  for (let c = 0; c < columns; c++) {
    const a = align[c]
    const left = a === 'center' || a === 'left' ? ':' : ''
    const right = a === 'center' || a === 'right' ? ':' : ''
    delimiter += ` ${left}${'-'.repeat(widths[c] - left.length - right.length)}${right} |`
  }
  // Joined, the text is one flat string: kept for as long as the block, it holds no pieces.
  const lines = [line(rows[0]), delimiter]
  for (let r = 1; r < rows.length; r++) lines.push(line(rows[r]))
  return lines.join('\n')
}

// A line where a fence or raw HTML block might open inside a container, whose end the scan
// cannot place.
const CONTAINED_FENCE_OR_HTML = /^[ \t>]*(?:(?:[-*+]|\d{1,9}[.)])[ \t]+[ \t>]*)*(?:`{3,}|~{3,}|<(?:script|pre|style|textarea|!|\?))/i
const FENCE = /^(`{3,}|~{3,})(.*)$/
const BLANK = /^[ \t]*$/
const isBlank = (line: string) => line === '' || BLANK.test(line)

const SENTINEL = 'pexaplainblocksstoodhere'

export interface ReadBody {
  doc: Node
  // The text the writer gives for a top-level block, for the plain blocks where that is known.
  written: Map<Node, string>
}

// The body's document, or null when it is better read whole.
export function readBlocks(body: string, schema: Schema, read: Reader): ReadBody | null {
  const t = typesOf(schema)
  if (!t || body.includes('\r') || body.includes(SENTINEL)) return null
  const lines = body.split('\n')
  // The body as consecutive runs of lines: plain blocks, and the source between them.
  // `blank`: the segment is source whose lines are all blank.
  type Segment = { from: number; to: number; built: Built | null; blank: boolean }
  const segments: Segment[] = []
  const keep = (from: number, to: number, built: Built | null, blank: boolean) => {
    const last = segments[segments.length - 1]
    if (!built && last && !last.built) {
      last.to = to
      last.blank &&= blank
    } else segments.push({ from, to, built, blank: !built && blank })
  }
  let fence: { char: string; size: number } | null = null
  let afterBlank = true
  for (let i = 0; i < lines.length;) {
    const line = lines[i]
    if (fence) {
      const m = /^ {0,3}(`+|~+)[ \t]*$/.exec(line)
      if (m && m[1][0] === fence.char && m[1].length >= fence.size) fence = null
      keep(i, ++i, null, isBlank(line))
      afterBlank = false
      continue
    }
    if (isBlank(line)) {
      keep(i, ++i, null, true)
      afterBlank = true
      continue
    }
    const f = FENCE.exec(line)
    if (f && !(f[1][0] === '`' && f[2].includes('`'))) {
      fence = { char: f[1][0], size: f[1].length }
      keep(i, ++i, null, false)
      afterBlank = false
      continue
    }
    let j = i
    while (j < lines.length && !isBlank(lines[j])) j++
    const chunk = lines.slice(i, j)
    if (chunk.some((l) => CONTAINED_FENCE_OR_HTML.test(l))) return null
    keep(i, j, afterBlank ? buildChunk(t, chunk) : null, false)
    afterBlank = false
    i = j
  }

  // A plain list must not meet another list: what precedes it must be a plain block that is not
  // a list, and what follows must start at the margin with no marker. A list that may meet
  // another is read with its neighbours.
  for (let changed = true; changed;) {
    changed = false
    for (let k = 0; k < segments.length; k++) {
      const s = segments[k]
      if (!s.built || s.built.kind !== 'list') continue
      let b = k - 1
      while (b >= 0 && segments[b].blank) b--
      const beforeOk = b < 0 || (segments[b].built !== null && segments[b].built!.kind !== 'list')
      let next = s.to
      while (next < lines.length && isBlank(lines[next])) next++
      const afterOk = next >= lines.length || /^[^\s\-+*\d]/.test(lines[next])
      if (beforeOk && afterOk) continue
      s.built = null
      changed = true
    }
    if (changed) {
      const merged: Segment[] = []
      for (const s of segments) {
        const last = merged[merged.length - 1]
        if (!s.built && last && !last.built) {
          last.to = s.to
          last.blank &&= s.blank
        } else merged.push(s)
      }
      segments.splice(0, segments.length, ...merged)
    }
  }

  const slow = segments.filter((s) => !s.built && !s.blank)
  let slowNodes: Node[][] = []
  if (slow.length > 0) {
    const doc = read(slow.map((s) => lines.slice(s.from, s.to).join('\n')).join(`\n\n${SENTINEL}\n\n`))
    let part: Node[] = []
    slowNodes = [part]
    for (let k = 0; k < doc.childCount; k++) {
      const child = doc.child(k)
      if (child.type === t.paragraph && child.childCount === 1 && child.textContent === SENTINEL) {
        part = []
        slowNodes.push(part)
      } else part.push(child)
    }
    if (slowNodes.length !== slow.length) return null
  }
  const children: Node[] = []
  const written = new Map<Node, string>()
  let n = 0
  for (const s of segments) {
    if (s.built) {
      children.push(s.built.node)
      if (s.built.written !== null) written.set(s.built.node, s.built.written)
    } else if (!s.blank) children.push(...slowNodes[n++])
  }
  if (children.length === 0) return null
  return { doc: schema.topNodeType.create(null, Fragment.fromArray(children)), written }
}
