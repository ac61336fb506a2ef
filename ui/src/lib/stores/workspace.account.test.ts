import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { invoke } from '../bridge'
import { createStores } from './index'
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

const view = (path: string) => ({
  documents: [{ doc_id: 'POL-001', title: 'Policy', status: 'released', path: `${path}/POL-001.md` }],
  drafts: [],
  current_branch: 'main',
})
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
    const r = createStores()
    await r.workspace.startUp('en')
    await vi.waitFor(() => expect(names()).toContain('accounts_status'))
    await new Promise((done) => setTimeout(done, 0))
    expect(names().includes('offboard_wipe')).toBe(wiped)
    expect(r.repository.repoPath.value).toBe(wiped ? null : '/companies/acme')
    expect(r.messages.offboarded.value).toBe(wiped)
    expect(r.repository.documents.value).toHaveLength(wiped ? 0 : 1)
  })

  it('a failing check or wipe is not shown, and the wipe still resets the screen', async () => {
    backend({
      ...startUpWith(null),
      accounts_status: () => {
        throw 'backend_unreachable'
      },
    })
    const quiet = createStores()
    await quiet.workspace.startUp('en')
    await new Promise((done) => setTimeout(done, 0))
    expect(quiet.messages.errorCode.value).toBeNull()
    expect(quiet.repository.repoPath.value).toBe('/companies/acme')

    backend({
      ...startUpWith({ deactivated: true, binding }),
      offboard_wipe: () => {
        throw 'read_failed: busy'
      },
    })
    const r = createStores()
    await r.workspace.startUp('en')
    await vi.waitFor(() => expect(r.messages.offboarded.value).toBe(true))
    // The copy that stayed is named, never claimed removed.
    expect(r.messages.offboardedFolderKept.value).toBe('/companies/acme')
    expect(r.messages.errorCode.value).toBeNull()
    expect(r.accounts.identity.value).toBeNull()
    expect(r.accounts.signers.value).toEqual([])
  })
})

describe('the settings dialog reporting a deactivated account', () => {
  it.each([
    [{ deactivated: true, binding }, true],
    [{ deactivated: true, binding: null }, false],
    [{ deactivated: true }, false],
  ])('%j wipes: %s', async (status, wiped) => {
    backend({ open_repository: view('/companies/acme'), remote_status: { credential_set: false }, offboard_wipe: null })
    const r = createStores()
    await r.workspace.openRepository('/companies/acme')
    r.dialogs.settingsOpen.value = true
    await r.workspace.wipeIfBound(status)
    expect(calls.filter(([n]) => n === 'offboard_wipe')).toEqual(wiped ? [['offboard_wipe', { repoPath: '/companies/acme' }]] : [])
    expect(r.dialogs.settingsOpen.value).toBe(!wiped)
    expect(r.messages.offboarded.value).toBe(wiped)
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
    const r = createStores()
    await r.workspace.openRepository('/old')
    await r.document.showDocument('/old/POL-001.md')
    r.dialogs.joinOpen.value = true
    calls = []
    await r.workspace.finishJoin('/data/companies/acme')
    expect(r.dialogs.joinOpen.value).toBe(false)
    expect(r.document.docPath.value).toBeNull()
    expect(r.repository.repoPath.value).toBe('/data/companies/acme')
    expect(calls[0]).toEqual(['open_repository', { path: '/data/companies/acme' }])
    await vi.waitFor(() => expect(names()).toContain('sync_now'))
  })

  it('shows a failed opening in the error banner', async () => {
    backend({
      open_repository: () => {
        throw 'not_in_git_repo'
      },
    })
    const r = createStores()
    r.dialogs.joinOpen.value = true
    await r.workspace.finishJoin('/data/companies/acme')
    expect(r.dialogs.joinOpen.value).toBe(false)
    expect(r.messages.errorCode.value).toEqual({ code: 'not_in_git_repo', detail: null })
    expect(names()).not.toContain('sync_now')
  })
})
