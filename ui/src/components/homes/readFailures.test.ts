// A read that fails is said on the screen that shows what it reads, never taken for the company's
// state: after a save each home names the status it could not read anew and keeps what it showed.
import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { backend, reject, type Handlers } from '../../lib/stores/testHarness'
import { createStores } from '../../lib/stores'
import { withStores } from '../shared/storesFixture'
import AuditCapaHome from './AuditCapaHome.vue'
import HandbookHome from './HandbookHome.vue'
import ReadinessHome from './ReadinessHome.vue'

const FOLDER_UNREADABLE = 'The company folder couldn’t be read.'
const KEPT = 'What is shown is from the last successful reading and may be out of date.'

const requirement = {
  clause: '4.3',
  title: 'Scope',
  summary: '',
  kind: 'document',
  conditional: false,
  group: '4',
  state: 'missing',
  doc_id: null,
  justification: null,
}
const report = { standard: 'iso9001-2015', title: 'ISO 9001:2015', covered: 3, applicable: 4, percent: 75, requirements: [requirement] }
const mr = { cadence_months: 12, last_review: null, due_on: null, overdue: false, draft: null }
const audit = { cycle_months: 12, processes: [], audits: [], capas: [], auditors_recorded: true }
const company = { name: 'Acme', processes: [{ name: 'Sales', kind: 'core' }] }

// A company whose status reads answer, a draft open for editing, and `failing` refused from the
// second reload on (the one a save starts); nothing is refused before.
function companyWith(failing: Partial<Handlers> = {}) {
  let reloads = 0
  const later =
    <T>(read: string, answer: T) =>
    () => {
      if (read === 'readiness') reloads++
      const refused = reloads > 1 && read in failing
      if (refused) throw 'git_failed'
      return answer as never
    }
  backend({
    open_repository: { documents: [], drafts: [], current_branch: 'wip/POL-001' },
    open_document: {
      meta: { doc_id: 'POL-001', title: 'Quality policy', status: 'draft' },
      body_html: '',
      repo: { branch: 'wip/POL-001', short_commit: 'c0' },
      file_name: 'POL-001.md',
    },
    verify_document: { status: 'verified' },
    version_history: [],
    save_document: 'c1',
    readiness: later('readiness', report),
    management_review_status: later('management_review_status', mr),
    audit_capa_status: later('audit_capa_status', audit),
    list_actions: [],
    read_company: later('read_company', company),
    list_comments: later('list_comments', [{ id: 'C-1', doc_id: 'POL-001', status: 'open' }]),
  })
}

async function savedDraft(failing: Partial<Handlers> = {}) {
  companyWith(failing)
  const stores = createStores()
  await stores.workspace.openRepository('/repo')
  await stores.document.showDocument('/repo/POL-001.md')
  stores.editing.startEditing()
  stores.editing.takeEditorBody('First', () => 'First, changed')
  stores.editing.readEditorBody()
  await stores.editing.saveDraft()
  await flushPromises()
  return stores
}

const alerts = (w: ReturnType<typeof mount>) => w.findAll('.read-failure').map((p) => p.text())

describe('a status read that fails after a save', () => {
  it.each([
    ['readiness', ReadinessHome, 'The audit readiness could not be read.', '.summary-card'],
    ['management_review_status', ReadinessHome, 'The status of the management review could not be read.', '.mr-card'],
    ['audit_capa_status', AuditCapaHome, 'The status of the internal audits and corrective actions could not be read.', '.coverage-card'],
    ['read_company', HandbookHome, 'The company settings could not be read.', '.process-box'],
    ['list_comments', HandbookHome, 'The comments on the documents could not be read.', '.tier'],
  ] as const)('%s: the home says so and keeps what it showed', async (read, Home, sentence, kept) => {
    const stores = await savedDraft({ [read]: reject('git_failed') })
    const w = mount(Home, { global: withStores(stores) })
    expect(alerts(w)).toEqual([`${sentence} ${KEPT} ${FOLDER_UNREADABLE}`])
    expect(w.get('.read-failure').attributes('role')).toBe('alert')
    expect(w.find(kept).exists()).toBe(true)
    w.unmount()
  })

  it('says nothing once a later read answers', async () => {
    const stores = await savedDraft({ readiness: reject('git_failed') })
    expect(Object.keys(stores.status.readFailures.value)).toEqual(['readiness'])
    backend({ readiness: report, management_review_status: mr, audit_capa_status: audit, list_actions: [], read_company: company, list_comments: [] })
    await stores.status.statusReload()
    const w = mount(ReadinessHome, { global: withStores(stores) })
    expect(alerts(w)).toEqual([])
    expect(w.find('.summary-card').exists()).toBe(true)
  })

  it('keeps nothing of another company: a first read that fails stands alone', async () => {
    const stores = await savedDraft()
    backend({ open_repository: { documents: [], drafts: [], current_branch: 'main' }, readiness: reject('repository_busy'), list_actions: [] })
    await stores.workspace.openRepository('/other')
    await flushPromises()
    expect(stores.status.readiness.value).toBeNull()
    const w = mount(ReadinessHome, { global: withStores(stores) })
    expect(alerts(w)[0]).toBe(
      'The audit readiness could not be read. Another window or program is changing this company folder right now. Wait a moment and try again.',
    )
    expect(w.find('.summary-card').exists()).toBe(false)
  })
})

describe("a home's own read", () => {
  it('the audit home says the open actions could not be read instead of "no open actions"', async () => {
    const stores = await savedDraft()
    backend({ list_actions: reject('git_failed') })
    const w = mount(AuditCapaHome, { global: withStores(stores) })
    await flushPromises()
    expect(alerts(w)).toEqual([`The open actions could not be read. ${FOLDER_UNREADABLE}`])
    expect(w.text()).not.toContain('No open actions')
  })
})
