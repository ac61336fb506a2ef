import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Editor } from '@milkdown/kit/core'
import { parserCtx, schemaCtx, serializerCtx } from '@milkdown/kit/core'
import type { Node, Schema } from '@milkdown/kit/prose/model'
import { readBlocks } from './blocks'
import { blockwiseSerializer, createDialectEditor } from './setup'
import { dialectFixtures } from './dialectFixtures'

let editor: Editor
let read: (markdown: string) => Node
let schema: Schema
let write: (doc: Node) => string
beforeAll(async () => {
  const root = document.createElement('div')
  document.body.append(root)
  editor = await createDialectEditor({ root, body: '' })
  read = editor.ctx.get(parserCtx)
  schema = editor.ctx.get(schemaCtx)
  write = editor.ctx.get(serializerCtx)
})
afterAll(async () => {
  await editor.destroy()
})

// Blocks as bodies hold them, plain ones and near misses of every rule the plain reading keeps.
const blocks = [
  '## Section 1',
  '# T',
  '### A _b_ c',
  '## C#',
  '## ends in #',
  '#nospace',
  '##  two spaces',
  '## 1. numbered',
  'Plain text.',
  'The _records_ of every **nonconformity**, *star* and __under__.',
  'snake_case word',
  'a*b*c',
  '_x_y',
  '** x**',
  'x _y _ z',
  '_a_b_',
  '**a** **b**',
  '_a_, _b_.',
  '***both***',
  '_**both**_',
  '(_paren_)',
  'x_',
  '*',
  'See https://example.com/x now',
  'www.example.com',
  'mail a@b.c',
  '1. not a paragraph',
  '2) neither',
  '(a) text',
  'Two spaces at the end  ',
  'Line one\nLine two',
  'Fish & chips',
  'Tab\there',
  'Name: value, 10:30.',
  'He said "hi" - ok?',
  'Ünïcödé text with _émphasis_ und **Stärke**',
  'a ~~strike~~',
  'a [link](x)',
  '[ref]\n\n[ref]: /url',
  'Note[^1].\n\n[^1]: The note.',
  '<div>\nhtml\n</div>',
  '<!-- c -->',
  '---',
  '***',
  'Text\n===',
  'Text\n---',
  '\u00a0nbsp',
  'a < b > c',
  'x \\* y',
  'code `x`',
  '| a | b |\n| --- | :-: |\n| 1 | 2 |',
  '|a|b|\n|-|-:|\n|x|y|',
  '| a |\n| - |\n|  |',
  '| a | b |\n| -- | -- |\n| x _y_ | **z** |',
  '| a |\n| --- |\nno pipe row',
  '| a | b |\n| --- | --- |\n| 1 | 2 | 3 |',
  '| a | b |\n| --- |\n| 1 | 2 |',
  '| a |\n| x |',
  '| # a | - b |\n| :--- | ---: |\n| 1. c | > d |',
  '| a | b |\n| --- | --- |',
  '- a\n- b',
  '* a\n* b',
  '- [ ] open\n- [x] done',
  '- a\n* b',
  '+ a',
  '- a\n  continued',
  '- a\n\n  para',
  '- # h',
  '- [ ]',
  '1. one\n2. two',
  '- a\n  - nested',
  '- a\nlazy',
  '-no space',
  '- _e_ and **s**',
  '```\ncode\n\n## not a heading\n```',
  '```mermaid\nflowchart LR\n  A --> B\n```',
  '~~~\nx\n~~~',
  '    indented',
  '```\nunclosed',
  '``` a`b',
  '  ```\n  x\n  ```',
  '> q',
  '> ✎ Replace this.',
  '> a\nlazy',
  '> - ```\n> x',
  '<pre>\n\nx\n</pre>',
]

function bodies(count: number, seed: number): string[] {
  let s = seed
  const next = (n: number) => {
    s = (s * 1103515245 + 12345) % 2147483648
    return s % n
  }
  const out: string[] = []
  for (let b = 0; b < count; b++) {
    const parts: string[] = []
    const n = 1 + next(8)
    for (let k = 0; k < n; k++) {
      parts.push(blocks[next(blocks.length)])
      parts.push(['\n\n', '\n\n', '\n\n', '\n\n\n', '\n', '\n  \n'][next(6)])
    }
    out.push(parts.join('') + (next(3) === 0 ? '' : '\n'))
  }
  return out
}

