import { afterEach, describe, expect, it } from 'vitest'
import type { Editor } from '@milkdown/kit/core'
import { editorViewCtx } from '@milkdown/kit/core'
import { createDialectEditor, markdownOf } from './setup'
import { dialectFixtures } from './dialectFixtures'

const open: Editor[] = []
afterEach(async () => {
  for (const e of open.splice(0)) await e.destroy()
})

async function stored(body: string): Promise<string> {
  const root = document.createElement('div')
  document.body.append(root)
  const editor = await createDialectEditor({ root, body })
  open.push(editor)
  return markdownOf(editor)
}


describe('stored body dialect', () => {
  it.each(dialectFixtures)('%s', async (_name, body, expected) => {
    const once = await stored(body)
    expect(once).toBe(expected)
    expect(await stored(once)).toBe(once)
  })

  it('writes nothing for an emptied paragraph', async () => {
    const root = document.createElement('div')
    document.body.append(root)
    const editor = await createDialectEditor({ root, body: 'first\n\nsecond\n' })
    open.push(editor)
    const view = editor.ctx.get(editorViewCtx)
    const { schema } = view.state
    const afterFirst = view.state.doc.firstChild!.nodeSize
    view.dispatch(view.state.tr.insert(afterFirst, schema.nodes.paragraph.create()))
    expect(view.state.doc.childCount).toBe(3)
    const md = markdownOf(editor)
    expect(md).not.toContain('<br')
    expect(md).toBe('first\n\nsecond\n')
  })

  it('writes an emptied quote or list item as the empty container, and an emptied body as nothing', async () => {
    const root = document.createElement('div')
    document.body.append(root)
    const editor = await createDialectEditor({ root, body: '> q\n\n- i\n\nlast\n' })
    open.push(editor)
    const view = editor.ctx.get(editorViewCtx)
    const emptyText = (name: string) => {
      let at = -1
      view.state.doc.descendants((n, pos) => {
        if (at < 0 && n.type.name === 'paragraph' && n.textContent === name) at = pos
      })
      view.dispatch(view.state.tr.delete(at + 1, at + 1 + name.length))
    }
    emptyText('q')
    emptyText('i')
    expect(markdownOf(editor)).toBe('>\n\n-\n\nlast\n')
    view.dispatch(view.state.tr.replaceWith(0, view.state.doc.content.size, view.state.schema.nodes.paragraph.create()))
    expect(markdownOf(editor)).toBe('')
  })
})
