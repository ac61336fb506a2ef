import { afterEach, describe, expect, it } from 'vitest'
import type { Editor } from '@milkdown/kit/core'
import { editorViewCtx } from '@milkdown/kit/core'
import { createDialectEditor, markdownOf } from './setup'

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

// Each row: what a body may hold, and the one form it is stored in.
const fixtures: [string, string, string][] = [
  ['star bullets and emphasis markers', '* a\n* b\n\n*em*, __strong__ and *__both__*\n', '- a\n- b\n\n_em_, **strong** and _**both**_\n'],
  ['ordered delimiter', '1) one\n2) two\n', '1. one\n2. two\n'],
  ['numbers count up from the first', '3. c\n3. d\n', '3. c\n4. d\n'],
  ['thematic break', 'a\n\n***\n\nb\n', 'a\n\n---\n\nb\n'],
  ['indented code becomes fenced', 'text\n\n    code line\n', 'text\n\n```\ncode line\n```\n'],
  ['fence longer than the backticks inside', '```\na ```` b\n```\n', '`````\na ```` b\n`````\n'],
  ['bare address becomes an inline link', 'see https://example.com/x now\n', 'see [https://example.com/x](https://example.com/x) now\n'],
  ['autolink becomes an inline link', 'mail <https://example.com>\n', 'mail [https://example.com](https://example.com)\n'],
  ['a list right after a list', '- a\n\n* b\n', '- a\n\n* b\n'],
  ['table cells padded and aligned', '|a|b|c|\n|:-|:-:|-:|\n|long cell|x|y|\n', '| a         |  b  |  c |\n| :-------- | :-: | -: |\n| long cell |  x  |  y |\n'],
  ['task items', '* [ ] open\n* [x] done\n', '- [ ] open\n- [x] done\n'],
  ['strikethrough', 'was ~~gone~~ here\n', 'was ~~gone~~ here\n'],
  ['footnote', 'Text[^1].\n\n[^1]: The note.\n', 'Text[^1].\n\n[^1]: The note.\n'],
  ['diagram fence kept', '```mermaid\nflowchart LR\n  A --> B\n```\n', '```mermaid\nflowchart LR\n  A --> B\n```\n'],
  ['capitalised info string stays plain code', '```Mermaid\nflowchart LR\n```\n', '```Mermaid\nflowchart LR\n```\n'],
  ['image width and caption kept', '![Chart](assets/0a1b.png#w=50 "Quarterly figures")\n', '![Chart](assets/0a1b.png#w=50 "Quarterly figures")\n'],
  ['guidance prompt kept', '> ✎ Replace this with your scope.\n\n## Scope\n', '> ✎ Replace this with your scope.\n\n## Scope\n'],
  ['headings and nested list indent', '# T\n\n- a\n  continued\n  - b\n', '# T\n\n- a\n  continued\n  - b\n'],
]

describe('stored body dialect', () => {
  it.each(fixtures)('%s', async (_name, body, expected) => {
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
})
