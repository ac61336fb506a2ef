// The editor framework set up to read and write the stored body dialect. The pane and the
// dialect tests build their editors here, so both run exactly the same serialiser.
import {
  Editor,
  defaultValueCtx,
  editorViewCtx,
  editorStateOptionsCtx,
  editorViewOptionsCtx,
  parserCtx,
  remarkStringifyOptionsCtx,
  rootCtx,
  schemaCtx,
  serializerCtx,
} from '@milkdown/kit/core'
import type { MilkdownPlugin } from '@milkdown/kit/ctx'
import { commonmark, imageSchema, paragraphSchema, syncHeadingIdPlugin, syncListOrderPlugin } from '@milkdown/kit/preset/commonmark'
import { gfm } from '@milkdown/kit/preset/gfm'
import { history } from '@milkdown/kit/plugin/history'
import { DOMSerializer, type Attrs, type Node, type Schema } from '@milkdown/kit/prose/model'
import { Plugin } from '@milkdown/kit/prose/state'
import { $prose } from '@milkdown/kit/utils'
import { defaultHandlers } from 'mdast-util-to-markdown'
import { writingSettings } from '../logic/markdownDialect'
import { readBlocks } from './blocks'

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- one type for the handlers of every node kind
type Handler = (node: any, parent: any, state: any, info: any) => string

// The framework keeps the marker each emphasis was read with; the stored form takes its markers
// from the settings alone, so "*a*" and "__b__" come back as "_a_" and "**b**".
function attention(kind: 'emphasis' | 'strong', marker: string): Handler {
  const fence = kind === 'strong' ? marker + marker : marker
  return (node, _parent, state, info) => {
    const exit = state.enter(kind)
    const tracker = state.createTracker(info)
    let value = tracker.move(fence)
    value += tracker.move(state.containerPhrasing(node, { before: value, after: marker, ...tracker.current() }))
    value += tracker.move(fence)
    exit()
    return value
  }
}

// A container whose only paragraph was emptied reaches the writer with no children at all, which
// the writer cannot take; it is written as the empty container it is.
function orEmpty(kind: 'root' | 'blockquote' | 'listItem'): Handler {
  const write = (defaultHandlers as Record<string, Handler>)[kind]
  // The node itself is completed, not copied: list numbering finds an item by identity.
  return (node, parent, state, info) => {
    node.children ??= []
    return write(node, parent, state, info)
  }
}

// An emptied paragraph writes nothing: the framework's raw "<br />" would show as text in the
// reader, and blank lines carry no meaning in the dialect.
const paragraphDialect = paragraphSchema.extendSchema((prev) => (ctx) => {
  const base = prev(ctx)
  return {
    ...base,
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state, node) => {
        if (node.content.size === 0) return
        base.toMarkdown.runner(state, node)
      },
    },
  }
})

// The framework passes a missing title or alternative text on as null, which its own image
// schema refuses; the image would vanish from the body without a word. Both read as empty.
const imageDialect = imageSchema.extendSchema((prev) => (ctx) => {
  const base = prev(ctx)
  return {
    ...base,
    parseMarkdown: {
      match: base.parseMarkdown.match,
      runner: (state, node, type) => {
        const text = (v: unknown) => (typeof v === 'string' ? v : '')
        state.addNode(type, { src: text(node.url), alt: text(node.alt), title: text(node.title) })
      },
    },
  }
})

// ---- Plug-ins that look only at what changed ------------------------------------------------
//
// The preset's own ones walk the whole document after every transaction, which a large body
// feels at every keystroke. Heading ids are what the heading's view derives from its text when
// it is drawn (nothing in the editor reads them); the labels of ordered list items are kept current for the lists a change touches
// (every other list kept its labels from when it was read or last changed).

