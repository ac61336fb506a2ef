import { afterEach, describe, expect, it } from 'vitest'
import { catalogue } from '../../i18n'
import { mountControls, setMode, type ControlsState } from './controlsFixture'
import type { Document, VersionEntry } from '../../lib/types/repository'
import type { SetAsideVersion } from '../../lib/types/wire'

const docOf = (meta: Record<string, unknown>): Document => ({
  meta: { doc_id: 'PRO-001', title: 'Control of documents', version: '1.0', status: 'released', ...meta },
  body_html: '',
  repo: {},
  file_name: 'PRO-001.md',
})

const base: ControlsState = {
  doc: docOf({}),
  mode: 'read',
  myRole: 'author',
  editable: false,
  versionable: true,
  supersededBy: null,
  dirty: false,
  saving: false,
  savedFlash: false,
  releasing: false,
  requirements: [
    { clause: '7.5', title: 'Documented information' },
    { clause: '8.2', title: 'Requirements for products and services' },
  ],
  addresses: [],
  processNames: [],
  process: null,
  relatedBy: [],
  comments: [],
  guidance: 0,
  wizardDraft: null,
  exporting: false,
  remoteDraft: null,
  approvals: null,
  approving: false,
  history: [],
  retiring: false,
}

const mountPane = (state: ControlsState = {}) => mountControls({ ...base, ...state })
const actions = (w: ReturnType<typeof mountPane>) => w.findAll('.controls-actions button').map((b) => b.attributes('data-action'))

const released = { versionable: true }
const retired = { doc: docOf({ status: 'retired' }), versionable: true }
const superseded = { versionable: false, supersededBy: 'PRO-002' }
const ownDraft = { doc: docOf({ status: 'draft', version: '1.1' }), editable: true, versionable: false }
const otherOnDraft = { versionable: false }
const remote = {
  doc: docOf({ status: 'draft' }),
  versionable: false,
  remoteDraft: { doc_id: 'PRO-001', title: 'x', branch: 'wip/PRO-001', remote: true, author: 'Grace' },
}

describe('controls pane: actions by role and document state', () => {
  // The read and edit rows: which buttons each role gets, in order.
  it.each([
    ['released', released, { reader: ['exportPdf'], author: ['newVersion', 'exportPdf'], approver: ['newVersion', 'exportPdf'] }],
    ['retired', retired, { reader: ['exportPdf'], author: ['newVersion', 'exportPdf'], approver: ['newVersion', 'exportPdf'] }],
    ['superseded', superseded, { reader: ['exportPdf'], author: ['exportPdf'], approver: ['exportPdf'] }],
    ['own draft', ownDraft, { reader: [], author: ['edit', 'abandon'], approver: ['edit', 'review', 'abandon'] }],
    ['another document while on a draft', otherOnDraft, { reader: ['exportPdf'], author: ['exportPdf'], approver: ['exportPdf'] }],
    ['remote draft', remote, { reader: [], author: ['adoptDraft', 'discardRemote'], approver: ['adoptDraft', 'discardRemote'] }],
    // Taking it over would replace one's own draft of that number.
    [
      'remote draft of one’s own number',
      { ...remote, remoteSameNumber: true },
      { reader: [], author: ['discardRemote'], approver: ['discardRemote'] },
    ],
  ] as const)('%s', (_name, state, byRole) => {
    for (const [role, expected] of Object.entries(byRole)) {
      expect(actions(mountPane({ ...state, myRole: role })), role).toEqual(expected)
    }
    expect(actions(mountPane({ ...state, myRole: 'reviewer' }))).toEqual(actions(mountPane({ ...state, myRole: 'author' })))
    expect(actions(mountPane({ ...state, myRole: 'admin' }))).toEqual(actions(mountPane({ ...state, myRole: 'approver' })))
  })

  it.each([
    ['author', ['save', 'discard']],
    ['approver', ['save', 'review', 'discard']],
  ])('edit mode for an %s', (role, expected) => {
    expect(actions(mountPane({ ...ownDraft, mode: 'edit', myRole: role }))).toEqual(expected)
  })

  it('marks the suggested next step as primary and the discard steps as danger', () => {
    const w = mountPane({ ...ownDraft, myRole: 'approver' })
    expect(w.find('[data-action="edit"]').classes()).toContain('btn-primary')
    expect(w.find('[data-action="review"]').classes()).not.toContain('btn-primary')
    expect(w.find('[data-action="abandon"]').classes()).toContain('btn-danger-light')
    expect(mountPane().find('[data-action="newVersion"]').classes()).toContain('btn-primary')
    expect(
      mountPane({ ...remote })
        .find('[data-action="adoptDraft"]')
        .classes(),
    ).toContain('btn-primary')
  })

  it('shows the remote note with the author, or a dash without one', () => {
    expect(mountPane(remote).text()).toContain('This draft belongs to Grace and lives on another device.')
    expect(mountPane({ ...remote, remoteSameNumber: true }).text()).toContain(
      'This draft belongs to Grace and has the same number as your own draft PRO-001, which therefore cannot be sent.',
    )
    // The remote's copy of one's own draft, changed on both computers, is not a colleague's number.
    const twin = mountPane({ ...remote, remoteSameNumber: true, remoteDiverged: true })
      .find('.controls-note')
      .text()
    expect(twin).toBe(
      'This is the version on the company’s shared copy of your own draft PRO-001, last changed by Grace. The draft was changed on this computer too: open your draft PRO-001 to choose which version to keep.',
    )
    const anonymous = mountPane({ ...remote, remoteDraft: { ...remote.remoteDraft, author: null }, myRole: 'reader' })
    expect(anonymous.text()).toContain('belongs to — and lives')
    expect(anonymous.find('.controls-actions button').exists()).toBe(false)
  })

  it('shows only the empty note without a document, and the context line outside reading', () => {
    expect(mountPane({ doc: null }).text()).toBe('Select a document to see its controls.')
    expect(mountPane({ doc: null, home: true }).text()).toBe('')
    expect(mountPane().find('.controls-context').exists()).toBe(false)
    const ctx = mountPane({ ...ownDraft, mode: 'edit' }).find('.controls-context')
    expect(ctx.text()).toBe('PRO-001Control of documentsdraft · v1.1')
    const untitled = mountPane({ doc: docOf({ title: null, version: null, status: 'draft' }), mode: 'edit', editable: true })
    expect(untitled.find('.controls-context').text()).toBe('PRO-001PRO-001.mddraft')
  })
})

