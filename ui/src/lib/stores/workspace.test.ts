import { describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { calls, backend, reject, names, view } from './testHarness'
import { createStores } from './index'
import { catalogue } from '../../i18n'

describe('start-up', () => {
  it.each([
    ['fr', 'de-CH', 'fr'],
    [null, 'de-CH', 'de'],
    ['xx', 'de-CH', 'de'],
    [null, 'pt-BR', 'en'],
  ])('stored %s with system %s starts in %s', async (stored, system, lang) => {
    backend({ app_locale: stored, list_templates: [], knowledge_overview: [], connected_repo: null })
    const r = createStores()
    await r.workspace.startUp(system)
    expect(catalogue.global.locale.value).toBe(lang)
  })

  it('takes the stored language asked for before start-up instead of asking again', async () => {
    backend({ list_templates: [], knowledge_overview: [], connected_repo: null })
    const r = createStores()
    await r.workspace.startUp('de-CH', Promise.resolve('it'))
    expect(catalogue.global.locale.value).toBe('it')
    expect(names()).not.toContain('app_locale')
  })

  it('with no last repository sends no repository command and shows no banner', async () => {
    backend({ app_locale: reject('broken'), list_templates: reject('x'), knowledge_overview: [], connected_repo: null })
    const r = createStores()
    await r.workspace.startUp('en-GB')
    expect(names()).toEqual(['app_locale', 'list_templates', 'knowledge_overview', 'connected_repo'])
    expect(r.repository.repoPath.value).toBeNull()
    expect(r.messages.errorCode.value).toBeNull()
    expect(r.status.templates.value).toEqual([])
  })

  it('a vanished last repository leaves the connect screen with the banner', async () => {
    backend({ app_locale: null, list_templates: [], knowledge_overview: [], connected_repo: '/gone', open_repository: reject('not_in_git_repo') })
    const r = createStores()
    await r.workspace.startUp('en')
    expect(r.repository.repoPath.value).toBeNull()
    expect(r.messages.errorCode.value).toEqual({ code: 'not_in_git_repo', detail: null })
    expect(names()).not.toContain('sync_now')
  })
})

describe('a folder that holds no quality system yet', () => {
  const empty = { documents: [], drafts: [], current_branch: null }
  it.each([
    ['is no repository', { open_repository: reject('not_in_git_repo') }],
    ['has no history', { open_repository: empty }],
  ])('chosen, it %s: the start is offered, not an error', async (_case, answers) => {
    backend({ 'framework:dialog.open': '/work/acme', ...answers })
    const r = createStores()
    await r.workspace.chooseRepository()
    expect(r.repository.startFolder.value).toBe('/work/acme')
    expect(r.messages.errorCode.value).toBeNull()
    expect(r.repository.repoPath.value).toBeNull()
  })

  it('starts the chosen folder, then opens it; a failed start keeps the offer with its banner', async () => {
    let fails = true
    backend({
      'framework:dialog.open': '/work/acme',
      start_quality_system: () => {
        if (fails) throw 'signing_failed'
        return { name: 'Ada', role: 'admin' }
      },
      open_repository: () => (fails ? empty : { ...empty, current_branch: 'main' }),
      my_identity: { name: 'Ada', role: 'admin' },
      list_signers: [],
    })
    const r = createStores()
    await r.repository.chooseStartFolder()
    await r.workspace.startQualitySystem('Ada')
    expect(r.messages.errorCode.value).toEqual({ code: 'signing_failed', detail: null })
    expect(r.repository.startFolder.value).toBe('/work/acme')
    fails = false
    await r.workspace.startQualitySystem('Ada')
    expect(calls.find(([n]) => n === 'start_quality_system')?.[1]).toEqual({ path: '/work/acme', name: 'Ada' })
    expect(r.repository.startFolder.value).toBeNull()
    expect(r.repository.repoPath.value).toBe('/work/acme')
    expect(r.accounts.identity.value?.role).toBe('admin')
  })
})

describe('openRepository', () => {
  it('reads the repository and every overview; a failing call empties only its own value', async () => {
    backend({
      open_repository: view,
      my_identity: { name: 'Ada Lovelace', role: 'admin', public_key: 'k' },
      list_signers: [{ name: 'Ada Lovelace', role: 'admin', public_key: 'k' }],
      remote_status: reject('git_failed'),
      readiness: reject('not_available'),
      management_review_status: { draft: null },
      audit_capa_status: reject('not_available'),
      list_actions: [{}],
      read_company: { name: '' },
      list_comments: [{ doc_id: 'POL-001', status: 'open' }],
    })
    const r = createStores()
    await r.workspace.openRepository('/srv/acme-qms/')
    expect(r.repository.repoPath.value).toBe('/srv/acme-qms/')
    expect(r.repository.repoName.value).toBe('acme-qms')
    expect(r.repository.documents.value).toHaveLength(2)
    expect(r.accounts.identity.value?.name).toBe('Ada Lovelace')
    expect(r.accounts.credentialSet.value).toBe(false)
    expect(r.status.readiness.value).toBeNull()
    expect(r.status.mrStatus.value).toEqual({ draft: null })
    expect(r.status.openFeedback.value).toBe(1)
    expect(names().slice(-6)).toEqual(['readiness', 'management_review_status', 'audit_capa_status', 'list_actions', 'read_company', 'list_comments'])
    expect(r.messages.errorCode.value).toBeNull()
  })

  it('keeps the identity of before when my_identity rejects', async () => {
    backend({ open_repository: view, my_identity: { name: 'A', role: 'reader', public_key: 'k' }, list_signers: [] })
    const r = createStores()
    await r.workspace.openRepository('/a')
    backend({ open_repository: view, my_identity: reject('git_failed') })
    await r.workspace.openRepository('/b')
    expect(r.repository.repoPath.value).toBe('/b')
    expect(r.accounts.identity.value?.name).toBe('A')
  })
})

describe('automatic sync', () => {
  it('runs only with a stored credential and maps failures to states', async () => {
    backend({ open_repository: view, remote_status: { credential_set: false } })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.workspace.runAutoSync()
    expect(names()).not.toContain('sync_now')

    for (const [code, state] of [
      ['remote_auth', 'issue'],
      ['remote_unreachable', 'offline'],
      [{ weird: true }, 'offline'],
    ] as const) {
      backend({ open_repository: view, remote_status: { credential_set: true }, sync_now: reject(code) })
      const s = createStores()
      await s.workspace.openRepository('/repo')
      await s.workspace.runAutoSync()
      expect(s.workspace.syncState.value).toBe(state)
    }
  })

  it('runs once more when asked during a run, and reopens after a fast-forward', async () => {
    let release: () => void = () => {}
    let runs = 0
    backend({
      open_repository: view,
      remote_status: { credential_set: true },
      sync_now: () => {
        runs++
        return runs === 1 ? new Promise((res) => (release = () => res({ main_fast_forwarded: true }))) : { main_fast_forwarded: false }
      },
    })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    const first = r.workspace.runAutoSync()
    await nextTick()
    await r.workspace.runAutoSync()
    await r.workspace.runAutoSync()
    expect(r.workspace.syncAgain.value).toBe(true)
    release()
    await first
    expect(runs).toBe(2)
    expect(names().filter((n) => n === 'open_repository')).toHaveLength(2)
    expect(r.workspace.syncState.value).toBe('synced')
  })

  it('runs Sync now after the run under way, through the same states, reading the repository anew, and hands its failure on', async () => {
    let release: () => void = () => {}
    let runs = 0
    const refused = { doc_id: 'PRO-004', title: null, remote_title: null }
    backend({
      open_repository: view,
      remote_status: { credential_set: true },
      sync_now: () => {
        runs++
        if (runs === 1) return new Promise((res) => (release = () => res({ main_fast_forwarded: false })))
        if (runs === 2) return { main_fast_forwarded: false, refused_drafts: [refused] }
        throw 'remote_auth'
      },
    })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    const automatic = r.workspace.runAutoSync()
    const asked = r.workspace.syncNow()
    await nextTick()
    expect(runs).toBe(1)
    release()
    await automatic
    expect((await asked).refused_drafts).toEqual([refused])
    expect(runs).toBe(2)
    expect(r.workspace.refusedDrafts.value).toEqual([refused])
    // A draft the remote did not take is for the person to know of: not "synced".
    expect(r.workspace.syncState.value).toBe('partial')
    expect(names().filter((n) => n === 'open_repository')).toHaveLength(2)
    await expect(r.workspace.syncNow()).rejects.toBe('remote_auth')
    expect(r.workspace.syncState.value).toBe('issue')
  })

  it('wipes local access when the account was deactivated', async () => {
    backend({ open_repository: view, remote_status: { credential_set: true }, sync_now: reject('account_deactivated'), offboard_wipe: null })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.workspace.runAutoSync()
    expect(r.repository.repoPath.value).toBeNull()
    expect(r.messages.offboarded.value).toBe(true)
    expect(r.repository.documents.value).toEqual([])
    expect(r.workspace.syncState.value).toBe('idle')
  })
})
