import { describe, expect, it } from 'vitest'
import { inlineSpans, reviewRows, type Row } from './reviewRows'
import type { DiffLine } from '../types/review'

const del = (text: string): DiffLine => ({ kind: 'del', text })
const add = (text: string): DiffLine => ({ kind: 'add', text })
const ctx = (text: string): DiffLine => ({ kind: 'context', text })
// What the pane shows: a link's target only where it changed.
const shown = (spans: Row['spans']) => spans.filter((s) => !s.target || s.op)
const plain = (r: Row) =>
  r.cells
    ? r.cells.map((c) =>
        shown(c)
          .map((s) => s.text)
          .join(''),
      )
    : shown(r.spans)
        .map((s) => s.text)
        .join('')
const marked = (r: Row, op: 'add' | 'del') =>
  (r.cells ?? [r.spans])
    .flat()
    .filter((s) => s.op === op)
    .map((s) => s.text)

describe('review rows', () => {
  it('counts a re-padded table row as unchanged and shows the one changed cell', () => {
    const released = ['| Step | Owner |', '|------|-------|', '| Plan | Anna |', '| Do | Ben |', '| Check | Cleo |']
    const draft = [
      '| Step  | Owner       |',
      '|-------|-------------|',
      '| Plan  | Anna        |',
      '| Do    | Ben Berger  |',
      '| Check | Cleo        |',
    ]
    const rows = reviewRows([ctx('## Steps'), ctx(''), ...released.map(del), ...draft.map(add), ctx('')])
    expect(rows.map((r) => r.kind)).toEqual(['context', 'context', 'context', 'context', 'change', 'context', 'context'])
    const changed = rows.find((r) => r.kind === 'change')!
    expect(plain(changed)).toEqual(['Do', 'Ben Berger'])
    expect(marked(changed, 'add')).toEqual([' Berger'])
    expect(marked(changed, 'del')).toEqual([])
    // The divider is left out; the row above it reads as the header.
    expect(rows.filter((r) => r.block === 'table').map((r) => [plain(r), !!r.header])).toEqual([
      [['Step', 'Owner'], true],
      [['Plan', 'Anna'], false],
      [['Do', 'Ben Berger'], false],
      [['Check', 'Cleo'], false],
    ])
  })

  it('pairs a changed line with its new form and marks the words; unrelated lines stay removed and added', () => {
    const rows = reviewRows([
      del('Suppliers are evaluated every year.'),
      del('Old closing remark.'),
      add('A new opening line about audits.'),
      add('Suppliers are evaluated every two years.'),
    ])
    expect(rows.map((r) => r.kind)).toEqual(['add', 'change', 'del'])
    expect(plain(rows[1])).toBe('Suppliers are evaluated every yeartwo years.')
    expect([marked(rows[1], 'del'), marked(rows[1], 'add')]).toEqual([['year'], ['two years']])
    expect(plain(rows[2])).toBe('Old closing remark.')
    // A task ticked off is a change of its mark alone.
    const [ticked] = reviewRows([del('- [ ] Record the result'), add('- [x] Record the result')])
    expect([ticked.kind, ticked.bulletWas, ticked.bullet, marked(ticked, 'add')]).toEqual(['change', '☐', '☑', []])
  })

  it.each([
    ['## Scope of the *procedure*', { block: 'h', level: 2 }, 'Scope of the procedure'],
    ['> ✎ Describe who approves.', { block: 'quote' }, '✎ Describe who approves.'],
    ['- [ ] **Train** the [new staff](PRO-002.md)', { block: 'item', bullet: '☐' }, 'Train the new staff'],
    ['3. Check `gauge-7` readings', { block: 'item', bullet: '3.' }, 'Check gauge-7 readings'],
    ['![Floor plan](assets/ab.png)', { block: 'p' }, 'Floor plan'],
    ['---', { block: 'rule' }, ''],
    ['2*3 and snake_case stay', { block: 'p' }, '2*3 and snake_case stay'],
  ])('shows %j without its marks', (line, shape, text) => {
    const [row] = reviewRows([add(line)])
    expect(row).toMatchObject({ kind: 'add', ...shape })
    expect(plain(row)).toBe(text)
  })

  it.each([
    ['# Scope #', { block: 'h', level: 1 }, 'Scope'],
    ['###   a   ###   ', { block: 'h', level: 3 }, 'a'],
    ['# #', { block: 'h', level: 1 }, ''],
    ['#a', { block: 'p' }, '#a'],
    ['####### seven', { block: 'p' }, '####### seven'],
    ['# a#', { block: 'h', level: 1 }, 'a#'],
    ['* * *', { block: 'rule' }, ''],
    ['- -', { block: 'item', bullet: '•' }, '-'],
    ['1234567890. x', { block: 'p' }, '1234567890. x'],
    ['12) x', { block: 'item', bullet: '12)' }, 'x'],
    ['-\u2028x', { block: 'item', bullet: '•' }, 'x'],
    ['[a] (b) [c](d', { block: 'p' }, '[a] (b) [c](d'],
    ['&#53;0 &amp; &copy; &bogus; &#x41; `&amp;`', { block: 'p' }, '50 & © &bogus; A &amp;'],
  ])('reads %j by hand', (line, shape, text) => {
    const [row] = reviewRows([add(line)])
    expect(row).toMatchObject({ kind: 'add', ...shape })
    expect(plain(row)).toBe(text)
  })

  it('shows a line over the cap as it stands and reads long lines of marks whole', () => {
    for (const line of ['['.repeat(100_000), '# a' + ' '.repeat(100_000) + 'b', '*_'.repeat(60_000)]) {
      const [row] = reviewRows([ctx(line)])
      expect([row.block, row.spans]).toEqual(['p', [{ text: line }]])
    }
    const long = '['.repeat(100_000)
    const [changed] = reviewRows([del(long), add(long + 'x')])
    expect([changed.kind, changed.spans]).toEqual([
      'change',
      [
        { text: long, op: 'del' },
        { text: long + 'x', op: 'add' },
      ],
    ])
    const brackets = '[!['.repeat(3000)
    expect(plain(reviewRows([add(brackets)])[0])).toBe(brackets)
    const heading = '# a' + ' '.repeat(9000) + 'b'
    expect(plain(reviewRows([add(heading)])[0])).toBe('a' + ' '.repeat(9000) + 'b')
  })

  it('marks a changed link target and image source, showing the old beside the new', () => {
    const [link] = reviewRows([del('See the [form](FRM-001) now.'), add('See the [form](https://x.example/f) now.')])
    expect([link.kind, marked(link, 'del'), marked(link, 'add')]).toEqual(['change', ['FRM-001'], ['https://x.example/f']])
    expect(plain(link)).toBe('See the formFRM-001https://x.example/f now.')
    const [image] = reviewRows([del('![Plan](assets/a.png)'), add('![Plan](assets/b.png)')])
    expect([image.kind, marked(image, 'del'), marked(image, 'add')]).toEqual(['change', ['assets/a.png'], ['assets/b.png']])
    const [same] = reviewRows([del('See the [form](FRM-001) now!'), add('See the [form](FRM-001) now.')])
    expect(plain(same)).toBe('See the form now!.')
  })

  it('keeps emphasis as formatting and reads lines inside a code fence as code', () => {
    expect(inlineSpans('a **bold** and _em_ word')).toEqual([
      { text: 'a ' },
      { text: 'bold', strong: true },
      { text: ' and ' },
      { text: 'em', em: true },
      { text: ' word' },
    ])
    const rows = reviewRows([ctx('```mermaid'), add('# not a heading'), ctx('```'), add('# Heading')])
    expect(rows.map((r) => [r.kind, r.block, plain(r)])).toEqual([
      ['context', 'code', 'mermaid'],
      ['add', 'code', '# not a heading'],
      ['context', 'code', ''],
      ['add', 'h', 'Heading'],
    ])
  })
})