// Plain blocks with varied words: every rule of the writer's layout has a say in them.
function plainBodies(count: number, seed: number): string[] {
  let s = seed
  const next = (n: number) => {
    s = (s * 1103515245 + 12345) % 2147483648
    return s % n
  }
  const words = [
    'owner',
    'Ünïcödé',
    'Größe',
    '日本語',
    'a',
    '1.0',
    '2026-01-10',
    '10:30',
    'x-y',
    '(note)',
    '"q"',
    "it's",
    'a/b',
    'C#',
    '#1',
    '+',
    '-',
    '=',
    '1.',
    '2)',
    'e.g.',
    'a+b=c',
    '!',
    '?',
    '.',
    ';',
    'é',
    '—',
    '–',
    '…',
    's:/x',
    'no.',
    '3',
    '12)',
    '-x',
    '%',
    '$5',
    '{x}',
    'A',
    '#',
  ]
  const text = (n: number, marks: boolean): string => {
    const out: string[] = []
    for (let i = 0; i < n; i++) {
      const w = words[next(words.length)]
      const k = marks ? next(8) : 7
      if (/^[\p{L}\p{N}]/u.test(w) && /[\p{L}\p{N}]$/u.test(w) && k < 4) out.push(['_', '*', '**', '__'][k] + w + ['_', '*', '**', '__'][k])
      else out.push(w)
    }
    return out.join(' ')
  }
  const block = (): string => {
    switch (next(4)) {
      case 0:
        return '#'.repeat(1 + next(3)) + ' ' + text(1 + next(4), true)
      case 1:
        return text(1 + next(12), true)
      case 2:
        return Array.from({ length: 1 + next(3) }, () => (next(2) ? '- ' : '- [x] ') + text(1 + next(4), true)).join('\n')
      default: {
        const cols = 1 + next(4)
        const align = Array.from({ length: cols }, () => ['---', ':--', ':-:', '--:', '-'][next(5)])
        const row = () => '| ' + Array.from({ length: cols }, () => (next(6) ? text(next(3), true) : '')).join(' | ') + ' |'
        return [row(), '| ' + align.join(' | ') + ' |', ...Array.from({ length: 1 + next(3) }, row)].join('\n')
      }
    }
  }
  return Array.from({ length: count }, () => Array.from({ length: 1 + next(6) }, block).join('\n\n') + '\n')
}

// The document read block by block is the reader's, and the texts known for its blocks are the
// writer's.
const same = (body: string) => {
  const direct = readBlocks(body, schema, read)
  if (!direct) return null
  expect(direct.doc.toJSON(), JSON.stringify(body)).toEqual(read(body).toJSON())
  const blockwise = blockwiseSerializer(write)
  blockwise.know(direct.written)
  expect(blockwise(direct.doc), JSON.stringify(body)).toBe(write(direct.doc))
  return direct
}

describe('reading plain blocks', () => {
  it('builds the document the reader builds and knows the text the writer writes', () => {
    for (const body of [...blocks, ...dialectFixtures.map(([, b]) => b), ...bodies(300, 7), ...plainBodies(200, 7)]) same(body)
  }, 60_000)

  it('reads a body of plain blocks without the reader and knows all of its text', () => {
    const body =
      '## Scope 1.0\n\nThe _owner_ checks **every** record.\n\n| Step | Owner | Due |\n| --- | :-: | -: |\n| 1.0 check | Quality manager | 2026-01-10 |\n\n- first\n- [x] second\n\n# End\n'
    const direct = readBlocks(body, schema, () => {
      throw new Error('the reader was asked')
    })
    expect(direct?.doc.toJSON()).toEqual(read(body).toJSON())
    expect(direct?.written.size).toBe(direct?.doc.childCount)
    same(body)
  })

  it('keeps what the line scan cannot judge to the reader', () => {
    for (const body of ['- a\n\n  ```\n  x\n\n  ```\n\n## b\n', 'a\r\n\r\nb\r\n', '> <!--\n\n## b\n\n-->\n']) {
      expect(readBlocks(body, schema, read)).toBeNull()
    }
  })
})
