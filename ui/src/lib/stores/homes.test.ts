// The root's handlers behind the home views, the inbox and the not-applicable dialog.
import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  return { ...real, invoke: vi.fn() }
})
import { invoke } from '../bridge'
import { createStores } from './index'
import { catalogue } from '../../i18n'

type Handler = (args: Record<string, unknown>) => unknown
const mocked = vi.mocked(invoke)
let calls: [string, Record<string, unknown>][] = []
function backend(handlers: Record<string, Handler | unknown>) {
  calls = []
  mocked.mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args])
    const h = Object.prototype.hasOwnProperty.call(handlers, name) ? handlers[name] : undefined
    if (h === undefined) throw 'not_available'
    return (typeof h === 'function' ? (h as Handler)(args) : h) as never
  })
}
const names = () => calls.map(([n]) => n)
const today = new Date().toISOString().slice(0, 10)

const view = {
  documents: [{ doc_id: 'POL-001', title: 'Quality policy', status: 'released', path: '/repo/POL-001.md' }],
  drafts: [
    { doc_id: 'REC-004', title: 'Local case', branch: 'wip/REC-004', remote: false },
    { doc_id: 'REC-005', title: 'Remote case', branch: 'origin/wip/REC-005', remote: true },
  ],
  current_branch: 'main',
}
const opened = { meta: { doc_id: 'X', status: 'draft' }, body_html: '', repo: {}, file_name: 'X.md' }
const common = {
  open_repository: view,
  my_identity: { name: 'Ada', role: 'admin', public_key: 'k' },
  list_signers: [],
  remote_status: { credential_set: false },
  readiness: null,
  management_review_status: {
    cadence_months: 12,
    last_review: null,
    due_on: null,
    overdue: false,
    draft: { doc_id: 'REC-007', branch: 'origin/wip/REC-007' },
  },
  audit_capa_status: null,
  list_actions: [],
  read_company: null,
  list_comments: [],
  switch_branch: null,
  open_document: opened,
  open_remote_draft: opened,
  version_history: [],
}

async function openedRoot(extra: Record<string, unknown> = {}) {
  backend({ ...common, ...extra })
  const r = createStores()
  await r.workspace.openRepository('/repo')
  calls = []
  return r
}

beforeEach(() => {
  catalogue.global.locale.value = 'en'
})

describe('gap to create', () => {
  const templates = [{ id: 'competence', standard: 'iso9001-2015', doc_type: 'REC', title: 'Competence matrix', addresses: ['7.2'] }]
  it.each([
    ['9.3 starts a review', '9.3', templates, { review: 1, schedule: false, dialog: false, preset: null, pending: null }],
    ['9.2 schedules an audit', '9.2', templates, { review: 0, schedule: true, dialog: false, preset: null, pending: null }],
    [
      '7.2 with its template',
      '7.2',
      templates,
      { review: 0, schedule: false, dialog: true, preset: { title: 'Competence matrix', type: 'REC', template: 'competence' }, pending: '7.2' },
    ],
    [
      '7.2 without templates',
      '7.2',
      [],
      { review: 0, schedule: false, dialog: true, preset: { title: 'Competence', type: 'REC', template: null }, pending: '7.2' },
    ],
  ])('%s', async (_what, clause, list, expected) => {
    const r = await openedRoot()
    r.status.templates.value = list
    await r.homes.createFromGap({ clause, title: 'Competence', kind: 'record' })
    const reviews = names().filter((n) => n === 'release_activity').length
    expect({
      review: reviews,
      schedule: r.dialogs.scheduleAuditOpen.value,
      dialog: r.dialogs.newDocOpen.value,
      preset: r.dialogs.newDocPreset.value,
      pending: r.editing.pendingClause.value,
    }).toEqual(expected)
  })

  it('drops the clause on a cancel or the top bar button', async () => {
    const r = await openedRoot()
    const fromGap = () => r.homes.createFromGap({ clause: '7.2', title: 'Competence', kind: 'record' })
    await fromGap()
    r.editing.cancelNewDoc()
    expect([r.dialogs.newDocOpen.value, r.dialogs.newDocPreset.value, r.editing.pendingClause.value]).toEqual([false, null, null])

    await fromGap()
    r.editing.openNewDocDialog()
    expect([r.dialogs.newDocOpen.value, r.dialogs.newDocPreset.value, r.editing.pendingClause.value]).toEqual([true, null, null])
  })
})

