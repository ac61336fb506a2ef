// The keys that move the caret far (Ctrl+End, Ctrl+Home) or past a block put it where the person
// looks. A diagram is drawn, not written in place: the caret has no place inside it, and the
// browser, asked to put it there or past it, puts it somewhere the editor reads as the top of the
// document, so what was typed next landed in the title. A table's cells hold the caret, but at
// either end of the document a person expects to write below or above it, not into its last or
// first cell. Where no text block stands beyond such a block, an empty paragraph is made for the
// caret; it writes nothing until something is typed in it.
import type { MilkdownPlugin } from '@milkdown/kit/ctx'
import { keymap } from '@milkdown/kit/prose/keymap'
import type { Node as ProseNode, ResolvedPos } from '@milkdown/kit/prose/model'
import { Selection, TextSelection, type Command, type EditorState, type Transaction } from '@milkdown/kit/prose/state'
import type { EditorView } from '@milkdown/kit/prose/view'
import { $prose } from '@milkdown/kit/utils'

const DIAGRAM_LANGUAGE = 'mermaid'

export const isDiagram = (node: ProseNode | null | undefined): boolean =>
  !!node && node.type.name === 'code_block' && node.attrs.language === DIAGRAM_LANGUAGE

// A block at an end of the document that the caret is put beyond rather than into.
const keepsCaretOut = (node: ProseNode | null | undefined): boolean => !!node && (isDiagram(node) || node.type.name === 'table')

// Puts the caret into a new empty paragraph at `pos` (between top-level blocks). The paragraph is
// no edit of its own: undo takes back what is typed in it, not the paragraph alone.
function caretInNewParagraph(state: EditorState, pos: number): Transaction {
  const tr = state.tr.insert(pos, state.schema.nodes.paragraph.create())
  tr.setSelection(TextSelection.create(tr.doc, pos + 1))
  return tr.setMeta('addToHistory', false).scrollIntoView()
}

function moved(dispatch: ((tr: Transaction) => void) | undefined, tr: Transaction): boolean {
  dispatch?.(tr)
  return true
}

export const documentEnd: Command = (state, dispatch) => {
  const { doc } = state
  const last = doc.lastChild
  if (keepsCaretOut(last)) {
    const sel = state.selection
    // Already in the empty paragraph after it: stay.
    if (sel instanceof TextSelection && sel.empty && sel.$head.pos === doc.content.size - 1) return true
    return moved(dispatch, caretInNewParagraph(state, doc.content.size))
  }
  return moved(dispatch, state.tr.setSelection(Selection.atEnd(doc)).scrollIntoView())
}

export const documentStart: Command = (state, dispatch) => {
  const { doc } = state
  if (keepsCaretOut(doc.firstChild)) return moved(dispatch, caretInNewParagraph(state, 0))
  return moved(dispatch, state.tr.setSelection(Selection.atStart(doc)).scrollIntoView())
}

// The top-level block holding the caret, and its index in the document.
function topBlock($pos: ResolvedPos): { index: number; node: ProseNode } | null {
  if ($pos.depth < 1) return null
  return { index: $pos.index(0), node: $pos.node(1) }
}

// Whether the caret stands in the last (or first) row of the table that is its top-level block.
function inEdgeRow($pos: ResolvedPos, dir: 'up' | 'down'): boolean {
  for (let d = $pos.depth; d > 1; d--) {
    const node = $pos.node(d)
    if (node.type.name === 'table_row' || node.type.name === 'table_header_row') {
      const table = $pos.node(d - 1)
      const index = $pos.index(d - 1)
      return dir === 'down' ? index === table.childCount - 1 : index === 0
    }
  }
  return false
}

function startOfBlock(doc: ProseNode, index: number): number {
  let pos = 0
  for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize
  return pos
}