describe('controls pane: export', () => {
  it('offers the export for released and retired documents and shows it busy while it runs', async () => {
    for (const state of [released, retired]) {
      const idle = mountPane({ ...state, myRole: 'reader' }).find('[data-action="exportPdf"]')
      expect(idle.text()).toBe('Export PDF')
      expect(idle.attributes('disabled')).toBeUndefined()
      await idle.trigger('click')
    }
    const w = mountPane({ exporting: true, myRole: 'reader' })
    const busy = w.find('[data-action="exportPdf"]')
    expect(busy.text()).toBe('Exporting…')
    expect(busy.attributes('disabled')).toBeDefined()
    const pressed = mountPane({ myRole: 'reader' })
    await pressed.find('[data-action="exportPdf"]').trigger('click')
    expect(pressed.told.exportPdf).toHaveBeenCalledTimes(1)
    for (const state of [ownDraft, remote, { doc: docOf({ status: 'Released' }) }])
      expect(mountPane(state).find('[data-action="exportPdf"]').exists()).toBe(false)
  })
})

describe('controls pane: confirmations', () => {
  it('discards clean edits at once and asks first when dirty', async () => {
    const clean = mountPane({ ...ownDraft, mode: 'edit' })
    await clean.find('[data-action="discard"]').trigger('click')
    expect(clean.told.discard).toHaveBeenCalledTimes(1)

    const dirty = mountPane({ ...ownDraft, mode: 'edit', dirty: true })
    await dirty.find('[data-action="discard"]').trigger('click')
    expect(dirty.told.discard).not.toHaveBeenCalled()
    expect(dirty.text()).toContain('Discard unsaved changes?')
    expect(dirty.find('[data-action="confirmDiscard"]').classes()).toContain('btn-danger')
    await dirty.find('[data-action="confirmDiscard"]').trigger('click')
    expect(dirty.told.discard).toHaveBeenCalledTimes(1)
  })

  it('asks before discarding a draft or a remote draft, and withdraws the question on a change of mode', async () => {
    const w = mountPane({ ...ownDraft })
    await w.find('[data-action="abandon"]').trigger('click')
    expect(w.text()).toContain('Delete this draft for good?')
    await w.change((s) => setMode(s, 'edit'))
    await w.change((s) => setMode(s, 'read'))
    expect(w.find('[data-action="confirmAbandon"]').exists()).toBe(false)
    await w.find('[data-action="abandon"]').trigger('click')
    await w.find('[data-action="confirmAbandon"]').trigger('click')
    expect(w.told.abandonDraft).toHaveBeenCalledTimes(1)

    const r = mountPane({ ...remote })
    await r.find('[data-action="discardRemote"]').trigger('click')
    expect(r.text()).toContain('This deletes Grace’s draft from the company’s shared copy — for everyone.')
    await r.find('[data-action="confirmDiscardRemote"]').trigger('click')
    expect(r.told.discardRemoteDraft).toHaveBeenCalledTimes(1)
  })

  it('disables save while saving or clean, and shows guidance and the saved flash', () => {
    expect(
      mountPane({ ...ownDraft, mode: 'edit' })
        .find('[data-action="save"]')
        .attributes('disabled'),
    ).toBeDefined()
    const saving = mountPane({ ...ownDraft, mode: 'edit', myRole: 'approver', dirty: true, saving: true })
    expect(saving.find('[data-action="save"]').text()).toBe('Saving…')
    expect(saving.find('[data-action="save"]').attributes('disabled')).toBeDefined()
    expect(saving.find('[data-action="review"]').attributes('disabled')).toBeDefined()
    const w = mountPane({ ...ownDraft, mode: 'edit', dirty: true, guidance: 2, savedFlash: true })
    expect(w.find('[data-action="save"]').attributes('disabled')).toBeUndefined()
    expect(w.find('.controls-guidance').text()).toBe('✎ 2 guidance notes left to replace')
    expect(w.find('.controls-saved').text()).toBe('Saved')
    expect(
      mountPane({ ...ownDraft, mode: 'edit', guidance: 1 })
        .find('.controls-guidance')
        .text(),
    ).toBe('✎ 1 guidance note left to replace')
  })
})

