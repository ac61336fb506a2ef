import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { invoke } from '../bridge'
import { createStores } from './index'
import { catalogue } from '../../i18n'
import { readAudit } from '../records/audit'
import { readCapa } from '../records/capa'
import { readManagementReview } from '../records/managementReview'
import { localeTexts } from '../records/localeTexts'

type Handler = (args: Record<string, unknown>) => unknown
let calls: [string, Record<string, unknown>][] = []
function backend(handlers: Record<string, Handler | unknown>) {
  calls = []
  vi.mocked(invoke).mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args])
    const h = Object.prototype.hasOwnProperty.call(handlers, name) ? handlers[name] : null
    return (typeof h === 'function' ? (h as Handler)(args) : h) as never
  })
}
const argsOf = (name: string) => calls.filter(([n]) => n === name).map(([, a]) => a)
const texts = localeTexts()
const facts = (over: Record<string, unknown> = {}) => ({
  relates_to: [],
  audit_scope: null,
  audit_date: null,
  auditor: null,
  due: null,
  effectiveness_on: null,
  closed_on: null,
  ...over,
})

let branch = 'main'
const repoView = () => ({
  documents: [{ doc_id: 'REC-0001', title: 'Audit', status: 'released', path: '/repo/REC-0001.md', addresses: ['9.2'] }],
  drafts: [{ doc_id: 'REC-0009', title: 'Review', branch: 'origin/wip/REC-0009', remote: true }],
  current_branch: branch,
})
const opened = (meta: Record<string, unknown>) => ({ meta, body_html: '', repo: {}, file_name: 'x.md' })

function standard(extra: Record<string, unknown> = {}) {
  backend({
    open_repository: repoView,
    list_signers: [],
    list_comments: [],
    list_actions: [],
    readiness: { percent: 50, covered: 1, applicable: 2, requirements: [] },
    management_review_status: { last_review: null, due_on: null, overdue: false, draft: { doc_id: 'REC-0009', branch: 'origin/wip/REC-0009' } },
    read_company: { name: 'Acme' },
    release_activity: [],
    open_document: (a: Record<string, unknown>) =>
      a.path === '/repo/REC-0001.md'
        ? opened({ doc_id: 'REC-0001', title: 'Audit', status: 'released', addresses: ['9.2'], audit_date: '2026-01-01' })
        : opened({ doc_id: 'REC-0010', status: 'draft', addresses: ['10.2'], due: '2026-04-10', relates_to: ['REC-0001'] }),
    new_document: () => {
      branch = 'wip/REC-0010'
      return { doc_id: 'REC-0010', path: '/repo/REC-0010.md', branch: 'wip/REC-0010' }
    },
    start_new_version: () => {
      branch = 'wip/REC-0010'
      return { doc_id: 'REC-0010', path: '/repo/REC-0010.md', branch: 'wip/REC-0010' }
    },
    ...extra,
  })
}

beforeEach(() => {
  catalogue.global.locale.value = 'en'
  branch = 'main'
})

