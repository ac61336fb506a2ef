import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { catalogue } from '../../i18n'
import DocumentTree from './DocumentTree.vue'
import { docOf, makeStores, withStores } from '../shared/storesFixture'
import type { DocumentSummary, DraftSummary } from '../../lib/types/repository'

const doc = (doc_id: string, extra: Record<string, unknown> = {}) => ({
  doc_id,
  doc_type: doc_id.split('-')[0],
  title: `Title ${doc_id}`,
  status: 'released',
  path: `/r/${doc_id}.md`,
  ...extra,
})

const base = {
  documents: [
    doc('POL-001'),
    doc('POL-002', { supersedes: 'POL-001 v1.0' }),
    doc('PRO-001', { status: 'retired' }),
    doc('XX-001', { doc_type: 'XX' }),
  ] as DocumentSummary[],
  drafts: [
    { doc_id: 'PRO-009', title: 'Local draft', branch: 'wip/PRO-009', remote: false, author: 'Me' },
    { doc_id: 'SPEC-003', title: 'Remote draft', branch: 'wip/SPEC-003', remote: true, author: 'Grace Hopper' },
  ] as DraftSummary[],
}

// The stores of a company with the base's documents and drafts, POL-002 picked in the tree and
// the colleague's draft SPEC-003 open; what the tree asks of them is recorded, not run.
function inView(over: { documents?: DocumentSummary[]; drafts?: DraftSummary[]; currentBranch?: string } = {}) {
  const stores = makeStores({ documents: over.documents ?? base.documents, drafts: over.drafts ?? base.drafts, currentBranch: over.currentBranch })
  stores.document.docPath.value = '/r/POL-002.md'
  stores.document.remoteDraft.value = (over.drafts ?? base.drafts).find((d) => d.doc_id === 'SPEC-003') ?? null
  const told = {
    select: vi.spyOn(stores.workspace, 'selectFromTree').mockResolvedValue(),
    switchDraft: vi.spyOn(stores.workspace, 'switchToDraft').mockResolvedValue(),
    openRemoteDraft: vi.spyOn(stores.document, 'showRemoteDraft').mockResolvedValue(),
    home: vi.spyOn(stores.homes, 'showHome'),
  }
  return { stores, told }
}
const mountTree = (stores = inView().stores) => mount(DocumentTree, { global: withStores(stores) })

