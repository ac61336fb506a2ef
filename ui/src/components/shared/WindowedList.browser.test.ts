import { afterEach, describe, expect, it, vi } from 'vitest'
import { userEvent } from '@vitest/browser/context'
import { mount, type VueWrapper } from '@vue/test-utils'
import DocumentTree from '../reader/DocumentTree.vue'
import { makeStores, withStores } from './storesFixture'
import type { Stores } from '../../lib/stores'

// A company of ten thousand released procedures in a pane of the tree's real height.
const documents = Array.from({ length: 10000 }, (_, i) => {
  const id = `PRO-${String(i + 1).padStart(5, '0')}`
  return { doc_id: id, doc_type: 'PRO', title: `Procedure ${i + 1}`, status: 'released', path: `/r/${id}.md` }
})

let wrapper: VueWrapper | null = null
let stores: Stores
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  localStorage.clear()
})

function tree() {
  const pane = document.createElement('aside')
  pane.style.cssText = 'height: 400px; width: 220px; overflow-y: auto; position: relative'
  document.body.appendChild(pane)
  stores = makeStores({ documents })
  wrapper = mount(DocumentTree, {
    attachTo: pane,
    global: withStores(stores),
  })
  return pane
}

const frames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))
const rows = (pane: HTMLElement) => [...pane.querySelectorAll<HTMLElement>('.tree-item')]
const ids = (pane: HTMLElement) => rows(pane).map((r) => r.querySelector('.item-id')!.textContent)

describe('a long tree in its pane', () => {
  it('puts only the rows near the view into the page and follows the scrolling', async () => {
    const pane = tree()
    await frames()
    expect(rows(pane).length).toBeGreaterThan(10)
    expect(rows(pane).length).toBeLessThan(80)
    expect(ids(pane)[0]).toBe('PRO-00001')
    // The spacers give the pane the whole list's height, so the scroll bar tells the truth.
    expect(pane.scrollHeight).toBeGreaterThan(10000 * 15)

    pane.scrollTop = pane.scrollHeight
    await frames()
    await frames()
    expect(ids(pane)).toContain('PRO-10000')
    expect(ids(pane)).not.toContain('PRO-00001')
    const last = rows(pane).at(-1)!
    expect(last.getAttribute('aria-label')).toBe('PRO-10000 Procedure 10000, released')
    const box = last.getBoundingClientRect()
    expect(box.bottom).toBeLessThanOrEqual(pane.getBoundingClientRect().bottom + 1)
    expect(box.top).toBeGreaterThan(pane.getBoundingClientRect().top)
  })

  // The tree is one Tab stop; the arrow keys walk its rows, also beyond those first in the page.
  it('lets the arrow keys walk past the rows first shown', async () => {
    const pane = tree()
    await frames()
    const first = rows(pane)[0]
    first.focus()
    const shown = rows(pane).length
    for (let i = 0; i < shown + 20; i++) {
      await userEvent.keyboard('{ArrowDown}')
      await frames()
    }
    const focused = document.activeElement as HTMLElement
    expect(focused.classList.contains('tree-item')).toBe(true)
    expect(focused.querySelector('.item-id')!.textContent).toBe(`PRO-${String(shown + 21).padStart(5, '0')}`)
    const selected = vi.spyOn(stores.workspace, 'selectFromTree').mockResolvedValue()
    await userEvent.click(focused)
    await vi.waitFor(() => expect(selected.mock.calls).toEqual([[`/r/PRO-${String(shown + 21).padStart(5, '0')}.md`]]))
  })

  // Scrolled far from the row that holds the Tab stop, the group has that row out of the page.
  it('is reached by Tab when its focus row has scrolled out of the page, and the arrows go on from that row', async () => {
    const outside = document.createElement('button')
    outside.textContent = 'before the tree'
    document.body.appendChild(outside)
    const pane = tree()
    const later = document.createElement('button')
    later.textContent = 'after the tree'
    document.body.appendChild(later)
    await frames()
    rows(pane)[2].focus()
    outside.focus()
    pane.scrollTop = pane.scrollHeight / 2
    await frames()
    await frames()
    expect(ids(pane)).not.toContain('PRO-00003')

    await userEvent.keyboard('{Tab}')
    const focusedRow = () => (document.activeElement as HTMLElement | null)?.dataset.treeKey ?? document.activeElement?.tagName
    await expect.poll(focusedRow).toBe('doc:/r/PRO-00003.md')
    await userEvent.keyboard('{ArrowDown}')
    await expect.poll(focusedRow).toBe('doc:/r/PRO-00004.md')
    // Once the row is back, the tree is again that one row's Tab stop.
    await userEvent.keyboard('{Tab}')
    expect(document.activeElement).toBe(later)
    await userEvent.keyboard('{Shift>}{Tab}{/Shift}')
    await expect.poll(focusedRow).toBe('doc:/r/PRO-00004.md')
  })
})
