// The tree of a 10,000-document company: from the repository's answer reaching the tree until its
// rows are painted, and the frames while it is scrolled, against a static page that holds every
// row of the same tree (the row the tree draws, copied for each document) scrolled the same way.
import { expect, it } from 'vitest'
import { createApp, h } from 'vue'
import { catalogue } from '../src/i18n'
import DocumentTree from '../src/components/reader/DocumentTree.vue'
import { createStores, storesKey } from '../src/lib/stores'
import type { DocumentSummary } from '../src/lib/types/repository'
import '../src/styles/theme.css'
import '../src/styles/layout.css'
import '../src/styles/reader.css'
import '../src/components/shared/controls.css'

const frame = () => new Promise<number>((done) => requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0)))
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]
const p95 = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length * 0.95)]

const words = ['supplier', 'audit', 'calibration', 'training', 'record', 'review', 'risk', 'process', 'control', 'customer', 'complaint', 'design']
function documents(n: number): DocumentSummary[] {
  const types = ['POL', 'PRO', 'WI', 'FRM', 'REC', 'MAN']
  return Array.from({ length: n }, (_, i) => {
    const type = types[i % types.length]
    const doc_id = `${type}-${String(i).padStart(5, '0')}`
    const title = Array.from({ length: 3 + (i % 4) }, (_, k) => words[(i * 7 + k * 3) % words.length]).join(' ')
    return {
      doc_id,
      doc_type: type,
      title,
      status: i % 10 === 0 ? 'retired' : 'released',
      version: '1.0',
      path: `/r/${doc_id}.md`,
      process: words[i % 5],
    }
  })
}

// Scrolls the pane down a step a frame; the time between frames, each.
async function scrolled(pane: HTMLElement, frames: number): Promise<number[]> {
  const times: number[] = []
  let last = await frame()
  for (let i = 0; i < frames; i++) {
    pane.scrollTop += 180
    const now = await frame()
    times.push(now - last)
    last = now
  }
  return times
}

function pane(): HTMLElement {
  const aside = document.createElement('aside')
  aside.className = 'pane pane-left'
  aside.style.cssText = 'height: 900px; width: 320px; overflow-y: auto; position: relative'
  document.body.append(aside)
  return aside
}

// Every row the tree stands in for with spacers, drawn: each windowed list gets copies of a row
// the tree drew, as many as its spacers hold (lists out of view hold nothing but spacers).
function staticCopy(tree: HTMLElement): HTMLElement {
  const drawn = [...tree.querySelectorAll<HTMLElement>('li.windowed-row')]
  const rowHeight = drawn[1].getBoundingClientRect().top - drawn[0].getBoundingClientRect().top
  const copy = tree.cloneNode(true) as HTMLElement
  const template = copy.querySelector<HTMLElement>('li.windowed-row')!
  for (const list of copy.querySelectorAll('ul')) {
    const spacers = [...list.querySelectorAll<HTMLElement>(':scope > li.windowed-spacer')]
    const missing = Math.round(spacers.reduce((sum, s) => sum + parseFloat(s.style.height), 0) / rowHeight)
    for (const s of spacers) s.remove()
    for (let i = 0; i < missing; i++) list.append(template.cloneNode(true))
  }
  return copy
}

it('shows and scrolls the tree of 10,000 documents', async () => {
  const docs = documents(10_000)
  const rounds = 5
  const shown: number[] = []
  const scroll = { tree: [] as number[], page: [] as number[] }
  let rows = 0
  let staticRows = 0
  for (let r = 0; r < rounds; r++) {
    // The tree is in the page before the company opens, as in the window; then the answer lands.
    const stores = createStores()
    stores.repository.takeView('/r', { documents: [], drafts: [], current_branch: 'main' })
    stores.homes.homeView.value = 'readiness'
    const list = stores.repository.documents
    const host = pane()
    const app = createApp({ render: () => h(DocumentTree) })
    app.provide(storesKey, stores)
    app.use(catalogue)
    app.mount(host)
    await frame()
    const t0 = performance.now()
    list.value = docs
    shown.push((await frame()) - t0)
    rows = host.querySelectorAll('.tree-item').length
    expect(rows).toBeGreaterThan(0)
    await frame()
    scroll.tree.push(...(await scrolled(host, 60)))

    // The static page: the same rows, all of them, scrolled the same way.
    const page = pane()
    const copy = staticCopy(host.firstElementChild as HTMLElement)
    app.unmount()
    host.remove()
    page.append(copy)
    staticRows = page.querySelectorAll('.tree-item').length
    await frame()
    scroll.page.push(...(await scrolled(page, 60)))
    page.remove()
  }
  const f = (v: number) => v.toFixed(1)
  console.log(
    `tree of ${docs.length} documents, ${rounds} rounds (ms)\n` +
      `shown after the answer   median ${f(median(shown))}   worst ${f(Math.max(...shown))}   (${rows} rows in the page)\n` +
      `scrolling, frame time    tree median ${f(median(scroll.tree))} p95 ${f(p95(scroll.tree))}   static page (${staticRows} rows) median ${f(median(scroll.page))} p95 ${f(p95(scroll.page))}   ratio ${f(median(scroll.tree) / median(scroll.page))} / ${f(p95(scroll.tree) / p95(scroll.page))}`,
  )
})
