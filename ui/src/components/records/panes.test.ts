import { afterEach, describe, expect, it, vi, beforeEach } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import type { Component } from 'vue'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  const invoke = vi.fn(async (..._a: unknown[]) => null as unknown)
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { invoke } from '../../lib/bridge'
import ManagementReviewPane from './ManagementReviewPane.vue'
import AuditPane from './AuditPane.vue'
import CapaPane from './CapaPane.vue'
import ScheduleAuditDialog from './ScheduleAuditDialog.vue'
import NewCapaDialog from './NewCapaDialog.vue'
import { localeTexts } from '../../lib/records/localeTexts'
import { MR_ROW_KEYS, mrRow, writeManagementReview } from '../../lib/records/managementReview'
import { AUD_ROW_KEYS, audRow, planLines, writeAudit } from '../../lib/records/audit'
import { emptyStages, writeCapa } from '../../lib/records/capa'
import { docOf, makeStores, withStores } from '../shared/storesFixture'
import type { ManagementReviewStatus, ProcessCoverage } from '../../lib/types/status'
import type { DocumentMeta } from '../../lib/types/repository'

const texts = localeTexts()
const signers = [
  { name: 'Ada Lovelace', role: 'approver', public_key: 'k1' },
  { name: 'Bo Chen', role: 'author', public_key: 'k2' },
]
const body = (text: string) => vi.mocked(invoke).mockImplementation(async (name: string) => (name === 'read_body' ? text : null))

// The pane of the record at `path` with its head in view; what it reports to the records store is
// recorded, not run.
function recordPane(pane: Component, path: string, meta: DocumentMeta = {}, mr: ManagementReviewStatus | null = null) {
  const stores = makeStores({ signers })
  stores.document.docPath.value = path
  stores.document.doc.value = docOf(meta)
  stores.status.mrStatus.value = mr
  const { records } = stores
  const told = {
    ready: vi.spyOn(records, 'recordReady').mockReturnValue(),
    change: vi.spyOn(records, 'recordChange').mockReturnValue(),
    facts: vi.spyOn(records, 'recordFacts').mockReturnValue(),
    fallback: vi.spyOn(records, 'openPlainEditor').mockReturnValue(),
    open: vi.spyOn(records, 'stagesOpen').mockReturnValue(),
  }
  return Object.assign(mount(pane, { global: withStores(stores) }), { told })
}
const lastChange = (w: ReturnType<typeof recordPane>) => w.told.change.mock.calls.at(-1)?.[0] as string

const mrBody = writeManagementReview(texts, {
  locale: 'en',
  title: 'Management review 2026',
  purpose: 'Why.',
  date: '2026-02-10',
  rows: MR_ROW_KEYS.map((k) => mrRow(texts, 'en', k)),
  decisions: '',
  retention: '',
})

beforeEach(() => vi.mocked(invoke).mockReset())

describe('management-review pane', () => {
  it('reports the body as read, then every edit as a whole body', async () => {
    body(mrBody)
    const w = recordPane(ManagementReviewPane, '/r/REC-0001.md')
    await flushPromises()
    expect(invoke).toHaveBeenCalledWith('read_body', { path: '/r/REC-0001.md' })
    expect(w.told.ready.mock.calls[0][0]).toBe(mrBody)
    expect(w.text()).toContain('14 points still open')

    await w.findAll('.rec-toggle')[1].trigger('click')
    expect(lastChange(w)).toContain('### Date and participants\n\nBo Chen\n\n')

    const before = w.told.change.mock.calls.length
    await w.find('[data-row="decisions"] .rec-add').trigger('click')
    expect(w.told.change.mock.calls.length).toBe(before)
    await w.find('[data-row="decisions"] .action-what').setValue('Hire a welder')
    await w.find('[data-row="decisions"] .action-owner').setValue('Ada Lovelace')
    await w.find('[data-row="decisions"] .action-due').setValue('2026-06-30')
    expect(lastChange(w)).toContain('## Decisions and actions\n\n- [ ] **Hire a welder** — Ada Lovelace · 2026-06-30\n')
    expect(w.text()).toContain('12 points still open')
  })

  it.each([
    ['an unknown heading', '# R\n\n## Agenda\n\ntext\n'],
    ['a failed read', null],
  ])('gives up on %s', async (_n, text) => {
    vi.mocked(invoke).mockImplementation((name: string) =>
      name === 'read_body' && text === null ? Promise.reject('read_failed') : Promise.resolve(text),
    )
    const w = recordPane(ManagementReviewPane, '/r/x.md')
    await flushPromises()
    expect(w.told.fallback).toHaveBeenCalledTimes(1)
    expect(w.told.ready).not.toHaveBeenCalled()
  })

  it('shows free decisions as a text area and writes them back unchanged', async () => {
    body(mrBody.replace('> ✎ Record every decision', 'We decided to hire.\n\n> ✎ Record every decision'))
    const w = recordPane(ManagementReviewPane, '/r/x.md')
    await flushPromises()
    expect(w.find('[data-row="decisions"] .action-rows').exists()).toBe(false)
    await w.find('[data-row="retention"] textarea').setValue('Ten years.')
    expect(lastChange(w)).toContain('## Decisions and actions\n\nWe decided to hire.\n\n## Retention\n\nTen years.\n')
  })

  it.each([
    [null, null],
    [{ last_review: null }, 'Not yet held'],
  ])('shows the due chip for %j', async (mr, chip) => {
    body(mrBody)
    const w = recordPane(ManagementReviewPane, '/r/x.md', {}, mr as ManagementReviewStatus | null)
    await flushPromises()
    expect(w.find('.rec-chip').exists() ? w.find('.rec-chip').text() : null).toBe(chip)
  })
})