describe('exclusions', () => {
  it('sets one with today as the decision date, then reloads the status', async () => {
    const r = await openedRoot({ set_exclusion: null })
    r.messages.errorCode.value = { code: 'git_failed', detail: null }
    r.homes.markNotApplicable({ clause: '8.3', title: 'Design' })
    expect(r.dialogs.exclusionTarget.value).toEqual({ clause: '8.3', title: 'Design' })
    await r.homes.confirmExclusion('Standard parts only')
    expect(r.dialogs.exclusionTarget.value).toBeNull()
    expect(calls[0]).toEqual(['set_exclusion', { repoPath: '/repo', clause: '8.3', justification: 'Standard parts only', decidedOn: today }])
    expect(names().slice(1)).toEqual(['readiness', 'management_review_status', 'audit_capa_status', 'list_actions', 'read_company', 'list_comments'])
    expect(r.messages.errorCode.value).toBeNull()
  })

  it.each(['cannot_manage', 'not_on_released_branch'])('shows %s in the banner and reloads nothing', async (code) => {
    const r = await openedRoot({
      clear_exclusion: () => {
        throw code
      },
    })
    await r.homes.clearExclusion('8.3')
    expect(names()).toEqual(['clear_exclusion'])
    expect(r.messages.errorCode.value).toEqual({ code: code, detail: null })
  })
})

describe('opening from the homes', () => {
  it.each([
    ['a case on a local draft branch', { branch: 'wip/REC-004', path: null }, ['switch_branch', 'wip/REC-004']],
    ['a case only on the remote', { branch: 'origin/wip/REC-005', path: null }, ['open_remote_draft', 'REC-005']],
    ['a released case', { branch: null, path: '/repo/REC-001.md' }, ['open_document', '/repo/REC-001.md']],
  ])('%s', async (_what, item, [command, arg]) => {
    const r = await openedRoot()
    await r.homes.openFromAuditHome(item)
    const [name, args] = calls[0]
    expect(name).toBe(command)
    expect(Object.values(args)).toContain(arg)
    expect(names()).not.toContain(command === 'open_remote_draft' ? 'switch_branch' : 'open_remote_draft')
  })

  it.each([
    ['REC-004', true, 'switch_branch'],
    ['REC-005', true, 'open_remote_draft'],
    ['POL-001', false, 'open_document'],
  ])('openRecord %s (draft %s) uses %s', async (id, draft, command) => {
    const r = await openedRoot()
    await r.homes.openRecord(id, draft)
    expect(calls[0][0]).toBe(command)
  })

  it('a readiness Continue on a remote-only draft opens it read-only; an unknown id opens nothing', async () => {
    const r = await openedRoot()
    await r.homes.openFromReadiness('REC-005')
    expect(names()).toEqual(['open_remote_draft', 'set_aside_versions'])
    expect(r.document.remoteDraft.value?.doc_id).toBe('REC-005')
    calls = []
    await r.homes.openFromReadiness('PRO-404')
    expect(names()).toEqual([])
  })

  it('continuing a review whose draft is on the remote opens it read-only', async () => {
    const r = await openedRoot()
    r.repository.drafts.value = [...r.repository.drafts.value, { doc_id: 'REC-007', title: 'Review', branch: 'origin/wip/REC-007', remote: true }]
    await r.records.continueReviewDraft()
    expect(names()).toEqual(['open_remote_draft', 'set_aside_versions'])
  })

  it('the inbox switches to the home of its item behind the guard', async () => {
    const r = await openedRoot()
    await r.document.showDocument('/repo/POL-001.md')
    r.document.editing.value = true
    r.document.editorText.value = 'changed'
    await r.homes.openAttention({ kind: 'review', title: '', owner: null, due: null, overdue: false, mine: false, home: 'readiness' })
    expect(r.editing.pendingAction.value).not.toBeNull()
    await r.editing.discardAndContinue()
    expect([r.homes.homeView.value, r.document.docPath.value, r.homes.homeVisible.value]).toEqual(['readiness', null, true])
  })

  it('schedule and a new case open their dialogs, the case without a source', async () => {
    const r = await openedRoot()
    // A source left from an earlier case does not carry over; one dialog is open at a time.
    r.dialogs.show({ name: 'newCapa', source: { docId: 'REC-001', title: 'Audit' } })
    r.dialogs.close('newCapa')
    r.homes.newCapa()
    expect([r.dialogs.newCapaOpen.value, r.dialogs.capaSource.value]).toEqual([true, null])
    r.homes.scheduleAudit()
    expect(r.dialogs.scheduleAuditOpen.value).toBe(true)
  })
})

describe('the attention items of the status store', () => {
  it('follow the action list, the statuses and the caller', async () => {
    const r = await openedRoot({
      list_actions: [{ doc_id: 'REC-001', doc_title: null, text: 'Calibrate', owner: 'Ada', due: '2000-01-01', done: false, draft: false }],
    })
    await r.status.statusReload()
    expect(r.status.attentionItems.value.map((i) => [i.kind, i.mine, i.overdue])).toEqual([['action', true, true]])
    r.accounts.identity.value = null
    expect(r.status.attentionItems.value[0].mine).toBe(false)
  })
})