const listLabels = $prose(
  () =>
    new Plugin({
      appendTransaction: (trs, oldState, state) => {
        if (trs.some((tr) => tr.getMeta('addToHistory') === false || !tr.isGeneric)) return null
        if (oldState.doc === state.doc) return null
        const from = oldState.doc.content.findDiffStart(state.doc.content)
        if (from === null) return null
        const end = oldState.doc.content.findDiffEnd(state.doc.content)
        const to = Math.min(state.doc.content.size, Math.max(from, end ? end.b : from))
        const { schema } = state
        const ordered = schema.nodes.ordered_list
        const bullet = schema.nodes.bullet_list
        const item = schema.nodes.list_item
        const tr = state.tr
        let changed = false
        const label = (node: Node, pos: number, index: number, order: number) => {
          // As the preset has it: the item's type is put right along with its label only.
          const attrs: Record<string, unknown> = { ...node.attrs, listType: 'ordered' }
          if (attrs.label !== `${index + order}.`) {
            attrs.label = `${index + order}.`
            tr.setNodeMarkup(pos, undefined, attrs)
            changed = true
          }
        }
        state.doc.nodesBetween(from, to, (node, pos) => {
          if (node.type === bullet) {
            const base = node.maybeChild(0)
            if (base?.type === item && base.attrs.listType === 'ordered') {
              tr.setNodeMarkup(pos, ordered, { spread: true })
              changed = true
              node.forEach((child, offset, index) => {
                if (child.type !== item) return
                const attrs = { ...child.attrs, label: `${index + 1}.` }
                if (attrs.label !== child.attrs.label) tr.setNodeMarkup(pos + 1 + offset, undefined, attrs)
              })
            }
          } else if (node.type === ordered) {
            node.forEach((child, offset, index) => {
              if (child.type === item) label(child, pos + 1 + offset, index, node.attrs.order ?? 1)
            })
          }
          return true
        })
        return changed ? tr.setMeta('addToHistory', false) : null
      },
    }),
)

const presetPlugins = commonmark.filter((p) => p !== syncHeadingIdPlugin && p !== syncListOrderPlugin)

// ---- Drawing the document ---------------------------------------------------------------------
//
// Drawing an element through its node type's toDOM (building the description, checking its
// attributes, setting each one) costs more than copying one drawn before, and a large body with
// tables has tens of thousands of cells, rows and paragraphs that differ only in a few attributes.
// Their elements are copies of the first one drawn for the same attributes; the copy is exactly
// what toDOM draws.

const COPIED = ['paragraph', 'table_cell', 'table_header', 'table_row', 'table_header_row']

export function copyDrawnElements(schema: Schema): void {
  for (const name of COPIED) {
    const type = schema.nodes[name]
    const draw = type?.spec.toDOM
    if (!draw) continue
    const byAttrs = new WeakMap<Attrs, Element>()
    const byText = new Map<string, Element>()
    const copying = (node: Node) => {
      let drawn = byAttrs.get(node.attrs)
      if (!drawn) {
        const key = JSON.stringify(node.attrs)
        drawn = byText.get(key)
        if (!drawn) {
          const shape = draw(node)
          const { dom, contentDOM } = DOMSerializer.renderSpec(document, shape)
          // Only an element that is itself the content's place, and empty, is copied.
          if (!(dom instanceof Element) || contentDOM !== dom || dom.childNodes.length > 0) return { dom, contentDOM }
          drawn = dom.cloneNode(false) as Element
          byText.set(key, drawn)
        }
        byAttrs.set(node.attrs, drawn)
      }
      const dom = drawn.cloneNode(false) as Element
      return { dom, contentDOM: dom }
    }
    type.spec.toDOM = Object.assign(copying, { drawnFresh: draw })
  }
}

// ---- Serialising block by block ------------------------------------------------------------
//
// Writing a whole large body takes seconds, and an edit changes one top-level block: the text is
// put together from each block's own text, kept for as long as the framework keeps that block
// (an unchanged block is the same object in every later document). At the top level the writer
// separates blocks by a blank line, except where neighbours affect each other: two lists in a row
// (the second takes the other bullet) and an emptied paragraph (which writes nothing, so its
// neighbours meet). Such neighbours are written together as one piece. The body last written is
// kept with where each piece's text starts in it, so the next one is the old text around the
// pieces an edit touched.

const SENTINEL = 'pexaendofpiece'

type Serializer = (doc: Node) => string

interface BlockwiseSerializer extends Serializer {
  // Texts of top-level blocks already known to be what the writer gives for them.
  know(texts: Map<Node, string>): void
}

interface Piece {
  nodes: Node[]
  text: string
}

// A piece in a written body: its children, its text and where that starts in the body.
interface Span {
  from: number
  count: number
  text: string
  at: number
}

interface Layout {
  doc: Node
  spans: Span[]
  core: string
}

const isList = (n: Node) => n.type.name === 'bullet_list' || n.type.name === 'ordered_list'
const isEmptied = (n: Node) => n.type.name === 'paragraph' && n.content.size === 0
const joinable = (left: Node, right: Node) => !isEmptied(left) && !isEmptied(right) && !(isList(left) && isList(right))

