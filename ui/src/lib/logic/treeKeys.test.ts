import { describe, expect, it } from 'vitest'
import { treeKeyMove, typeAhead, type TreeRow } from './treeKeys'

const rows: TreeRow[] = [
  { key: 'home', level: 1, parent: null, label: 'Handbook' },
  { key: 'sec', level: 1, parent: null, toggle: 'released', open: true, label: 'Released' },
  { key: 'grp', level: 2, parent: 'sec', toggle: 'rel:POL', open: true, label: 'Policies' },
  { key: 'a', level: 3, parent: 'grp', label: 'Quality policy', id: 'POL-001' },
  { key: 'b', level: 3, parent: 'grp', label: 'Privacy policy', id: 'POL-002' },
  { key: 'closed', level: 2, parent: 'sec', toggle: 'rel:PRO', open: false, label: 'Procedures' },
]

describe('tree keys', () => {
  it.each([
    ['down moves to the next row', 'home', 'ArrowDown', { focus: 'sec' }],
    ['down on the last row stays', 'closed', 'ArrowDown', null],
    ['up moves to the row before', 'a', 'ArrowUp', { focus: 'grp' }],
    ['Home goes to the first row', 'b', 'Home', { focus: 'home' }],
    ['End goes to the last row', 'home', 'End', { focus: 'closed' }],
    ['right opens a closed group', 'closed', 'ArrowRight', { toggle: 'rel:PRO' }],
    ['right on an open group enters it', 'grp', 'ArrowRight', { focus: 'a' }],
    ['right on a document does nothing', 'a', 'ArrowRight', null],
    ['left closes an open group', 'grp', 'ArrowLeft', { toggle: 'rel:POL' }],
    ['left on a document goes to its group', 'b', 'ArrowLeft', { focus: 'grp' }],
    ['left on a closed group goes to its section', 'closed', 'ArrowLeft', { focus: 'sec' }],
    ['other keys do nothing', 'a', 'x', null],
  ])('%s', (_name, at, key, want) => {
    expect(treeKeyMove(rows, at, key)).toEqual(want)
  })

  it.each([
    ['a letter finds the next title beginning with it, wrapping', 'b', 'q', 'a'],
    ['a letter moves on from a row that already matches', 'b', 'p', 'closed'],
    ['several letters stay on the row they match', 'b', 'pri', 'b'],
    ['an id matches too', 'home', 'pol-002', 'b'],
    ['nothing that matches leaves the focus', 'a', 'zz', null],
  ])('type-ahead: %s', (_name, at, typed, want) => {
    expect(typeAhead(rows, at, typed)).toBe(want)
  })
})