describe('controls pane: clauses, process, relations and history', () => {
  it('links and unlinks clauses while editing', async () => {
    const w = mountPane({ ...ownDraft, mode: 'edit', addresses: ['7.5', '4.4'] })
    expect(w.findAll('.chip').map((c) => c.text())).toEqual(['7.5Documented information×', '4.4×'])
    await w.findAll('.chip-remove')[0].trigger('click')
    expect(w.told.setAddresses.mock.calls[0]).toEqual([['4.4']])
    const select = w.find('.controls-clauses select')
    expect(select.findAll('option').map((o) => o.text())).toEqual(['Link a clause…', '8.2 — Requirements for products and services'])
    await select.setValue('8.2')
    expect(w.told.setAddresses.mock.calls[1]).toEqual([['7.5', '4.4', '8.2']])
  })

  it.each([
    ['an author on a versionable document without clauses', {}, 'No clauses linked yet.Change via a new version'],
    ['a reader on a document with clauses', { myRole: 'reader', doc: docOf({ addresses: ['8.2'] }) }, '8.2Requirements for products and services'],
    ['a reader on a document without clauses', { myRole: 'reader' }, null],
    ['an author on a superseded document without clauses', { ...superseded }, null],
  ] as const)('read-mode clauses for %s', (_name, props, expected) => {
    const block = mountPane(props).find('.controls-clauses')
    if (expected === null) expect(block.exists()).toBe(false)
    else expect(block.text().replace('Clauses addressed', '')).toBe(expected)
  })

  it('offers the process choice with the current one first when the company lacks it', async () => {
    const w = mountPane({ ...ownDraft, mode: 'edit', processNames: ['Sales', 'Purchasing'], process: 'Legacy' })
    const select = w.find('.controls-process select')
    expect(select.findAll('option').map((o) => o.text())).toEqual(['No process', 'Legacy', 'Sales', 'Purchasing'])
    await select.setValue('')
    await select.setValue('Sales')
    expect(w.told.setProcess.mock.calls).toEqual([[null], ['Sales']])
    expect(
      mountPane({ ...ownDraft, mode: 'edit' })
        .find('.controls-process')
        .exists(),
    ).toBe(false)
    expect(
      mountPane({ ...ownDraft, mode: 'edit', myRole: 'reader', processNames: ['Sales'] })
        .find('.controls-process')
        .exists(),
    ).toBe(false)
  })

  it('shows facts and relations, each opening its document', async () => {
    const w = mountPane({
      doc: docOf({ process: 'Sales', next_review: '2027-01-01', supersedes: 'PRO-000 v2.1', relates_to: ['REC-004'] }),
      supersededBy: 'PRO-009',
      versionable: false,
      relatedBy: ['SPEC-002'],
    })
    expect(w.find('.controls-facts').text()).toBe('ProcessSalesNext review2027-01-01')
    const links = w.findAll('.controls-relations .link-btn')
    expect(links.map((l) => l.text())).toEqual(['Supersedes PRO-000 v2.1', 'Superseded by PRO-009', 'Relates to REC-004', 'SPEC-002 relates to this'])
    for (const l of links) await l.trigger('click')
    expect(w.told.open.mock.calls).toEqual([['PRO-000'], ['PRO-009'], ['REC-004'], ['SPEC-002']])
  })

  it('lists five versions, all after asking, and collapses again for another document', async () => {
    const history: VersionEntry[] = [
      { version: '1.6', approved_at: '2026-06-01', change_note: 'Newest' },
      ...['1.5', '1.4', '1.3', '1.2'].map((version) => ({ version })),
      { version: '1.1', status: 'retired', retired_reason: 'Replaced' },
    ]
    const w = mountPane({ history })
    const rows = () => w.findAll('.history-row')
    expect(rows()).toHaveLength(5)
    expect(rows()[0].text()).toBe('v1.6Released · 2026-06-01Newest')
    expect(rows()[0].classes()).toContain('live')
    expect(rows()[1].text()).toBe('v1.5Superseded')
    await w.find('.controls-history .link-btn').trigger('click')
    expect(rows()).toHaveLength(6)
    expect(rows()[5].text()).toBe('v1.1RetiredReplaced')
    await rows()[5].trigger('click')
    expect(w.told.openVersion.mock.calls[0]).toEqual([history[5], 'Retired'])
    await w.change((s) => (s.document.doc.value = docOf({ doc_id: 'PRO-002' })))
    expect(rows()).toHaveLength(5)
    const ofSuperseded = mountPane({ history, supersededBy: 'PRO-009', versionable: false })
    expect(ofSuperseded.findAll('.history-row')[0].text()).toContain('Superseded')
    expect(ofSuperseded.find('.history-row.live').exists()).toBe(false)
  })
})

