import { afterEach, describe, expect, it } from 'vitest'
import type { Editor } from '@milkdown/kit/core'
import { editorViewCtx } from '@milkdown/kit/core'
import { TextSelection } from '@milkdown/kit/prose/state'
import type { EditorView } from '@milkdown/kit/prose/view'
import { createDialectEditor, markdownOf } from './setup'
import { enterInQuote, quotePlugins, unquote } from './quotes'

const open: Editor[] = []
afterEach(async () => {
  for (const e of open.splice(0)) await e.destroy()
})

async function editing(body: string): Promise<{ editor: Editor; view: EditorView }> {
  const root = document.createElement('div')
  document.body.append(root)
  const editor = await createDialectEditor({ root, body, before: quotePlugins })
  open.push(editor)
  await new Promise((r) => setTimeout(r, 0))
  return { editor, view: editor.ctx.get(editorViewCtx) }
}

// The position just inside the end of the first paragraph whose text starts with `text`.
function endOf(view: EditorView, text: string): { from: number; to: number } {
  let found: { from: number; to: number } | null = null
  view.state.doc.descendants((n, pos) => {
    if (!found && n.type.name === 'paragraph' && n.textContent.startsWith(text)) found = { from: pos + 1, to: pos + 1 + n.content.size }
  })
  if (!found) throw new Error(`no paragraph ${text}`)
  return found
}

function type(view: EditorView, text: string) {
  const { from, to } = view.state.selection
  view.dispatch(view.state.tr.insertText(text, from, to))
}

describe('quotes and guidance notes in the editor', () => {
  it('turns a note whose prompt is typed over into a paragraph', async () => {
    const { editor, view } = await editing('## Purpose\n\n> ✎ Describe why this procedure exists.\n\n## Scope\n')
    const note = endOf(view, '✎')
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, note.from, note.to)))
    type(view, 'Every order is checked')
    type(view, ' before it ships.')
    expect(markdownOf(editor)).toBe('## Purpose\n\nEvery order is checked before it ships.\n\n## Scope\n')
  })

  it('starts a paragraph after the last note, on Enter and below it', async () => {
    const { editor, view } = await editing('## Records\n\n> ✎ List the records kept.\n')
    // The body ends in a note, so an empty paragraph (written as nothing) follows it.
    expect(view.state.doc.lastChild?.type.name).toBe('paragraph')
    expect(markdownOf(editor)).toBe('## Records\n\n> ✎ List the records kept.\n')
    const note = endOf(view, '✎')
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, note.to)))
    expect(enterInQuote(view.state, view.dispatch)).toBe(true)
    type(view, 'Inspection reports')
    expect(markdownOf(editor)).toBe('## Records\n\n> ✎ List the records kept.\n\nInspection reports\n')
  })

  it('leaves a quote on Enter in an empty quote line, and the toolbar turns a quote into paragraphs', async () => {
    const { editor, view } = await editing('> First line\n')
    const line = endOf(view, 'First')
    view.dispatch(view.state.tr.insert(line.to + 1, view.state.schema.nodes.paragraph.create()))
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, line.to + 2)))
    expect(enterInQuote(view.state, view.dispatch)).toBe(true)
    type(view, 'Outside')
    expect(markdownOf(editor)).toBe('> First line\n\nOutside\n')

    const other = await editing('> One\n>\n> Two\n\nAfter\n')
    const two = endOf(other.view, 'Two')
    other.view.dispatch(other.view.state.tr.setSelection(TextSelection.create(other.view.state.doc, two.to)))
    expect(unquote(other.view.state, other.view.dispatch)).toBe(true)
    expect(markdownOf(other.editor)).toBe('One\n\nTwo\n\nAfter\n')
    expect(unquote(other.view.state, other.view.dispatch)).toBe(false)
  })
})