const auditBody = writeAudit(texts, {
  locale: 'en',
  title: 'Internal audit — Purchasing 2026',
  date: '2026-05-12',
  plan: planLines(texts, 'en', { process: 'Purchasing', auditor: 'Bo Chen', impartial: true }),
  rows: AUD_ROW_KEYS.map((k) => audRow(texts, 'en', k)),
})
const auditMeta = { doc_id: 'REC-0002', addresses: ['9.2'], audit_scope: 'Purchasing', audit_date: '2026-05-12', auditor: 'Bo Chen', relates_to: [] }

describe('audit pane', () => {
  it('reports its facts and rebuilds the plan when the auditor changes', async () => {
    body(auditBody)
    const w = recordPane(AuditPane, '/r/REC-0002.md', auditMeta)
    await flushPromises()
    expect(w.told.facts.mock.calls[0][0]).toEqual({
      relates_to: [],
      audit_scope: 'Purchasing',
      audit_date: '2026-05-12',
      auditor: 'Bo Chen',
      due: null,
      effectiveness_on: null,
      closed_on: null,
    })
    const inputs = w.findAll('[data-row="plan"] .rec-input')
    await inputs[1].setValue('Ada Lovelace')
    expect(lastChange(w)).toContain('- Process: Purchasing\n- Auditor: Ada Lovelace\n- Impartiality:')
    expect(w.told.facts.mock.calls.at(-1)![0].auditor).toBe('Ada Lovelace')

    // An emptied date field keeps the record's date.
    const changes = w.told.change.mock.calls.length
    await w.find('[data-row="plan"] .rec-date').setValue('')
    expect(w.told.change.mock.calls.length).toBe(changes)

    await w.find('[data-row="findings"] .rec-add').trigger('click')
    await w.find('[data-row="findings"] .rec-input').setValue('Order unsigned')
    expect(lastChange(w)).toContain('## Findings\n\n- **Minor** — Order unsigned\n')
    expect(w.find('.rec-foot').text()).toBe('5 sections still open')
  })
})

describe('corrective-action pane', () => {
  const capaBody = writeCapa(texts, { locale: 'en', title: 'Leak', source: ['Raised from REC-0002'], stages: emptyStages() })
  const meta = { doc_id: 'REC-0003', addresses: ['10.2'], relates_to: ['REC-0002'], due: '2026-08-01', author: 'Ada Lovelace' }

  it('keeps closure locked until effectiveness is verified; dates change only the facts', async () => {
    body(capaBody)
    const w = recordPane(CapaPane, '/r/REC-0003.md', meta)
    await flushPromises()
    expect(w.text()).toContain('Raised from REC-0002')
    expect(w.text()).toContain('Owner: Ada Lovelace')
    const closure = () => w.find('[data-row="closure"]')
    expect(closure().text()).toContain('Locked until effectiveness is verified')
    expect(closure().find('textarea').exists()).toBe(false)
    expect(closure().find('input[type="date"]').exists()).toBe(false)
    expect(w.find('.rec-card--current').attributes('data-row')).toBe('what')

    await w.find('[data-field="effectiveness"]').setValue('2026-07-01')
    expect(w.told.change).not.toHaveBeenCalled()
    expect(w.told.facts.mock.calls.at(-1)![0].effectiveness_on).toBe('2026-07-01')
    expect(closure().find('textarea').exists()).toBe(true)

    await w.find('[data-row="rootCause"] textarea').setValue('Wrong torque.')
    expect(lastChange(w)).toBe(
      '# Leak\n\n## What happened\n\n- Raised from REC-0002\n\n> ✎ Describe what happened, where and when, and how it was noticed.\n\n## Root cause\n\nWrong torque.\n',
    )
    // The count it shows is the count it reports to the controls pane: effectiveness and root cause
    // are done, what happened, correction, actions and closure are not.
    expect(w.find('.rec-count').text()).toBe('4 stages still open')
    expect(w.told.open.mock.calls.map((c) => c[0])).toEqual([6, 5, 4])
  })
})