describe('controls pane: a draft’s versions set aside', () => {
  afterEach(() => {
    catalogue.global.locale.value = 'en'
  })
  const day = new Date(2027, 0, 15, 10, 30)
  const hers: Document = { ...docOf({ status: 'draft' }), body_html: '<p>Her sentence.</p>', repo: { changed_by: 'Bernd Brandt', changed_at: 1 } }
  const setAside = [
    { set_aside_at: Math.floor(day.getTime() / 1000), set_aside_by: 'Me', document: hers },
    { set_aside_at: Math.floor(day.getTime() / 1000) - 86_400, set_aside_by: 'Me', document: { ...hers, repo: {} } },
  ] as unknown as SetAsideVersion[]

  it.each([
    ['en', 'Draft history', ['Version by Bernd Brandt, set aside on 2027-01-15', 'Version by a colleague, set aside on 2027-01-14']],
    [
      'de',
      'Verlauf des Entwurfs',
      ['Fassung von Bernd Brandt, nicht übernommen am 15.01.2027', 'Fassung von einer Kollegin oder einem Kollegen, nicht übernommen am 14.01.2027'],
    ],
  ] as const)('in %s lists each version not kept and opens it read-only', async (locale, heading, rows) => {
    catalogue.global.locale.value = locale
    const w = mountPane({ ...ownDraft, setAside })
    expect(w.find('.controls-set-aside .controls-label').text()).toBe(heading)
    const shown = w.findAll('.set-aside-row')
    expect(shown.map((r) => r.text())).toEqual(rows)
    await shown[0].trigger('click')
    expect(w.told.dialog.mock.calls).toEqual([
      [{ name: 'versionView', view: { doc: hers, entry: expect.objectContaining({ version: '', status: 'draft' }), label: rows[0] } }],
    ])
  })

  it('shows no such block where nothing was set aside', () => {
    expect(mountPane(ownDraft).find('.controls-set-aside').exists()).toBe(false)
  })
})
