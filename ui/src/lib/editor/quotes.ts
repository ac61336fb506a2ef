// Leaving a block quote, and guidance notes that give way to the author's own text: Enter on an
// empty quote line leaves the quote, Enter at the end of a guidance note starts a paragraph after
// it, a note whose prompt was typed over becomes the paragraphs it now holds, and a body that ends
// in a quote keeps an empty paragraph after it (it writes nothing), so text typed below the last
// note is never inside it.
import type { MilkdownPlugin } from '@milkdown/kit/ctx'
import { keymap } from '@milkdown/kit/prose/keymap'
import { Plugin, TextSelection, type Command, type EditorState, type Transaction } from '@milkdown/kit/prose/state'
import { Mapping, liftTarget } from '@milkdown/kit/prose/transform'
import type { Node } from '@milkdown/kit/prose/model'
import { $prose } from '@milkdown/kit/utils'

const NOTE_MARK = '✎'

export function isGuidanceNote(node: Node | null | undefined): boolean {
  return !!node && node.type.name === 'blockquote' && node.textContent.trimStart().startsWith(NOTE_MARK)
}

// The innermost block quote around the selection's head: its depth, or -1.
function quoteDepth(state: EditorState): number {
  const { $head } = state.selection
  for (let d = $head.depth; d > 0; d--) if ($head.node(d).type.name === 'blockquote') return d
  return -1
}

// Lifts the whole content of the quote at `pos` out of it, as paragraphs in its place.
function liftQuoteAt(tr: Transaction, pos: number): boolean {
  const quote = tr.doc.nodeAt(pos)
  if (!quote || quote.type.name !== 'blockquote' || quote.childCount === 0) return false
  const range = tr.doc.resolve(pos + 1).blockRange(tr.doc.resolve(pos + quote.nodeSize - 1))
  const target = range ? liftTarget(range) : null
  if (!range || target === null || target === undefined) return false
  tr.lift(range, target)
  return true
}

// The toolbar's "no quote": the quote around the cursor becomes paragraphs.
export const unquote: Command = (state, dispatch) => {
  const d = quoteDepth(state)
  if (d < 0) return false
  const tr = state.tr
  if (!liftQuoteAt(tr, state.selection.$head.before(d))) return false
  dispatch?.(tr.scrollIntoView())
  return true
}

// Enter on an empty line of a quote leaves the quote there; Enter at the very end of a guidance
// note starts a paragraph after the note.
export const enterInQuote: Command = (state, dispatch) => {
  const { $from, empty } = state.selection
  if (!empty || $from.parent.type.name !== 'paragraph') return false
  const d = quoteDepth(state)
  if (d < 0 || d !== $from.depth - 1) return false
  const quote = $from.node(d)
  if ($from.parent.content.size === 0) {
    const range = $from.blockRange()
    const target = range ? liftTarget(range) : null
    if (!range || target === null || target === undefined) return false
    dispatch?.(state.tr.lift(range, target).scrollIntoView())
    return true
  }
  const atEnd = $from.parentOffset === $from.parent.content.size && $from.index(d) === quote.childCount - 1
  if (!atEnd || !isGuidanceNote(quote)) return false
  const after = $from.after(d)
  const tr = state.tr.insert(after, state.schema.nodes.paragraph.create())
  tr.setSelection(TextSelection.create(tr.doc, after + 1))
  dispatch?.(tr.scrollIntoView())
  return true
}

// A guidance note whose prompt the author typed over becomes plain paragraphs.
function noteTypedOver(trs: readonly Transaction[], oldState: EditorState, state: EditorState): Transaction | null {
  if (!trs.some((tr) => tr.docChanged)) return null
  const d = quoteDepth(state)
  if (d < 0) return null
  const quote = state.selection.$head.node(d)
  if (isGuidanceNote(quote) || quote.textContent.trim() === '') return null
  const pos = state.selection.$head.before(d)
  const mapping = new Mapping()
  for (const tr of trs) mapping.appendMapping(tr.mapping)
  const before = oldState.doc.resolve(Math.min(mapping.invert().map(pos, 1), oldState.doc.content.size))
  const was = before.nodeAfter
  if (!isGuidanceNote(was)) return null
  const tr = state.tr
  return liftQuoteAt(tr, pos) ? tr : null
}

function trailingParagraph(state: EditorState): Transaction | null {
  const last = state.doc.lastChild
  if (!last || last.type.name !== 'blockquote') return null
  return state.tr.insert(state.doc.content.size, state.schema.nodes.paragraph.create())
}

export const quotePlugins: MilkdownPlugin[] = [
  $prose(() => keymap({ Enter: enterInQuote })),
  $prose(
    () =>
      new Plugin({
        appendTransaction: (trs, oldState, state) => {
          const lifted = noteTypedOver(trs, oldState, state)
          const next = lifted ? state.apply(lifted) : state
          const trailing = trailingParagraph(next)
          if (!lifted) return trailing
          if (trailing) for (const step of trailing.steps) lifted.step(step)
          return lifted
        },
        view: (view) => {
          // The body as read may end in a quote; the empty paragraph after it writes nothing.
          queueMicrotask(() => {
            const tr = view.isDestroyed ? null : trailingParagraph(view.state)
            if (tr) view.dispatch(tr.setMeta('addToHistory', false))
          })
          return {}
        },
      }),
  ),
].flat()
