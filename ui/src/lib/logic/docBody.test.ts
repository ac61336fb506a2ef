import { describe, expect, it, vi } from 'vitest'

vi.mock('../platform', () => ({ localFileUrl: (p: string) => `file:${p}`, openExternal: vi.fn() }))
import { drawingSource, handleBodyClick, scrubDrawing } from './docBody'

describe('drawings keep the document out of our class names', () => {
  it.each([
    ['classDef settings-overlay fill:#f00', 'classDef dc-settings-overlay fill:#f00'],
    ['  classDef a,b stroke:#000', '  classDef dc-a,dc-b stroke:#000'],
    ['classDef default fill:#fff', 'classDef default fill:#fff'],
    ['class n1,n2 settings-overlay', 'class n1,n2 dc-settings-overlay'],
    ['class n1 verify--ok;', 'class n1 dc-verify--ok;'],
    ['class Animal {', 'class Animal {'],
    ['cssClass "n1" overlay', 'cssClass "n1" dc-overlay'],
    ['A[x]:::settings-overlay --> B:::a', 'A[x]:::dc-settings-overlay --> B:::dc-a'],
    ['A --> B', 'A --> B'],
  ])('%s', (line, want) => {
    expect(drawingSource(`graph TD\n${line}`)).toBe(`graph TD\n${want}`)
  })

  it('strips class, id and style from the markup inside labels, keeping the drawing’s own', () => {
    const host = document.createElement('div')
    host.innerHTML =
      '<svg><g class="node"><foreignObject><div style="display: table-cell"><span class="nodeLabel">' +
      '<span class="settings-overlay" id="app" style="position:fixed;inset:0">x</span></span></div></foreignObject></g></svg>'
    scrubDrawing(host)
    const inner = host.querySelector('span.nodeLabel > span')!
    expect([inner.getAttribute('class'), inner.id, inner.getAttribute('style')]).toEqual([null, '', null])
    expect(host.querySelector('g')!.getAttribute('class')).toBe('node')
    expect(host.querySelector('span.nodeLabel')).not.toBeNull()
  })
})

describe('a link in a drawing is a body link', () => {
  it.each([
    ['href', 'POL-002', 'POL-002'],
    ['xlink', 'POL-003', 'POL-003'],
    ['href', '/index.html?x', null],
  ])('%s %s', (attr, target, opened) => {
    const container = document.createElement('div')
    container.innerHTML = '<div class="diagram"><svg><a><text>go</text></a></svg></div>'
    const a = container.querySelector('a')!
    if (attr === 'xlink') a.setAttributeNS('http://www.w3.org/1999/xlink', 'xlink:href', target)
    else a.setAttribute('href', target)
    document.body.append(container)
    const openDocument = vi.fn()
    const event = new MouseEvent('click', { bubbles: true, cancelable: true })
    container.addEventListener('click', (e) => handleBodyClick(e, container, { openDocument, openAsset: vi.fn() }))
    container.querySelector('text')!.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
    expect(openDocument.mock.calls).toEqual(opened ? [[opened]] : [])
    container.remove()
  })
})
