import { describe, expect, it, vi } from 'vitest'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { type Handler, calls, backend, reject, names, view, document } from './testHarness'
import { createStores } from './index'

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
    expect(r.messages.errorCode.value).toEqual({ code: 'not_available', detail: null })
  })

  it('marks no tree entry while a failed opening leaves the reader empty', async () => {
    let answer: Handler<'open_document'> = () => document('released')
    backend({ open_repository: view, open_document: (a) => answer(a), verify_document: {}, version_history: [] })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    await r.document.showDocument('/repo/POL-001.md')
    expect(r.document.treeSelectedPath.value).toBe('/repo/POL-001.md')
    answer = reject('read_failed')
    await r.document.showDocument('/repo/POL-002.md')
    expect([r.document.doc.value, r.document.treeSelectedPath.value, r.messages.errorCode.value]).toEqual([
      null,
      null,
      { code: 'read_failed', detail: null },
    ])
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
