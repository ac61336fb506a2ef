// The home views and their dialog, mounted with the real catalogue.
import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: vi.fn(async () => null) }
})
import { invoke } from '../../lib/bridge'
import AttentionInbox from './AttentionInbox.vue'
import ExclusionDialog from '../dialogs/ExclusionDialog.vue'
import HandbookHome from './HandbookHome.vue'
import KnowledgeView from './KnowledgeView.vue'
import ReadinessHome from './ReadinessHome.vue'
import type { ActionItem, CapaSummary, ManagementReviewStatus } from '../../lib/types/status'
import { makeStores, withStores } from '../shared/storesFixture'

const mocked = vi.mocked(invoke)

describe('ExclusionDialog', () => {
  it('stays disabled for a blank justification and sends the trimmed text', async () => {
    const stores = makeStores()
    stores.dialogs.show({ name: 'exclusion', target: { clause: '8.3', title: 'Design and development' } })
    const confirmed = vi.spyOn(stores.homes, 'confirmExclusion').mockResolvedValue()
    const cancelled = vi.spyOn(stores.homes, 'cancelExclusion')
    const w = mount(ExclusionDialog, { global: withStores(stores), attachTo: document.body })
    expect(w.text()).toContain('8.3 — Design and development')
    expect(document.activeElement).toBe(w.find('textarea').element)
    const confirm = () => w.findAll('button').find((b) => b.text() === 'Mark not applicable')!
    for (const blank of ['', '   ', '\n\t']) {
      await w.find('textarea').setValue(blank)
      expect(confirm().attributes('disabled')).toBeDefined()
    }
    await w.find('textarea').setValue('  We sell standard catalogue parts only.\n')
    await confirm().trigger('click')
    expect(confirmed.mock.calls).toEqual([['We sell standard catalogue parts only.']])
    await w.find('.dialog').trigger('keydown', { key: 'Escape' })
    expect(cancelled).toHaveBeenCalledTimes(1)
    w.unmount()
  })
})

describe('AttentionInbox', () => {
  // The inbox of a company whose records hold these open actions and statuses, for Ada.
  function inboxOf(over: { actions?: ActionItem[]; capas?: Partial<CapaSummary>[]; mr?: Partial<ManagementReviewStatus> } = {}) {
    const stores = makeStores({ identity: { name: 'Ada', role: 'author', public_key: 'k' } })
    stores.status.actions.value = over.actions ?? []
    // What the inbox reads of a case; its links and place stay out.
    const capa = (c: Partial<CapaSummary>) =>
      ({ doc_id: 'REC-1', title: null, owner: null, due: null, closed: false, overdue: false, draft: false, ...c }) as CapaSummary
    stores.status.auditStatus.value = { cycle_months: 12, processes: [], audits: [], capas: (over.capas ?? []).map(capa), auditors_recorded: true }
    stores.status.mrStatus.value = over.mr ? { cadence_months: 12, last_review: null, due_on: null, overdue: false, draft: null, ...over.mr } : null
    const opened = vi.spyOn(stores.homes, 'openAttention').mockResolvedValue()
    return { stores, opened }
  }

  it('shows the count, filters to mine and closes when an item is chosen', async () => {
    const { stores, opened } = inboxOf({
      actions: [{ doc_id: 'REC-0004', doc_title: null, text: 'Calibrate', owner: 'Ada', due: '2026-01-01', done: false, draft: false }],
      mr: { due_on: '2026-05-01' },
    })
    const items = stores.status.attentionItems.value
    const w = mount(AttentionInbox, { global: withStores(stores) })
    expect(w.find('.inbox-badge').text()).toBe('2')
    await w.find('.inbox-bell').trigger('click')
    expect(w.findAll('.inbox-item').map((b) => b.text())).toEqual([
      'ActionREC-0004 · CalibrateAda · due 2026-01-01 · overdue',
      'Management reviewdue 2026-05-01',
    ])
    await w.findAll('.seg-btn')[1].trigger('click')
    expect(w.findAll('.inbox-item')).toHaveLength(1)
    await w.find('.inbox-item').trigger('click')
    expect(opened.mock.calls).toEqual([[items[0]]])
    expect(items[0]).toMatchObject({ kind: 'action', mine: true, home: 'audit' })
    expect(w.find('.inbox-panel').exists()).toBe(false)
  })

  it('names each record with its id, title and date, and folds many rows of one kind under a count', async () => {
    const capas = Array.from({ length: 7 }, (_, i) => ({
      doc_id: `REC-${100 + i}`,
      title: `Late delivery ${i}`,
      due: '2026-03-16',
      overdue: i === 0,
    }))
    const w = mount(AttentionInbox, { global: withStores(inboxOf({ capas, mr: { due_on: '2026-05-01' } }).stores) })
    await w.find('.inbox-bell').trigger('click')
    expect(w.find('.inbox-group').text()).toBe('›Corrective action7')
    expect(w.findAll('.inbox-item').map((b) => b.text())).toEqual(['Management reviewdue 2026-05-01'])
    await w.find('.inbox-group').trigger('click')
    const rows = w.findAll('.inbox-item')
    expect(rows).toHaveLength(8)
    expect(rows[0].find('.inbox-name').text()).toBe('REC-100 · Late delivery 0')
    expect(rows[0].find('.inbox-meta').text()).toBe('due 2026-03-16 · overdue')
  })

  it('has no badge and an all-clear text without items', async () => {
    const w = mount(AttentionInbox, { global: withStores(inboxOf().stores) })
    expect(w.find('.inbox-badge').exists()).toBe(false)
    await w.find('.inbox-bell').trigger('click')
    expect(w.find('.inbox-empty').text()).toBe('Nothing due — you’re clear.')
    await w.find('.inbox').trigger('keydown', { key: 'Escape' })
    expect(w.find('.inbox-panel').exists()).toBe(false)
  })
})

