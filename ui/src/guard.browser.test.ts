import { afterEach, describe, expect, it, vi } from 'vitest'
import { userEvent } from '@vitest/browser/context'
import { defineComponent, h } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'

vi.mock('./lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('./lib/bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { invoke } from './lib/bridge'
import { catalogue } from './i18n'
import { createStores, type Stores } from './lib/stores/index'
import UnsavedDialog from './components/dialogs/UnsavedDialog.vue'

// The root's guard wired to the dialog as the page wires them, with an editor that has edits.
let root: Stores
const Harness = defineComponent({
  setup() {
    root = createStores()
    return () =>
      h('div', [
        h('button', { id: 'nav', onClick: () => root.editing.guardUnsaved(() => root.homes.showHome('readiness')) }, 'go'),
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

let w: VueWrapper | null = null
async function editing(save: () => Promise<unknown>) {
  vi.mocked(invoke).mockImplementation(async (name: string) => {
    if (name === 'open_repository') return { documents: [], drafts: [], current_branch: 'wip/PRO-001' } as never
    if (name === 'save_document') return save() as never
    throw 'not_available'
  })
  w = mount(Harness, { global: { plugins: [catalogue] }, attachTo: document.body })
  await root.workspace.openRepository('/repo')
  root.document.docPath.value = '/repo/PRO-001.md'
  root.document.editing.value = true
  root.document.savedText.value = 'old'
  root.document.editorText.value = 'new'
  await flushPromises()
}
afterEach(() => {
  w?.unmount()
  w = null
  document.body.innerHTML = ''
})
const dialog = () => document.querySelector('[role=dialog]')

describe('unsaved-changes guard in a real browser', () => {
  it('Enter right after the dialog shows keeps editing', async () => {
    await editing(async () => null)
    await userEvent.click(document.getElementById('nav') as HTMLElement)
    await flushPromises()
    expect(dialog()).not.toBeNull()
    expect((document.activeElement as HTMLElement).textContent).toBe('Keep editing')
    await userEvent.keyboard('{Enter}')
    await flushPromises()
    expect(dialog()).toBeNull()
    expect(root.document.editing.value).toBe(true)
    expect(document.activeElement?.id).toBe('nav')
  })

  it('Escape during a running save closes the dialog; the save ends and no navigation follows', async () => {
    let finish: (v: unknown) => void = () => {}
    await editing(() => new Promise((res) => (finish = res)))
    await userEvent.click(document.getElementById('nav') as HTMLElement)
    await flushPromises()
    await userEvent.click(document.querySelector('.primary') as HTMLElement)
    await flushPromises()
    expect((document.querySelector('.primary') as HTMLButtonElement).textContent).toBe('Saving…')
    expect([...document.querySelectorAll('.actions button')].every((b) => (b as HTMLButtonElement).disabled)).toBe(true)
    await userEvent.keyboard('{Escape}')
    await flushPromises()
    expect(dialog()).toBeNull()
    finish(null)
    await flushPromises()
    expect(root.editing.savedFlash.value).toBe(true)
    expect(root.document.editing.value).toBe(true)
    expect(root.homes.homeView.value).toBe('handbook')
  })

  it('discard runs the held navigation, which leaves the editor', async () => {
    await editing(async () => null)
    await userEvent.click(document.getElementById('nav') as HTMLElement)
    await flushPromises()
    await userEvent.click(document.querySelector('.danger') as HTMLElement)
    await flushPromises()
    expect(dialog()).toBeNull()
    expect(root.document.editing.value).toBe(false)
    expect(root.homes.homeView.value).toBe('readiness')
  })

  it('a click on the overlay keeps editing', async () => {
    await editing(async () => null)
    await userEvent.click(document.getElementById('nav') as HTMLElement)
    await flushPromises()
    const overlay = document.querySelector('.overlay') as HTMLElement
    overlay.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await flushPromises()
    expect(dialog()).toBeNull()
    expect(root.document.editing.value).toBe(true)
  })
})