describe('document tree', () => {
  beforeEach(() => localStorage.clear())

  it('lists sections, groups with their headers, and marks the current entries', async () => {
    const { stores } = inView()
    const w = mountTree(stores)
    const labels = w.findAll('.tree-toggle-label').map((l) => l.text())
    expect(labels).toEqual([
      'Released',
      'Policies',
      'Other',
      'Drafts in progress',
      'Procedures',
      'Specifications',
      'Superseded',
      'Policies',
      'Retired',
      'Procedures',
    ])
    expect(w.findAll('.tree-item.current').map((i) => i.find('.item-id').text())).toEqual(['POL-002', 'SPEC-003'])
    expect(w.find('.tree-home.active').exists()).toBe(false)
    const remote = w.findAll('.tree-item').find((i) => i.text().includes('SPEC-003'))!
    expect(remote.attributes('title')).toBe('Draft by Grace Hopper on another device')
    expect(remote.text()).toContain('Grace Hopper')
    // With nothing open the home in view is the one marked.
    stores.homes.showHome('readiness')
    await flushPromises()
    expect(w.find('.tree-home.active').text()).toBe('Readiness')
  })

  it('opens each kind of entry its own way', async () => {
    const { stores, told } = inView()
    const w = mountTree(stores)
    const item = (id: string) => w.findAll('.tree-item').find((i) => i.find('.item-id').text() === id)!
    await item('POL-001').trigger('click')
    await item('PRO-009').trigger('click')
    await item('SPEC-003').trigger('click')
    await w.findAll('.tree-home')[3].trigger('click')
    await flushPromises()
    expect(told.select.mock.calls).toEqual([['/r/POL-001.md']])
    expect(told.switchDraft.mock.calls).toEqual([['wip/PRO-009']])
    expect(told.openRemoteDraft.mock.calls).toEqual([['SPEC-003']])
    expect(told.home.mock.calls).toEqual([['knowledge']])
  })

  it("lists a colleague's draft of one's own number beside one's own, each opening its own", async () => {
    const drafts = [
      { doc_id: 'PRO-002', title: 'Mine', branch: 'wip/PRO-002', remote: false, author: 'Me' },
      { doc_id: 'PRO-002', title: 'Theirs', branch: 'origin/wip/PRO-002', remote: true, author: null },
    ]
    // One's own draft PRO-002 is open in the editor's branch.
    const { stores, told } = inView({ drafts, currentBranch: 'wip/PRO-002' })
    stores.document.docPath.value = '/r/PRO-002.md'
    stores.document.doc.value = docOf({ doc_id: 'PRO-002', status: 'draft' })
    const w = mountTree(stores)
    const items = w.findAll('.tree-item').filter((i) => i.find('.item-id').text() === 'PRO-002')
    expect(items.map((i) => [i.find('.item-title').text(), i.classes('tree-item--remote'), i.classes('current')])).toEqual([
      ['Mine', false, true],
      ['Theirs', true, false],
    ])
    expect(items[1].find('.item-author').text()).toBe('Colleague')
    expect(items[1].attributes('title')).toBe('Draft by Colleague on the company’s shared copy — it has the same number as your own draft')
    expect(items[0].attributes('title')).toBeUndefined()
    await items[1].trigger('click')
    await items[0].trigger('click')
    await flushPromises()
    expect(told.openRemoteDraft.mock.calls).toEqual([['PRO-002']])
    expect(told.switchDraft.mock.calls).toEqual([['wip/PRO-002']])
  })

  it('remembers collapsed sections and shows their count only while closed', async () => {
    const w = mountTree()
    const released = w.findAll('.tree-toggle')[0]
    expect(released.find('.count').exists()).toBe(false)
    await released.trigger('click')
    expect(released.attributes('aria-expanded')).toBe('false')
    expect(released.find('.count').text()).toBe('2')
    expect(JSON.parse(localStorage.getItem('pexa.tree.collapsed')!)).toEqual(['released'])
    w.unmount()
    const again = mountTree()
    expect(again.findAll('.tree-item').map((i) => i.find('.item-id').text())).not.toContain('POL-002')
  })

  it.each([
    [
      'en',
      [
        'POL-002 Title POL-002, released',
        'XX-001 Title XX-001, in review',
        'PRO-009 Local draft, draft',
        'SPEC-003 Remote draft, colleague’s draft, read-only',
        'POL-001 Title POL-001, superseded',
        'PRO-001 Title PRO-001, retired',
      ],
    ],
    [
      'de',
      [
        'POL-002 Title POL-002, freigegeben',
        'XX-001 Title XX-001, in Prüfung',
        'PRO-009 Local draft, Entwurf',
        'SPEC-003 Remote draft, Entwurf einer Kollegin oder eines Kollegen, schreibgeschützt',
        'POL-001 Title POL-001, ersetzt',
        'PRO-001 Title PRO-001, zurückgezogen',
      ],
    ],
  ])('names each entry by id, title and status in words (%s)', (locale, names) => {
    catalogue.global.locale.value = locale
    try {
      const documents = base.documents.map((d) => (d.doc_id === 'XX-001' ? { ...d, status: 'in_review' } : d))
      const w = mountTree(inView({ documents }).stores)
      const items = w.findAll('.tree-item')
      expect(items.map((i) => i.attributes('aria-label'))).toEqual(names)
      // The status dot is seen, not read: the name already says it.
      for (const i of items) expect(i.find('.dot').attributes('aria-hidden')).toBe('true')
    } finally {
      catalogue.global.locale.value = 'en'
    }
  })

  it('shows the whole title as a tooltip only while the pane cuts it', async () => {
    const w = mountTree()
    const item = (id: string) => w.findAll('.tree-item').find((i) => i.find('.item-id').text() === id)!
    const widths = (id: string, scroll: number, client: number) => {
      const span = item(id).find('.item-title').element
      Object.defineProperty(span, 'scrollWidth', { value: scroll, configurable: true })
      Object.defineProperty(span, 'clientWidth', { value: client, configurable: true })
    }
    const cases: [string, number, number, string | undefined][] = [
      ['POL-002', 240, 120, 'Title POL-002'],
      ['PRO-009', 80, 120, undefined],
      ['SPEC-003', 300, 100, 'Remote draft'],
      ['PRO-001', 121, 120, 'Title PRO-001'],
    ]
    for (const [id, scroll, client, tooltip] of cases) {
      widths(id, scroll, client)
      await item(id).trigger('pointerenter')
      expect(item(id).find('.item-title').attributes('title'), id).toBe(tooltip)
    }
    // The remote draft keeps its own tooltip on the entry.
    expect(item('SPEC-003').attributes('title')).toBe('Draft by Grace Hopper on another device')
    // A wider pane: the title is whole again, and so is its tooltip gone.
    widths('POL-002', 120, 120)
    await item('POL-002').trigger('pointerenter')
    expect(item('POL-002').find('.item-title').attributes('title')).toBeUndefined()
  })
})