describe('ReadinessHome', () => {
  const report = {
    standard: 'iso9001-2015',
    title: 'ISO 9001:2015',
    covered: 3,
    applicable: 4,
    percent: 75,
    requirements: [
      {
        clause: '4.3',
        title: 'Scope',
        summary: 'What the QMS covers',
        kind: 'document',
        conditional: false,
        group: '4',
        state: 'missing',
        doc_id: null,
        justification: null,
      },
    ],
  }
  it.each([
    [false, false, []],
    [true, false, ['Create']],
    [true, true, ['N/A', 'Create']],
  ])('author %s, admin %s offer %j on a missing gap', (canAuthor, canManage, buttons) => {
    const role = canManage ? 'admin' : canAuthor ? 'author' : null
    const stores = makeStores({ identity: role ? { name: 'Ada', role, public_key: 'ssh-ed25519 ada' } : null })
    stores.status.readiness.value = report
    const w = mount(ReadinessHome, { global: withStores(stores) })
    expect(w.findAll('.req-actions button').map((b) => b.text())).toEqual(buttons)
    expect(w.find('.figure').classes()).toContain('lvl-mid')
    expect(w.find('.pct-of').text()).toBe('3 of 4 required items released')
  })
})

describe('HandbookHome', () => {
  it('marks search words in a hostile title as text, never as markup', async () => {
    vi.useFakeTimers()
    mocked.mockResolvedValue([
      {
        doc_id: 'REC-9',
        title: '<img src=x onerror="window.__pwned=1"> policy',
        doc_type: 'REC',
        process: null,
        path: '/r/REC-9.md',
        title_match: true,
        snippets: ['a <b>policy</b> snippet'],
        draft: false,
      },
    ] as never)
    // The handbook home of a company with nothing in it yet, searched for "policy".
    const stores = makeStores()
    stores.homes.searchText.value = 'policy'
    const w = mount(HandbookHome, { global: withStores(stores) })
    vi.advanceTimersByTime(200)
    vi.useRealTimers()
    await flushPromises()
    const title = w.find('.hit-row .row-title')
    expect(title.find('img').exists()).toBe(false)
    expect(title.text()).toBe('<img src=x onerror="window.__pwned=1"> policy')
    expect(title.findAll('mark').map((m) => m.text())).toEqual(['policy'])
    expect(w.find('.snippet b').exists()).toBe(false)
  })

  it('shows "5.1.1" with its clause title and "4.1" with its node title in the clause lens', () => {
    const knowledge = [
      { clause: '4', title: 'Context of the organization', node_id: null, node_title: null },
      {
        clause: '4.1',
        title: 'Understanding the organization and its context',
        node_id: 'organizational-context',
        node_title: 'The company and its environment',
      },
      { clause: '5', title: 'Leadership', node_id: null, node_title: null },
      { clause: '5.1.1', title: 'General', node_id: 'leadership', node_title: null },
    ]
    // The knowledge home shows the handbook by clause.
    const stores = makeStores()
    stores.status.knowledge.value = knowledge
    stores.homes.homeView.value = 'knowledge'
    const explained = vi.spyOn(stores.homes, 'explain').mockReturnValue()
    const w = mount(HandbookHome, { global: withStores(stores) })
    expect(w.findAll('.lens-group-title').map((g) => g.text())).toEqual(['Clause 4 · Context of the organization', 'Clause 5 · Leadership'])
    const row = (c: string) => w.find(`[data-clause="${c}"] .lens-line`)
    expect(row('4.1').text()).toBe('4.1The company and its environment')
    expect(row('5.1.1').text()).toBe('5.1.1General')
    expect(row('5.1.1').element.tagName).toBe('BUTTON')
    expect(w.find('[data-clause="5.1.1"]').classes()).toContain('indented')
    return row('5.1.1')
      .trigger('click')
      .then(() => expect(explained.mock.calls).toEqual([['leadership']]))
  })
})

