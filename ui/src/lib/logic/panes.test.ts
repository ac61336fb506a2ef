import { describe, expect, it } from 'vitest'
import { folded, initialPanes, loadPanes, savePanes } from './panes'

const store = (text: string | null) => ({ getItem: () => text })

describe('pane layout kept between sessions', () => {
  it('comes back as it was saved', () => {
    let kept: string | null = null
    const panes = initialPanes()
    panes.tree = { width: 300, collapsed: true }
    savePanes({ setItem: (_k: string, v: string) => (kept = v) }, panes)
    expect(loadPanes(store(kept))).toEqual(panes)
  })

  it.each([
    ['nothing stored', null, initialPanes()],
    ['not JSON', '{tree', initialPanes()],
    ['a list', '[1,2]', initialPanes()],
    [
      'widths beyond the limits, a wrong kind, one side missing',
      '{"tree":{"width":5000,"collapsed":"yes"},"controls":{"width":12}}',
      { tree: { width: 480, collapsed: null }, controls: { width: 200, collapsed: null } },
    ],
    ['a width that is no number', '{"tree":{"width":"wide","collapsed":true}}', { ...initialPanes(), tree: { width: null, collapsed: true } }],
  ])('falls back side by side with %s', (_name, text, expected) => {
    expect(loadPanes(store(text))).toEqual(expected)
  })

  it.each([
    ['the tree while writing in a narrow window', 'tree', null, 720, 'writing', true],
    ['the controls beside a home screen in a narrow window', 'controls', null, 720, 'home', true],
    ['the controls while writing in a narrow window', 'controls', null, 720, 'writing', false],
    ['the tree beside a home screen in a narrow window', 'tree', null, 720, 'home', false],
    ['nothing while reading in a narrow window', 'tree', null, 720, 'reading', false],
    ['nothing unchosen in a wide window', 'tree', null, 1440, 'writing', false],
    ['a tree the person unfolded while writing in a narrow window', 'tree', false, 720, 'writing', false],
    ['a controls pane the person folded in a wide window', 'controls', true, 1440, 'reading', true],
  ] as const)('folds %s as expected', (_name, side, chosen, width, middle, expected) => {
    const panes = initialPanes()
    panes[side].collapsed = chosen
    expect(folded(panes, side, width, middle)).toBe(expected)
  })

  it('a store that refuses writing forgets the layout quietly', () => {
    expect(() =>
      savePanes(
        {
          setItem: () => {
            throw new Error('quota')
          },
        },
        initialPanes(),
      ),
    ).not.toThrow()
  })
})