// Arrow down (or up) from the line next to a diagram goes past it to the text beyond; from the
// last (first) row of a table, or past a diagram, at the end (start) of the document, into a
// paragraph made there.
function pastBlock(dir: 'up' | 'down'): (state: EditorState, dispatch?: (tr: Transaction) => void, view?: EditorView) => boolean {
  return (state, dispatch, view) => {
    const sel = state.selection
    if (!(sel instanceof TextSelection) || !sel.empty || !view) return false
    const here = topBlock(sel.$head)
    if (!here) return false
    if (!view.endOfTextblock(dir)) return false
    const { doc } = state
    const step = dir === 'down' ? 1 : -1
    if (here.node.type.name === 'table') {
      const edge = dir === 'down' ? here.index === doc.childCount - 1 : here.index === 0
      if (!edge || !inEdgeRow(sel.$head, dir)) return false
      return moved(dispatch, caretInNewParagraph(state, dir === 'down' ? doc.content.size : 0))
    }
    if (!sel.$head.parent.isTextblock || isDiagram(sel.$head.parent)) return false
    // Only from the block's own edge line: within a list or a quote the next line may be inside it.
    const top = startOfBlock(doc, here.index)
    if (sel.$head.depth > 1) {
      const inside =
        dir === 'down' ? Selection.findFrom(doc.resolve(sel.$head.after()), 1, true) : Selection.findFrom(doc.resolve(sel.$head.before()), -1, true)
      if (inside && inside.from > top && inside.from < top + here.node.nodeSize) return false
    }
    const nextIndex = here.index + step
    if (nextIndex < 0 || nextIndex >= doc.childCount) return false
    const next = doc.child(nextIndex)
    if (!isDiagram(next)) return false
    let beyond = nextIndex + step
    while (beyond >= 0 && beyond < doc.childCount && isDiagram(doc.child(beyond))) beyond += step
    if (beyond < 0) return moved(dispatch, caretInNewParagraph(state, 0))
    if (beyond >= doc.childCount) return moved(dispatch, caretInNewParagraph(state, doc.content.size))
    const from = startOfBlock(doc, beyond)
    const target =
      dir === 'down' ? Selection.findFrom(doc.resolve(from), 1, true) : Selection.findFrom(doc.resolve(from + doc.child(beyond).nodeSize), -1, true)
    if (!target) return false
    return moved(dispatch, state.tr.setSelection(target).scrollIntoView())
  }
}

// Page Up and Page Down are the browser's own movement, read once it is done. Where it leaves the
// caret inside a diagram, it is put beyond it; where it could not move at all (the last page, the
// rest being a diagram or a table), it goes to that end of the document as Ctrl+End and Ctrl+Home
// do.
function caretAfterPaging(view: EditorView): number | null {
  const dom = view.dom.ownerDocument.getSelection()
  if (!dom || !dom.focusNode || !view.dom.contains(dom.focusNode)) return null
  try {
    return view.posAtDOM(dom.focusNode, dom.focusOffset)
  } catch {
    return null
  }
}

function afterPaging(view: EditorView, dir: 'up' | 'down', before: number) {
  if (view.isDestroyed) return
  const { state } = view
  const { doc } = state
  const pos = caretAfterPaging(view)
  if (pos === null || pos === before) {
    if (dir === 'down') documentEnd(state, view.dispatch)
    else documentStart(state, view.dispatch)
    return
  }
  const $pos = doc.resolve(Math.min(pos, doc.content.size))
  const here = topBlock($pos)
  if (!here || !isDiagram(here.node)) return
  const from = startOfBlock(doc, here.index)
  const after = from + here.node.nodeSize
  const target = dir === 'down' ? Selection.findFrom(doc.resolve(after), 1, true) : Selection.findFrom(doc.resolve(from), -1, true)
  view.dispatch(target ? state.tr.setSelection(target).scrollIntoView() : caretInNewParagraph(state, dir === 'down' ? after : from))
}

function paging(dir: 'up' | 'down'): Command {
  return (state, _dispatch, view) => {
    if (!view) return false
    const before = state.selection.head
    setTimeout(() => afterPaging(view, dir, before), 0)
    return false
  }
}

export const caretKeyPlugins: MilkdownPlugin[] = [
  $prose(() =>
    keymap({
      'Mod-End': documentEnd,
      'Mod-Home': documentStart,
      ArrowDown: pastBlock('down'),
      ArrowUp: pastBlock('up'),
      PageDown: paging('down'),
      PageUp: paging('up'),
    }),
  ),
].flat()