describe('record handlers of the records store', () => {
  it('keep the first facts as the saved ones, and the plain editor forgets them', async () => {
    standard()
    branch = 'wip/REC-0001'
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.document.showDocument('/repo/REC-0001.md')
    r.records.enterRecordMode()
    r.records.recordReady('# A\n')
    r.records.recordFacts(facts({ audit_date: '2026-01-01' }))
    r.records.recordFacts(facts({ audit_date: '2026-02-01' }))
    expect(r.document.savedFacts.value).toEqual(facts({ audit_date: '2026-01-01' }))
    expect(r.document.dirty.value).toBe(true)
    r.records.openPlainEditor()
    expect([r.document.recordMode.value, r.document.editing.value, r.document.editFacts.value, r.document.savedFacts.value]).toEqual([
      false,
      true,
      null,
      null,
    ])
  })

  it('open a review draft that lives only on the remote read-only', async () => {
    standard({ open_remote_draft: opened({ doc_id: 'REC-0009', addresses: ['9.3'] }) })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.records.continueReviewDraft()
    expect(argsOf('switch_branch')).toEqual([])
    expect(argsOf('open_remote_draft')).toEqual([{ repoPath: '/repo', docId: 'REC-0009' }])
    expect(r.document.recordMode.value).toBe(false)
    expect(r.document.remoteDraft.value?.doc_id).toBe('REC-0009')
  })

  it('continue a released case as a minor version, structured', async () => {
    standard()
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.document.showDocument('/repo/REC-0001.md')
    await r.records.continueCase()
    expect(argsOf('start_new_version')[0]).toMatchObject({ repoPath: '/repo', docPath: '/repo/REC-0001.md', bump: 'minor' })
    expect(r.document.docPath.value).toBe('/repo/REC-0010.md')
    expect(r.document.recordMode.value).toBe(true)
  })

  it('leave everything as it was when the case already has a draft', async () => {
    standard({ start_new_version: () => Promise.reject('draft_exists') })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.document.showDocument('/repo/REC-0001.md')
    await r.records.continueCase()
    expect(r.messages.errorCode.value).toEqual({ code: 'draft_exists', detail: null })
    expect([r.document.docPath.value, r.document.recordMode.value]).toEqual(['/repo/REC-0001.md', false])
  })

  it('raise a case from the open document with its source line and facts', async () => {
    standard()
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.document.showDocument('/repo/REC-0001.md')
    r.records.requestCapa(true)
    expect(r.dialogs.capaSource.value).toEqual({ docId: 'REC-0001', title: 'Audit' })
    await r.records.createCapa({ title: 'Leak', due: '2026-04-10' })
    expect([r.dialogs.newCapaOpen.value, r.dialogs.capaSource.value]).toEqual([false, null])
    const want = facts({ relates_to: ['REC-0001'], due: '2026-04-10' })
    expect(argsOf('new_document')[0]).toMatchObject({ docType: 'REC', title: 'Leak', locale: 'en', facts: want })
    const save = argsOf('save_document')[0]
    expect(save).toMatchObject({ docPath: '/repo/REC-0010.md', addresses: ['10.2'], facts: want })
    const capa = readCapa(texts, save.body as string)!
    expect([capa.title, capa.source, capa.stages.what]).toEqual(['Leak', ['Raised from REC-0001 — Audit'], 'Leak'])
    expect(r.document.recordMode.value).toBe(true)
  })

  it('schedule an audit with its plan and facts', async () => {
    standard()
    const r = createStores()
    await r.workspace.openRepository('/repo')
    r.dialogs.scheduleAuditOpen.value = true
    await r.records.createAudit({ title: 'Internal audit — Sales 2026', process: 'Sales', date: '2026-05-12', auditor: 'Bo' })
    expect(r.dialogs.scheduleAuditOpen.value).toBe(false)
    const save = argsOf('save_document')[0]
    expect(save.facts).toEqual(facts({ audit_scope: 'Sales', audit_date: '2026-05-12', auditor: 'Bo' }))
    expect(readAudit(texts, save.body as string)!.plan).toEqual([
      'Process: Sales',
      'Auditor: Bo',
      'Impartiality: the auditor does not audit their own work (ISO 9.2).',
    ])
  })

  it('start a management review from the release activity, the company and the open cases, without facts', async () => {
    standard({
      audit_capa_status: {
        processes: [],
        audits: [],
        capas: [
          {
            doc_id: 'REC-0011',
            title: 'Unsigned order',
            owner: null,
            due: '2026-09-01',
            relates_to: [],
            closed: false,
            overdue: false,
            draft: true,
            path: null,
            branch: 'wip/REC-0011',
          },
        ],
        cycle_months: 12,
      },
    })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.records.startManagementReview()
    expect(argsOf('release_activity')).toEqual([{ repoPath: '/repo' }])
    const save = argsOf('save_document')[0]
    expect(save.addresses).toEqual(['9.3'])
    expect('facts' in save).toBe(false)
    const read = readManagementReview(texts, save.body as string)!
    expect(read.purpose).toContain('at Acme')
    expect(read.rows.find((row) => row.key === 'nonconformities')!.auto).toEqual([
      'Corrective actions still in progress: REC-0011 — Unsigned order (due 2026-09-01)',
    ])
    expect(argsOf('new_document')[0].title).toBe(read.title)
  })

  it('stop at a failed company read', async () => {
    standard({ read_company: () => Promise.reject('release_invalid') })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.records.startManagementReview()
    expect(r.messages.errorCode.value).toEqual({ code: 'release_invalid', detail: null })
    expect(argsOf('new_document')).toEqual([])
  })
})