describe('record dialogs', () => {
  // The dialogs of a company whose audit records know these processes, opened on the given day;
  // what they hand to the records store is recorded, not run.
  function openedOn(day: string, processes: string[] = []) {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(`${day}T12:00:00Z`))
    const stores = makeStores({ signers })
    stores.status.auditStatus.value = {
      cycle_months: 12,
      processes: processes.map((process) => ({ process, state: 'unscheduled' }) as ProcessCoverage),
      audits: [],
      capas: [],
      auditors_recorded: true,
    }
    const told = {
      schedule: vi.spyOn(stores.records, 'createAudit').mockResolvedValue(),
      create: vi.spyOn(stores.records, 'createCapa').mockResolvedValue(),
    }
    return { stores, told, global: withStores(stores) }
  }
  afterEach(() => vi.useRealTimers())

  it('propose the audit title until one is typed, and need the impartiality box', async () => {
    const { told, global } = openedOn('2026-05-12')
    const w = mount(ScheduleAuditDialog, { global, attachTo: document.body })
    expect(w.text()).toContain('No processes are defined yet')
    await w.find('[data-field="process"]').setValue('Purchasing')
    await w.find('[data-field="auditor"]').setValue(' Bo Chen ')
    const title = () => (w.find('[data-field="title"]').element as HTMLInputElement).value
    expect(title()).toBe('Internal audit — Purchasing 2026')
    const button = () => w.find('[data-action="schedule"]').element as HTMLButtonElement
    expect(button().disabled).toBe(true)
    await w.find('[data-field="impartial"]').setValue(true)
    expect(button().disabled).toBe(false)
    await w.find('[data-field="title"]').setValue('Purchasing audit')
    await w.find('[data-field="process"]').setValue('Sales')
    expect(title()).toBe('Purchasing audit')
    await w.find('[data-action="schedule"]').trigger('click')
    expect(told.schedule.mock.calls[0][0]).toEqual({ title: 'Purchasing audit', process: 'Sales', date: '2026-05-12', auditor: 'Bo Chen' })
    w.unmount()
  })

  it('offer the processes of the audit records and the signers as auditors', () => {
    const w = mount(ScheduleAuditDialog, { global: openedOn('2026-05-12', ['Purchasing', 'Sales']).global })
    expect(w.findAll('#schedule-processes option').map((o) => o.attributes('value'))).toEqual(['Purchasing', 'Sales'])
    expect(w.findAll('#schedule-auditors option').map((o) => o.attributes('value'))).toEqual(['Ada Lovelace', 'Bo Chen'])
    expect(w.text()).not.toContain('No processes are defined yet')
  })

  it.each([
    ['2025-11-30', '2026-03-02'],
    ['2025-01-15', '2025-04-15'],
  ])('opened on %s proposes %s', (today, due) => {
    const { stores, global } = openedOn(today)
    stores.dialogs.show({ name: 'newCapa', source: { docId: 'REC-0002', title: null } })
    const w = mount(NewCapaDialog, { global })
    expect((w.find('[data-field="due"]').element as HTMLInputElement).value).toBe(due)
    expect(w.find('[data-field="source"]').text()).toBe('From REC-0002')
  })

  it('creates a case on Enter with the trimmed title', async () => {
    const { stores, told, global } = openedOn('2026-01-10')
    stores.dialogs.show({ name: 'newCapa', source: null })
    const w = mount(NewCapaDialog, { global })
    expect(w.find('[data-field="source"]').exists()).toBe(false)
    await w.find('[data-field="title"]').setValue('  Leak  ')
    await w.find('[data-field="title"]').trigger('keydown', { key: 'Enter' })
    expect(told.create.mock.calls[0][0]).toEqual({ title: 'Leak', due: '2026-04-10' })
  })
})