describe('KnowledgeView', () => {
  // The stores with the page `node` chosen from the home `origin`.
  function knowledgeOf(node: string, origin: 'readiness' | 'knowledge') {
    const stores = makeStores()
    stores.homes.homeView.value = origin
    stores.homes.knowledgeNode.value = node
    return stores
  }

  it('gives a second worked example no heading of its own but its profile line', async () => {
    mocked.mockResolvedValue({
      id: 'competence',
      title: 'People who can do the job',
      clauses: ['7.2'],
      sections: [
        { key: 'in_plain_words', profile: null, html: '<p>Plain</p>' },
        { key: 'worked_example', profile: null, html: '<p>Factory</p>' },
        { key: 'worked_example', profile: 'service', html: '<p>Agency</p>' },
        { key: 'worked_example', profile: 'retail', html: '<p>Shop</p>' },
      ],
    } as never)
    const w = mount(KnowledgeView, { global: withStores(knowledgeOf('competence', 'readiness')) })
    await flushPromises()
    expect(mocked).toHaveBeenCalledWith('knowledge_page', { id: 'competence', locale: 'en' })
    expect(w.find('.knowledge-back').text()).toContain('Back to readiness')
    expect(w.findAll('.knowledge-heading').map((h) => h.text())).toEqual(['In plain words', 'A worked example'])
    expect(w.findAll('.knowledge-profile').map((p) => p.text())).toEqual(['In a service business', 'retail'])
    expect(w.find('.clause-chip').text()).toBe('Clause 7.2')
  })

  it('says so when the page does not exist', async () => {
    mocked.mockResolvedValue(null as never)
    const w = mount(KnowledgeView, { global: withStores(knowledgeOf('nope', 'knowledge')) })
    await flushPromises()
    expect(w.find('.knowledge-missing').text()).toBe('This explanation is not available yet.')
    expect(w.find('.knowledge-back').text()).toContain('Back to the clause view')
  })

  it('says the page could not be loaded when its read fails, not that it does not exist', async () => {
    mocked.mockRejectedValue('not_available')
    const w = mount(KnowledgeView, { global: withStores(knowledgeOf('competence', 'knowledge')) })
    await flushPromises()
    expect(w.find('.knowledge-missing').exists()).toBe(false)
    expect(w.get('.read-failure').text()).toBe('This explanation could not be loaded. This function isn’t available in this version yet.')
    mocked.mockResolvedValue(null as never)
  })
})
