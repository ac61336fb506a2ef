import { beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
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
const reject = (code: unknown) => () => {
  throw code
}
const names = () => calls.map(([n]) => n)

const view = {
  documents: [
    { doc_id: 'POL-001', title: 'Quality policy', status: 'released', path: '/repo/POL-001.md', supersedes: null },
    { doc_id: 'POL-002', title: 'Policy v2', status: 'released', path: '/repo/POL-002.md', supersedes: 'POL-001 v1.0' },
  ],
  drafts: [{ doc_id: 'PRO-004', title: 'Draft', branch: 'wip/PRO-004', remote: false }],
  current_branch: 'main',
}
const document = (status: string | null, id: string | null = 'POL-001') => ({
  meta: { doc_id: id, title: 'Quality policy', status },
  body_html: '<p>x</p>',
  repo: { branch: 'main', short_commit: 'abc1234' },
  file_name: 'POL-001.md',
})

beforeEach(() => {
  catalogue.global.locale.value = 'en'
})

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
    expect(r.messages.errorCode.value).toBe('not_in_git_repo')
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
    expect(r.messages.errorCode.value).toBe('signing_failed')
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
      list_actions: [1],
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

describe('documents', () => {
  it('opens a released document with its verification and history', async () => {
    backend({
      open_repository: view,
      open_document: document('released'),
      verify_document: { status: 'verified', signer_name: 'Ada' },
      version_history: [{ version: '1.0' }],
    })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.document.showDocument('/repo/POL-001.md')
    await new Promise((res) => setTimeout(res, 0))
    expect(r.document.doc.value?.meta.doc_id).toBe('POL-001')
    expect(r.document.verification.value?.status).toBe('verified')
    expect(r.document.history.value).toEqual([{ version: '1.0' }])
    expect(r.document.supersededBy.value).toBe('POL-002')
    expect(r.document.versionable.value).toBe(false)
    expect(r.homes.homeVisible.value).toBe(false)
  })

  it('does not verify a draft or a document without status', async () => {
    for (const status of ['draft', null]) {
      backend({ open_repository: view, open_document: document(status, null) })
      const r = createStores()
      await r.workspace.openRepository('/repo')
      await r.document.showDocument('/repo/POL-001.md')
      expect(names()).not.toContain('verify_document')
      expect(names()).not.toContain('version_history')
      expect(r.document.doc.value).not.toBeNull()
    }
  })

  it('treats a verification that is not available as a failed opening', async () => {
    backend({ open_repository: view, open_document: document('released') })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.document.showDocument('/repo/POL-001.md')
    expect(r.document.doc.value).toBeNull()
    expect(r.messages.errorCode.value).toBe('not_available')
  })

  it('marks no tree entry while a failed opening leaves the reader empty', async () => {
    let answer: Handler = () => document('released')
    backend({ open_repository: view, open_document: (a: Record<string, unknown>) => answer(a), verify_document: {}, version_history: [] })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.document.showDocument('/repo/POL-001.md')
    expect(r.document.treeSelectedPath.value).toBe('/repo/POL-001.md')
    answer = reject('read_failed')
    await r.document.showDocument('/repo/POL-002.md')
    expect([r.document.doc.value, r.document.treeSelectedPath.value, r.messages.errorCode.value]).toEqual([null, null, 'read_failed'])
    expect(r.homes.homeVisible.value).toBe(false)
    answer = () => document('released')
    await r.document.showDocument('/repo/POL-002.md')
    expect([r.document.treeSelectedPath.value, r.messages.errorCode.value]).toEqual(['/repo/POL-002.md', null])
  })

  it('an unknown document id clears the reader', async () => {
    backend({ open_repository: view, open_document: document('draft') })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.document.showDocument('/repo/POL-001.md')
    await r.document.showDocumentById('SPEC-999')
    expect(r.document.docPath.value).toBeNull()
    expect(r.document.doc.value).toBeNull()
  })

  it('leaves a draft branch through "main" before opening from the tree', async () => {
    let branch = 'wip/PRO-004'
    backend({
      open_repository: () => ({ ...view, current_branch: branch }),
      switch_branch: (a: Record<string, unknown>) => {
        branch = a.branch as string
        return null
      },
      open_document: document('draft'),
    })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    expect(r.repository.draftId.value).toBe('PRO-004')
    await r.workspace.selectFromTree('/repo/POL-001.md')
    expect(calls.find(([n]) => n === 'switch_branch')?.[1]).toEqual({ path: '/repo', branch: 'main' })
    expect(r.repository.onDraftBranch.value).toBe(false)
    expect(r.document.docPath.value).toBe('/repo/POL-001.md')
  })

  it('switches to a draft and opens its file', async () => {
    backend({ open_repository: view, switch_branch: null, open_document: document('draft', 'PRO-004') })
    const r = createStores()
    await r.workspace.openRepository('/repo/')
    await r.workspace.switchToDraft('wip/PRO-004')
    expect(calls.find(([n]) => n === 'open_document')?.[1]).toEqual({ path: '/repo/PRO-004.md' })
  })
})

describe('unsaved-changes guard', () => {
  async function editingRoot(saveResult: Handler | null) {
    backend({ open_repository: view, save_document: saveResult })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    r.document.docPath.value = '/repo/PRO-004.md'
    r.document.editing.value = true
    r.document.editorText.value = r.document.savedText.value = 'body'
    r.document.editAddresses.value = ['4.1', '5.2']
    r.document.savedAddresses.value = ['4.1', '5.2']
    return r
  }

  it('counts reordered clauses and process changes; back to the start is clean', async () => {
    const r = await editingRoot(null)
    expect(r.document.dirty.value).toBe(false)
    r.document.editAddresses.value = ['5.2', '4.1']
    expect(r.document.dirty.value).toBe(true)
    r.document.editAddresses.value = ['4.1', '5.2']
    r.document.editProcess.value = 'Purchasing'
    expect(r.document.dirty.value).toBe(true)
    r.document.editProcess.value = null
    expect(r.document.dirty.value).toBe(false)
  })

  it('runs a navigation at once when nothing changed', async () => {
    const r = await editingRoot(null)
    const action = vi.fn()
    await r.editing.guardUnsaved(action)
    expect(action).toHaveBeenCalledOnce()
    expect(r.editing.pendingAction.value).toBeNull()
  })

  it('holds the latest navigation; keep drops it, discard runs it', async () => {
    const r = await editingRoot(null)
    r.document.editorText.value = 'changed'
    const first = vi.fn()
    const second = vi.fn()
    await r.editing.guardUnsaved(first)
    await r.editing.guardUnsaved(second)
    r.editing.keepEditing()
    expect(r.editing.pendingAction.value).toBeNull()
    await r.editing.guardUnsaved(second)
    await r.editing.discardAndContinue()
    expect(first).not.toHaveBeenCalled()
    expect(second).toHaveBeenCalledOnce()
  })

  it('a failed save drops the navigation and keeps the edits', async () => {
    const r = await editingRoot(reject('not_a_draft'))
    r.document.editorText.value = 'changed'
    const action = vi.fn()
    await r.editing.guardUnsaved(action)
    await r.editing.saveAndContinue()
    expect(action).not.toHaveBeenCalled()
    expect(r.editing.pendingAction.value).toBeNull()
    expect(r.messages.errorCode.value).toBe('not_a_draft')
    expect(r.document.dirty.value).toBe(true)
  })

  it('a successful save sends the buffers, then continues', async () => {
    const r = await editingRoot(() => null)
    r.document.editorText.value = 'changed'
    const action = vi.fn()
    await r.editing.guardUnsaved(action)
    await r.editing.saveAndContinue()
    const sent = calls.find(([n]) => n === 'save_document')?.[1]
    expect(sent).toEqual({ repoPath: '/repo', docPath: '/repo/PRO-004.md', body: 'changed', addresses: ['4.1', '5.2'], process: null })
    expect(action).toHaveBeenCalledOnce()
    expect(r.document.dirty.value).toBe(false)
    expect(r.editing.savedFlash.value).toBe(true)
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

describe('search box', () => {
  it('a text clears the knowledge page and shows the handbook; an empty focus keeps it', async () => {
    backend({ open_repository: view })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    r.homes.knowledgeNode.value = 'n-7.5'
    r.homes.searchActivity()
    expect(r.homes.knowledgeNode.value).toBe('n-7.5')
    r.homes.searchText.value = 'audit'
    r.homes.homeView.value = 'readiness'
    r.homes.searchActivity()
    await nextTick()
    expect(r.homes.knowledgeNode.value).toBeNull()
    expect(r.homes.homeView.value).toBe('handbook')
  })

  it('Control-K and Command-K focus the box, with or without Shift', () => {
    const r = createStores()
    const input = { focus: vi.fn() } as unknown as HTMLInputElement
    r.homes.searchEl.value = input
    for (const init of [{ ctrlKey: true, key: 'k' }, { metaKey: true, key: 'K', shiftKey: true }, { ctrlKey: true, key: 'j' }]) {
      const e = new KeyboardEvent('keydown', { ...init, cancelable: true })
      r.homes.focusSearch(e)
    }
    expect(vi.mocked(input.focus)).toHaveBeenCalledTimes(2)
  })
})
