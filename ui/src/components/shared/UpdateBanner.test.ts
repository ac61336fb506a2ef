import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  const invoke = vi.fn(async (..._a: unknown[]) => null as unknown)
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { invoke } from '../../lib/bridge'
import { catalogue } from '../../i18n'
import UpdateBanner from './UpdateBanner.vue'
import UnsavedDialog from '../dialogs/UnsavedDialog.vue'
import { createStores, provideStores, storesKey, type Stores } from '../../lib/stores/index'

const calls = vi.mocked(invoke)
const offer = { handle: 7, current_version: '0.2.0', version: '0.3.0', date: null, notes: null, raw: {} }

// Answers by command name; a function answer runs, an Error rejects.
function answer(table: Record<string, unknown>) {
  calls.mockImplementation(async (name: unknown) => {
    const a = table[name as string]
    if (a instanceof Error) throw a.message
    return typeof a === 'function' ? (a as () => unknown)() : (a ?? null)
  })
}

async function banner(guard?: (action: () => unknown) => unknown) {
  const provide = guard ? { [storesKey as symbol]: { editing: { guardUnsaved: guard } } } : {}
  const w = mount(UpdateBanner, { global: { plugins: [catalogue], provide }, attachTo: document.body })
  await flushPromises()
  return w
}

const names = () => calls.mock.calls.map((c) => c[0])

beforeEach(() => {
  calls.mockReset()
  catalogue.global.locale.value = 'en'
})

describe('update banner', () => {
  it('asks once on mounting and shows nothing when no release is offered or the check fails', async () => {
    for (const reply of [null, new Error('update_check_failed: offline'), { version: '0.3.0' }]) {
      calls.mockReset()
      answer({ 'framework:updater.check': reply })
      const w = await banner()
      expect(calls.mock.calls).toEqual([['framework:updater.check', {}]])
      expect(w.find('.update-banner').exists()).toBe(false)
      w.unmount()
    }
  })

  it('offers the release, and Later hides it for the rest of the run', async () => {
    answer({ 'framework:updater.check': offer })
    const w = await banner()
    const el = w.find('.update-banner')
    expect(el.attributes('role')).toBe('status')
    expect(w.find('.update-msg').text()).toBe('pexa 0.3.0 is available')
    expect(w.findAll('.update-actions button').map((b) => b.text())).toEqual(['Install', 'Later'])
    await w.find('.update-later').trigger('click')
    await flushPromises()
    expect(w.find('.update-banner').exists()).toBe(false)
    expect(names()).toEqual(['framework:updater.check'])
  })

  it('installs, then restarts through the guard; a held restart leaves the banner idle', async () => {
    let finish!: () => void
    answer({
      'framework:updater.check': offer,
      'framework:updater.download_and_install': () => new Promise<void>((r) => (finish = r)),
    })
    const held: Array<() => unknown> = []
    const w = await banner((action) => void held.push(action))
    await w.find('.update-install').trigger('click')
    await flushPromises()
    expect(w.find('.update-msg').text()).toBe('Downloading…')
    expect(w.find('.update-actions').exists()).toBe(false)
    expect(calls.mock.calls[1]).toEqual(['framework:updater.download_and_install', { handle: 7 }])
    finish()
    await flushPromises()
    // Unsaved edits hold the restart: nothing restarts and the banner is gone.
    expect(names()).not.toContain('framework:process.restart')
    expect(w.find('.update-banner').exists()).toBe(false)
    expect(held).toHaveLength(1)
    // Discarding or saving runs the held restart.
    await held[0]()
    expect(names()).toContain('framework:process.restart')
  })

  it('restarts at once without a guard, and shows the failure without a button when a step fails', async () => {
    answer({ 'framework:updater.check': offer })
    const ok = await banner()
    await ok.find('.update-install').trigger('click')
    await flushPromises()
    expect(names()).toEqual(['framework:updater.check', 'framework:updater.download_and_install', 'framework:process.restart'])
    ok.unmount()

    for (const failing of ['framework:updater.download_and_install', 'framework:process.restart']) {
      calls.mockReset()
      answer({ 'framework:updater.check': offer, [failing]: new Error('update_failed: signature') })
      const w = await banner()
      await w.find('.update-install').trigger('click')
      await flushPromises()
      expect(w.find('.update-msg').text(), failing).toBe('Update failed — you can try again later.')
      expect(w.findAll('button'), failing).toHaveLength(0)
      w.unmount()
    }
  })

  it('speaks the interface language', async () => {
    catalogue.global.locale.value = 'de'
    answer({ 'framework:updater.check': offer })
    const w = await banner()
    expect(w.find('.update-msg').text()).toBe('pexa 0.3.0 ist verfügbar')
    expect(w.find('.update-later').text()).toBe('Später')
  })
})

describe('update banner with unsaved edits', () => {
  // The banner and the unsaved-changes dialog wired to the root as the page wires them, with a
  // draft open in the editor and changed.
  let root: Stores
  const Page = defineComponent({
    setup() {
      root = provideStores(createStores())
      return () =>
        h('div', [
          h(UpdateBanner),
          root.editing.pendingAction.value
            ? h(UnsavedDialog, {
                saving: root.editing.saving.value,
                onSave: () => root.editing.saveAndContinue(),
                onDiscard: () => root.editing.discardAndContinue(),
                onKeep: () => root.editing.keepEditing(),
              })
            : null,
        ])
    },
  })

  async function dirtyPage(save: () => unknown = () => null) {
    answer({
      'framework:updater.check': offer,
      open_repository: { documents: [], drafts: [], current_branch: 'wip/PRO-001' },
      save_document: save,
    })
    const w = mount(Page, { global: { plugins: [catalogue] }, attachTo: document.body })
    await root.workspace.openRepository('/repo')
    root.document.docPath.value = '/repo/PRO-001.md'
    root.document.editing.value = true
    root.document.savedText.value = 'old'
    root.document.editorText.value = 'new text'
    await flushPromises()
    await w.find('.update-install').trigger('click')
    await flushPromises()
    return w
  }
  const restarted = () => names().includes('framework:process.restart')

  it('asks before the restart, and Keep editing keeps the text and the running program', async () => {
    const w = await dirtyPage()
    expect(names()).toContain('framework:updater.download_and_install')
    expect(document.querySelector('[role=dialog]')).not.toBeNull()
    expect(restarted()).toBe(false)
    await w.find('.dialog .ghost').trigger('click')
    await flushPromises()
    expect(document.querySelector('[role=dialog]')).toBeNull()
    expect(restarted()).toBe(false)
    expect(root.document.editorText.value).toBe('new text')
    expect(root.document.dirty.value).toBe(true)
    expect(w.find('.update-banner').exists()).toBe(false)
    w.unmount()
  })

  it('restarts after Save and continue, and not when the save fails', async () => {
    const saved = await dirtyPage(() => null)
    await saved.find('.dialog .primary').trigger('click')
    await flushPromises()
    expect(names()).toContain('save_document')
    expect(restarted()).toBe(true)
    saved.unmount()

    calls.mockReset()
    const failing = await dirtyPage(() => {
      throw 'git_failed'
    })
    await failing.find('.dialog .primary').trigger('click')
    await flushPromises()
    expect(restarted()).toBe(false)
    expect(root.document.editorText.value).toBe('new text')
    expect(failing.find('.update-banner').exists()).toBe(false)
    failing.unmount()
  })
})