export function blockwiseSerializer(serialize: Serializer): BlockwiseSerializer {
  const pieces = new WeakMap<Node, Piece>()
  // A piece is written followed by a plain paragraph of its own, so that what the piece ends
  // with is exactly what it ends with inside the whole body.
  // Null for a piece that does not end as expected; then the body is written whole.
  function write(doc: Node, nodes: Node[]): string | null {
    const first = nodes[0]
    const kept = pieces.get(first)
    if (kept && kept.nodes.length === nodes.length && kept.nodes.every((n, i) => n === nodes[i])) return kept.text
    const { schema } = doc.type
    const end = schema.nodes.paragraph.create(null, schema.text(SENTINEL))
    const written = serialize(doc.type.create(doc.attrs, [...nodes, end]))
    const suffix = `\n\n${SENTINEL}\n`
    let text: string
    if (written === `${SENTINEL}\n`) text = ''
    else if (written.endsWith(suffix)) text = written.slice(0, -suffix.length)
    else return null
    pieces.set(first, { nodes, text })
    return text
  }
  // The pieces of children [from, to) of `doc`, which must start and end at piece boundaries.
  function piecesOf(doc: Node, from: number, to: number): Span[] | null {
    const spans: Span[] = []
    let piece: Node[] = []
    let first = from
    const close = (next: number) => {
      const text = write(doc, piece)
      if (text === null) return false
      spans.push({ from: first, count: piece.length, text, at: 0 })
      piece = []
      first = next
      return true
    }
    for (let i = from; i < to; i++) {
      const node = doc.child(i)
      const last = piece[piece.length - 1]
      if (last && joinable(last, node) && !close(i)) return null
      piece.push(node)
    }
    if (piece.length > 0 && !close(to)) return null
    return spans
  }
  // Texts of pieces joined by blank lines; `base` is where the first one starts in the body.
  function joined(spans: Span[], base: number): string {
    let out = ''
    for (const span of spans) {
      if (span.text === '') continue
      if (out !== '') out += '\n\n'
      span.at = base + out.length
      out += span.text
    }
    return out
  }
  // The last body written, kept so that the next one rewrites only the pieces between the
  // children that stayed the same at its start and at its end.
  let last: Layout | null = null
  function layout(doc: Node): Layout | null {
    if (last && last.doc === doc) return last
    const before = last && last.doc.type === doc.type ? last : null
    last = null
    if (!before) {
      const spans = piecesOf(doc, 0, doc.childCount)
      if (!spans) return null
      last = { doc, spans, core: joined(spans, 0) }
      return last
    }
    const old = before.doc
    const n = doc.childCount
    const m = old.childCount
    let same = 0
    while (same < n && same < m && doc.child(same) === old.child(same)) same++
    let sameEnd = 0
    while (sameEnd < n - same && sameEnd < m - same && doc.child(n - 1 - sameEnd) === old.child(m - 1 - sameEnd)) sameEnd++
    // A piece is kept when it and the child beside it on the changed side are unchanged, so
    // that where it ends stays where it ends.
    let head = 0
    while (head < before.spans.length && before.spans[head].from + before.spans[head].count <= same - 1) head++
    let tail = before.spans.length
    while (tail > head && before.spans[tail - 1].from >= m - sameEnd + 1) tail--
    const shift = n - m
    const midFrom = head > 0 ? before.spans[head - 1].from + before.spans[head - 1].count : 0
    const midTo = tail < before.spans.length ? before.spans[tail].from + shift : n
    const mid = piecesOf(doc, midFrom, midTo)
    if (!mid) return null
    let headEnd = 0
    for (let k = head - 1; k >= 0; k--) {
      const span = before.spans[k]
      if (span.text !== '') {
        headEnd = span.at + span.text.length
        break
      }
    }
    let tailStart = before.core.length
    for (let k = tail; k < before.spans.length; k++) {
      const span = before.spans[k]
      if (span.text !== '') {
        tailStart = span.at
        break
      }
    }
    const headText = before.core.slice(0, headEnd)
    const tailText = before.core.slice(tailStart)
    let core = headText
    const midText = joined(mid, core === '' ? 0 : core.length + 2)
    if (midText !== '') core = core === '' ? midText : `${core}\n\n${midText}`
    const tailAt = tailText === '' ? core.length : core === '' ? 0 : core.length + 2
    if (tailText !== '') core = core === '' ? tailText : `${core}\n\n${tailText}`
    const moved = tailAt - tailStart
    const spans = before.spans.slice(0, head).concat(
      mid,
      before.spans.slice(tail).map((span) => ({ from: span.from + shift, count: span.count, text: span.text, at: span.at + moved })),
    )
    last = { doc, spans, core }
    return last
  }
  function pieced(doc: Node): string | null {
    const written = layout(doc)
    if (!written) return null
    // The end is read from the last piece: asking the body would copy it whole.
    let end = ''
    for (let k = written.spans.length - 1; k >= 0 && end === ''; k--) end = written.spans[k].text
    const body = written.core
    return end === '' || end.endsWith('\n') || end.endsWith('\r') ? body : body + '\n'
  }
  const blockwise = (doc: Node) => pieced(doc) ?? serialize(doc)
  blockwise.know = (texts: Map<Node, string>) => {
    for (const [node, text] of texts) pieces.set(node, { nodes: [node], text })
  }
  return blockwise
}

