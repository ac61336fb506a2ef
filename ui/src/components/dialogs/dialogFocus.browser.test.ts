// After a step that takes the focus from under the keyboard (a request that disables the field,
// files dropped from outside the page), the focus is back in the dialog and Escape still closes it.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { userEvent } from '@vitest/browser/context'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'

const fake = vi.hoisted(() => {
  const state = { nextId: 1, fetch: null as null | ((events: unknown[]) => void), sendCode: null as null | (() => Promise<unknown>) }
  async function invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    switch (name) {
      case 'framework:events.listen':
        return state.nextId++
      case 'framework:events.unlisten':
        state.fetch?.([])
        return null
      case 'framework:events.fetch':
        return new Promise((done) => (state.fetch = done))
      case 'stat_import_files':
        return (args.paths as string[]).map((path) => ({ path, name: path.split('/').pop(), size: 100, sha256: null }))
      case 'join_request_code':
        return state.sendCode?.()
    }
    return null
  }
  return { state, invoke }
})
vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: fake.invoke, invokeFramework: (name: string, args = {}) => fake.invoke(`framework:${name}`, args) }
})
import ImportWizard from './ImportWizard.vue'
import JoinDialog from './JoinDialog.vue'
import { makeStores, withStores } from '../shared/storesFixture'

let w: VueWrapper | null = null
afterEach(async () => {
  w?.unmount()
  w = null
  fake.state.sendCode = null
  await flushPromises()
  document.body.innerHTML = ''
})
const panel = () => document.querySelector('[role=dialog]') as HTMLElement
const inside = () => panel().contains(document.activeElement)

describe('focus after a step that took it away', () => {
  it('a failed "Send code" leaves the cursor in the address field, and Escape cancels', async () => {
    let fail: (code: string) => void = () => {}
    fake.state.sendCode = () => new Promise((_, reject) => (fail = reject))
    const stores = makeStores({ repoPath: null })
    const cancelled = vi.spyOn(stores.dialogs, 'close')
    w = mount(JoinDialog, { attachTo: document.body, global: withStores(stores) })
    await userEvent.keyboard('bo@acme.test{Enter}')
    await flushPromises()
    // The field is disabled while the request runs; the dialog holds the focus meanwhile, so
    // Escape still reaches it.
    expect(inside()).toBe(true)
    fail('remote_unreachable')
    await flushPromises()
    expect(document.activeElement).toBe(document.querySelector('.join-email'))
    expect(document.querySelector('.join-error')).not.toBeNull()
    await userEvent.keyboard('{Escape}')
    expect(cancelled.mock.calls).toEqual([['join']])
  })

  it('a sent code moves the cursor to the code field, and Back to the address again', async () => {
    fake.state.sendCode = async () => null
    w = mount(JoinDialog, { attachTo: document.body, global: withStores(makeStores({ repoPath: null })) })
    await userEvent.keyboard('bo@acme.test{Enter}')
    await flushPromises()
    expect(document.activeElement).toBe(document.querySelector('.join-code'))
    await userEvent.click(document.querySelector('.join-back') as HTMLElement)
    await flushPromises()
    expect(document.activeElement).toBe(document.querySelector('.join-email'))
  })

  it('files dropped on the import wizard leave the focus in it, and Escape closes it', async () => {
    const stores = makeStores({ repoPath: '/repo' })
    const closed = vi.spyOn(stores.editing, 'importClosed').mockResolvedValue()
    w = mount(ImportWizard, { attachTo: document.body, global: withStores(stores) })
    await flushPromises()
    // The drop comes from another program: the page had lost its focus before it.
    ;(document.activeElement as HTMLElement | null)?.blur()
    const answer = fake.state.fetch
    fake.state.fetch = null
    answer?.([{ event: 'drag-enter' }, { event: 'drag-drop', payload: { paths: ['/in/Handbook.docx'] } }])
    await flushPromises()
    await vi.waitFor(() => expect(document.querySelectorAll('tr.row')).toHaveLength(1))
    await vi.waitFor(() => expect(inside()).toBe(true))
    await userEvent.keyboard('{Escape}')
    expect(closed.mock.calls).toEqual([[0]])
  })
})
