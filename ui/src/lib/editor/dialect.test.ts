import { afterEach, describe, expect, it } from 'vitest'
import type { Editor } from '@milkdown/kit/core'
import { editorViewCtx, serializerCtx } from '@milkdown/kit/core'
import { DOMSerializer, type DOMOutputSpec, type Node } from '@milkdown/kit/prose/model'
import { blockwiseSerializer, createDialectEditor, markdownOf } from './setup'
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

  // The text put together block by block is the text the writer gives for the whole body, also
  // where neighbours affect each other and after edits that keep most blocks as they were.
  it('writes block by block exactly what the whole body writes', async () => {
    const root = document.createElement('div')
    document.body.append(root)
    const bodies = [
      ...dialectFixtures.map(([, body]) => body),
      '- a\n- b\n\n* c\n\n1. d\n\n2) e\n\ntext\n\n- f\n',
      '| a | b |\n| - | - |\n| 1 | 2 |\n\n<div>\nraw\n</div>\n\n```\ncode\n```\n\n---\n\n> q\n',
      '## Scope\n\nThe _owner_ checks *every* __record__.\n\n| a | b |\n| :- | -: |\n| 1.0 x | 2 |\n\n- x\n- [ ] y\n\n1. z\n',
      '',
    ]
    for (const body of bodies) {
      const editor = await createDialectEditor({ root, body })
      open.push(editor)
      const whole = editor.ctx.get(serializerCtx)
      const view = editor.ctx.get(editorViewCtx)
      expect(markdownOf(editor), body).toBe(whole(view.state.doc))
    }

    const editor = await createDialectEditor({ root, body: '- one\n\nbetween\n\n- two\n\nend\n' })
    open.push(editor)
    const whole = editor.ctx.get(serializerCtx)
    const view = editor.ctx.get(editorViewCtx)
    const pieced = blockwiseSerializer(whole)
    expect(pieced(view.state.doc)).toBe(whole(view.state.doc))
    const second = view.state.doc.child(0).nodeSize
    const para = view.state.doc.child(1)
    // Emptying the paragraph between the lists lets them meet; removing it makes them neighbours.
    view.dispatch(view.state.tr.delete(second + 1, second + 1 + para.content.size))
    expect(pieced(view.state.doc)).toBe(whole(view.state.doc))
    view.dispatch(view.state.tr.delete(second, second + view.state.doc.child(1).nodeSize))
    expect(pieced(view.state.doc)).toBe(whole(view.state.doc))
    expect(pieced(view.state.doc)).toContain('* two')
    view.dispatch(view.state.tr.insertText('!', view.state.doc.content.size - 2))
    expect(pieced(view.state.doc)).toBe(whole(view.state.doc))
    expect(markdownOf(editor)).toBe(whole(view.state.doc))
  })
})

// Each text after an edit is put together from the last one and the pieces the edit touched;
// it is the whole body's text after every edit of a long run of them.
it('writes after every edit what the whole body writes', async () => {
  const root = document.createElement('div')
  document.body.append(root)
  const body =
    '- a\n\nfirst[^1] and[^2]\n\n- b\n\n## h\n\n| a | b |\n| - | - |\n| 1 | 2 |\n\n1. c\n\n2) d\n\n> q\n\n```\ncode\n```\n\n<div>x</div>\n\n- [ ] task\n\n***\n\n[^1]: One.\n\n[^2]: Two.\n\nlast\n'
  const editor = await createDialectEditor({ root, body })
  open.push(editor)
  const whole = editor.ctx.get(serializerCtx)
  const view = editor.ctx.get(editorViewCtx)
  let seed = 11
  const next = (n: number) => {
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed % n
  }
  const { schema } = view.state
  for (let step = 0; step < 300; step++) {
    const { doc } = view.state
    const k = next(doc.childCount)
    let at = 0
    for (let i = 0; i < k; i++) at += doc.child(i).nodeSize
    const child = doc.child(k)
    const tr = view.state.tr
    const kind = next(6)
    if (kind === 0 && doc.childCount > 2) tr.delete(at, at + child.nodeSize)
    else if (kind === 1) tr.insert(at, schema.nodes.paragraph.create())
    else if (kind === 2)
      tr.insert(at, schema.nodes.bullet_list.create(null, schema.nodes.list_item.create(null, schema.nodes.paragraph.create(null, schema.text('i')))))
    else if (kind === 3 && child.isTextblock && child.content.size > 0) tr.delete(at + 1, at + 1 + child.content.size)
    else if (kind === 4) tr.insert(at, schema.nodes.paragraph.create(null, schema.text(`p${step}`)))
    else {
      let pos = -1
      child.descendants((n, p) => {
        if (pos < 0 && n.isTextblock) pos = at + 1 + p + 1
      })
      if (pos >= 0) tr.insertText('x', pos)
    }
    if (!tr.docChanged) continue
    view.dispatch(tr)
    expect(markdownOf(editor), `step ${step}`).toBe(whole(view.state.doc))
  }
}, 60_000)

describe('ordered list labels', () => {
  // A change renumbers the list it touches, items after it included; other lists keep theirs.
  it('follow an item inserted into a list', async () => {
    const root = document.createElement('div')
    document.body.append(root)
    const editor = await createDialectEditor({ root, body: '3. a\n4. b\n5. c\n\ntext\n\n1. x\n2. y\n' })
    open.push(editor)
    const view = editor.ctx.get(editorViewCtx)
    const { schema } = view.state
    const list = view.state.doc.child(0)
    const item = schema.nodes.list_item.create({ label: '9.', listType: 'ordered' }, schema.nodes.paragraph.create(null, schema.text('new')))
    view.dispatch(view.state.tr.insert(1 + list.child(0).nodeSize, item))
    const labels = (n: number) => {
      const out: string[] = []
      view.state.doc.child(n).forEach((c) => out.push(c.attrs.label))
      return out
    }
    expect(labels(0)).toEqual(['3.', '4.', '5.', '6.'])
    expect(labels(2)).toEqual(['1.', '2.'])
    expect(markdownOf(editor)).toBe('3. a\n4. new\n5. b\n6. c\n\ntext\n\n1. x\n2. y\n')
  })
})

// Cells, rows and paragraphs are drawn as copies of the first element drawn for the same
// attributes: each is the element toDOM itself draws.
it('draws copied elements exactly as toDOM draws them', async () => {
  const root = document.createElement('div')
  document.body.append(root)
  const body = '| a | b | c | d |\n| :- | :-: | -: | - |\n| 1 | 2 | 3 | 4 |\n| 5 | _6_ | 7 | 8 |\n\npara _e_\n\n- item\n'
  const editor = await createDialectEditor({ root, body })
  open.push(editor)
  const { doc } = editor.ctx.get(editorViewCtx).state
  let copied = 0
  doc.descendants((node) => {
    const toDOM = node.type.spec.toDOM as ((n: Node) => DOMOutputSpec) & { drawnFresh?: (n: Node) => DOMOutputSpec }
    if (!toDOM?.drawnFresh) return
    copied++
    const shown = DOMSerializer.renderSpec(document, toDOM(node)).dom as Element
    const drawn = DOMSerializer.renderSpec(document, toDOM.drawnFresh(node)).dom as Element
    expect(shown.outerHTML).toBe(drawn.outerHTML)
    expect(shown).not.toBe(drawn)
  })
  expect(copied).toBeGreaterThan(20)
})
