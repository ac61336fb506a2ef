import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { invoke } from '../bridge'
import { useRoot } from './root'
import { catalogue } from '../../i18n'

type Handler = (args: Record<string, unknown>) => unknown
let calls: [string, Record<string, unknown>][] = []
function backend(handlers: Record<string, Handler | unknown>) {
  calls = []
  vi.mocked(invoke).mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args])
    const h = Object.prototype.hasOwnProperty.call(handlers, name) ? handlers[name] : undefined
    if (h === undefined) throw 'not_available'
    return (typeof h === 'function' ? (h as Handler)(args) : h) as never
  })
}
const names = () => calls.map(([n]) => n)

const view = (path: string) => ({ documents: [{ doc_id: 'POL-001', title: 'Policy', status: 'released', path: `${path}/POL-001.md` }], drafts: [], current_branch: 'main' })
const binding = { company_id: 'co-1', api_base: 'https://accounts.example.com' }
const startUpWith = (status: unknown) => ({
  app_locale: 'en',
  list_templates: [],
  knowledge_overview: [],
  connected_repo: '/companies/acme',
  open_repository: view('/companies/acme'),
  remote_status: { credential_set: false },
  accounts_status: status,
  offboard_wipe: null,
})

beforeEach(() => {
  catalogue.global.locale.value = 'en'
})

describe('account check after start-up', () => {
  it.each([
    ['deactivated and bound', { deactivated: true, binding }, true],
    ['deactivated without a binding', { deactivated: true, binding: null }, false],
    ['active and bound', { deactivated: false, binding }, false],
    ['an answer without fields', null, false],
  ])('%s', async (_name, status, wiped) => {
    backend(startUpWith(status))
    const r = useRoot()
    await r.startUp('en')
    await vi.waitFor(() => expect(names()).toContain('accounts_status'))
    await new Promise((done) => setTimeout(done, 0))
    expect(names().includes('offboard_wipe')).toBe(wiped)
    expect(r.repoPath.value).toBe(wiped ? null : '/companies/acme')
    expect(r.offboarded.value).toBe(wiped)
    expect(r.documents.value).toHaveLength(wiped ? 0 : 1)
  })

  it('a failing check or wipe is not shown, and the wipe still resets the screen', async () => {
    backend({ ...startUpWith(null), accounts_status: () => { throw 'backend_unreachable' } })
    const quiet = useRoot()
    await quiet.startUp('en')
    await new Promise((done) => setTimeout(done, 0))
    expect(quiet.errorCode.value).toBeNull()
    expect(quiet.repoPath.value).toBe('/companies/acme')

    backend({ ...startUpWith({ deactivated: true, binding }), offboard_wipe: () => { throw 'read_failed: busy' } })
    const r = useRoot()
    await r.startUp('en')
    await vi.waitFor(() => expect(r.offboarded.value).toBe(true))
    expect(r.errorCode.value).toBeNull()
    expect(r.identity.value).toBeNull()
    expect(r.signers.value).toEqual([])
  })
})

describe('the settings dialog reporting a deactivated account', () => {
  it.each([
    [{ deactivated: true, binding }, true],
    [{ deactivated: true, binding: null }, false],
    [{ deactivated: true }, false],
  ])('%j wipes: %s', async (status, wiped) => {
    backend({ open_repository: view('/companies/acme'), remote_status: { credential_set: false }, offboard_wipe: null })
    const r = useRoot()
    await r.openRepository('/companies/acme')
    r.settingsOpen.value = true
    await r.wipeIfBound(status)
    expect(calls.filter(([n]) => n === 'offboard_wipe')).toEqual(wiped ? [['offboard_wipe', { repoPath: '/companies/acme' }]] : [])
    expect(r.settingsOpen.value).toBe(!wiped)
    expect(r.offboarded.value).toBe(wiped)
  })
})

describe('finishing a join', () => {
  it('closes the dialog and the open document, opens the joined folder and syncs it', async () => {
    backend({
      open_repository: (args: Record<string, unknown>) => view(args.path as string),
      open_document: { meta: { doc_id: 'POL-001', status: 'draft' }, file_name: 'POL-001.md' },
      remote_status: { credential_set: true },
      sync_now: { main_fast_forwarded: false },
    })
    const r = useRoot()
    await r.openRepository('/old')
    await r.showDocument('/old/POL-001.md')
    r.joinOpen.value = true
    calls = []
    await r.finishJoin('/data/companies/acme')
    expect(r.joinOpen.value).toBe(false)
    expect(r.docPath.value).toBeNull()
    expect(r.repoPath.value).toBe('/data/companies/acme')
    expect(calls[0]).toEqual(['open_repository', { path: '/data/companies/acme' }])
    await vi.waitFor(() => expect(names()).toContain('sync_now'))
  })

  it('shows a failed opening in the error banner', async () => {
    backend({ open_repository: () => { throw 'not_in_git_repo' } })
    const r = useRoot()
    r.joinOpen.value = true
    await r.finishJoin('/data/companies/acme')
    expect(r.joinOpen.value).toBe(false)
    expect(r.errorCode.value).toBe('not_in_git_repo')
    expect(names()).not.toContain('sync_now')
  })
})
