import { describe, expect, it, vi } from 'vitest'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { type Handler, calls, backend, reject, view } from './testHarness'
import { createStores } from './index'

describe('unsaved-changes guard', () => {
  async function editingRoot(saveResult: Handler<'save_document'> | string) {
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
    const r = await editingRoot('abc1234')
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
    const r = await editingRoot('abc1234')
    const action = vi.fn()
    await r.editing.guardUnsaved(action)
    expect(action).toHaveBeenCalledOnce()
    expect(r.editing.pendingAction.value).toBeNull()
  })

  it('holds the latest navigation; keep drops it, discard runs it', async () => {
    const r = await editingRoot('abc1234')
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
    expect(r.messages.errorCode.value).toEqual({ code: 'not_a_draft', detail: null })
    expect(r.document.dirty.value).toBe(true)
  })

  it('a successful save sends the buffers, then continues', async () => {
    const r = await editingRoot(() => 'abc1234')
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