const serializers = new WeakMap<Editor, BlockwiseSerializer>()

function serializerOf(editor: Editor): BlockwiseSerializer {
  let s = serializers.get(editor)
  if (!s) {
    s = blockwiseSerializer(editor.ctx.get(serializerCtx))
    serializers.set(editor, s)
  }
  return s
}

// Change notices: a plain flag on every edit, the text only after typing has paused. Writing the
// text is cheap block by block, but still nothing a keystroke should wait for.
const NOTICE_DELAY_MS = 200

function changeNotices(notify: (editor: Editor) => void, editorOf: () => Editor | null): MilkdownPlugin[] {
  return [
    $prose(
      () =>
        new Plugin({
          view: () => {
            let timer: ReturnType<typeof setTimeout> | null = null
            return {
              update: (view, before) => {
                if (view.state.doc === before.doc) return
                if (timer !== null) clearTimeout(timer)
                timer = setTimeout(() => {
                  timer = null
                  const editor = editorOf()
                  if (editor) notify(editor)
                }, NOTICE_DELAY_MS)
              },
              destroy: () => {
                if (timer !== null) clearTimeout(timer)
              },
            }
          },
        }),
    ),
  ].flat()
}

export interface EditorSetup {
  root: HTMLElement
  body: string
  // Plug-ins that must act before the framework's own (key overrides) and those after it (views).
  before?: MilkdownPlugin[]
  after?: MilkdownPlugin[]
  editable?: () => boolean
  attributes?: Record<string, string>
  // The stored text, 200 ms after the last edit.
  onChange?: (markdown: string) => void
}

export async function createDialectEditor(setup: EditorSetup): Promise<Editor> {
  let made: Editor | null = null
  let known: Map<Node, string> | null = null
  const editor = Editor.make().config((ctx) => {
    ctx.set(rootCtx, setup.root)
    // The framework cannot build a document from no Markdown at all: an empty body opens as one
    // empty paragraph, which writes nothing. Any other body is read here, its plain blocks
    // without the framework's reader.
    ctx.set(defaultValueCtx, { type: 'json', value: { type: 'doc', content: [{ type: 'paragraph' }] } })
    ctx.update(editorStateOptionsCtx, (prev) => (options) => {
      copyDrawnElements(ctx.get(schemaCtx))
      if (setup.body.trim() === '') return prev(options)
      const read = ctx.get(parserCtx)
      const direct = readBlocks(setup.body, ctx.get(schemaCtx), read)
      if (direct) known = direct.written
      return prev({ ...options, doc: direct ? direct.doc : read(setup.body) })
    })
    ctx.update(remarkStringifyOptionsCtx, (prev) => ({
      ...prev,
      ...writingSettings,
      handlers: {
        ...prev.handlers,
        emphasis: attention('emphasis', writingSettings.emphasis),
        strong: attention('strong', writingSettings.strong),
        root: orEmpty('root'),
        blockquote: orEmpty('blockquote'),
        listItem: orEmpty('listItem'),
      },
    }))
    ctx.update(editorViewOptionsCtx, (prev) => ({
      ...prev,
      ...(setup.editable ? { editable: setup.editable } : {}),
      attributes: { ...setup.attributes },
    }))
  })
  for (const plugin of setup.before ?? []) editor.use(plugin)
  editor.use(presetPlugins).use(listLabels).use(paragraphDialect).use(imageDialect).use(gfm).use(history)
  if (setup.onChange) {
    const notify = setup.onChange
    editor.use(
      changeNotices(
        (e) => notify(markdownOf(e)),
        () => made,
      ),
    )
  }
  for (const plugin of setup.after ?? []) editor.use(plugin)
  made = await editor.create()
  if (known) serializerOf(made).know(known)
  return made
}

// The stored text of the editor's current document.
export function markdownOf(editor: Editor): string {
  return serializerOf(editor)(editor.ctx.get(editorViewCtx).state.doc)
}
