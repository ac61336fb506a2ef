import { afterEach, describe, expect, it, vi, type MockInstance } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'

// A window layer of the test's own: listeners, one collecting call the test answers, and the
// import commands.
const fake = vi.hoisted(() => {
  const state = {
    nextId: 1,
    listening: new Set<number>(),
    fetch: null as null | ((events: unknown[]) => void),
    adopt: [] as ((v: unknown) => void)[],
    failListen: false,
    calls: [] as { name: string; args: Record<string, unknown> }[],
  }
  const entry = (path: string) => ({ path, name: path.split('/').pop(), size: path.includes('huge') ? 26_214_401 : 100, sha256: null })
  async function invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    state.calls.push({ name, args })
    switch (name) {
      case 'framework:events.listen':
        if (state.failListen) throw 'not_available'
        state.listening.add(state.nextId)
        return state.nextId++
      case 'framework:events.unlisten':
        state.listening.delete(args.eventId as number)
        state.fetch?.([])
        return null
      case 'framework:events.fetch':
        return new Promise((done) => (state.fetch = done))
      case 'stat_import_files':
        return (args.paths as string[]).map(entry)
      case 'pick_import_files':
        return [entry('/in/Picked.docx')]
      case 'adopt_document':
        return new Promise((done) => state.adopt.push(done))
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
import { makeStores, withStores } from '../shared/storesFixture'

async function deliver(...events: { event: string; payload?: unknown }[]) {
  const answer = fake.state.fetch
  fake.state.fetch = null
  answer?.(events)
  await flushPromises()
}
const drop = (...paths: string[]) => deliver({ event: 'drag-enter' }, { event: 'drag-drop', payload: { paths } })

let wrapper: VueWrapper | null = null
// The wizard of the company in /repo; what it hands back to the window is recorded, not run.
let told: Record<'closed' | 'opened', MockInstance>
function open() {
  const stores = makeStores({ repoPath: '/repo' })
  told = {
    closed: vi.spyOn(stores.editing, 'importClosed').mockResolvedValue(),
    opened: vi.spyOn(stores.editing, 'openImportedDraft').mockResolvedValue(),
  }
  wrapper = mount(ImportWizard, { global: withStores(stores), attachTo: document.body })
  return wrapper
}
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  Object.assign(fake.state, { failListen: false, calls: [], adopt: [], fetch: null })
})

describe('ImportWizard', () => {
  it('adds dropped files once, marks the drag, and stops listening when removed', async () => {
    const w = open()
    await flushPromises()
    expect(fake.state.listening.size).toBe(4)
    await deliver({ event: 'drag-over' })
    expect(w.find('.dialog').classes()).toContain('drop-active')
    expect(w.find('.drop-zone').classes()).toContain('active')
    await drop('/in/a.docx', '/in/scan.pdf')
    expect(w.find('.dialog').classes()).not.toContain('drop-active')
    await drop('/in/a.docx')
    expect(w.findAll('tr.row').map((r) => r.find('.file-name').text())).toEqual(['a.docx', 'scan.pdf'])
    // A file without a kind can only be adopted.
    const pdfRoute = w.findAll('tr.row')[1].find('select.route')
    expect(pdfRoute.attributes()).toHaveProperty('disabled')
    expect(pdfRoute.findAll('option').map((o) => o.attributes('value'))).toEqual(['adopt'])
    w.unmount()
    wrapper = null
    await flushPromises()
    expect(fake.state.listening.size).toBe(0)
  })

  it('shows a too-large file with its controls disabled and leaves it out of the count', async () => {
    const w = open()
    await flushPromises()
    await drop('/in/huge.docx', '/in/ok.pdf')
    const huge = w.findAll('tr.row')[0]
    expect(huge.find('.flag-danger').exists()).toBe(true)
    for (const sel of ['select.route', 'select.doc-type', 'input.title-field', 'input.legacy-field'])
      expect(huge.find(sel).attributes()).toHaveProperty('disabled')
    expect(w.find('button.run').text()).toBe('Import 1')
  })

  it('ignores Escape, the backdrop, the footer and drops while a run is on, then reports the done count', async () => {
    const w = open()
    await flushPromises()
    await drop('/in/a.pdf', '/in/b.pdf')
    await w.find('button.run').trigger('click')
    await flushPromises()
    expect(w.find('button.run').text()).toBe('Importing…')
    await w.find('.dialog').trigger('keydown', { key: 'Escape' })
    await w.find('.overlay').trigger('click')
    await drop('/in/c.pdf')
    expect(w.findAll('tr.row')).toHaveLength(2)
    expect(told.closed).not.toHaveBeenCalled()
    expect(w.findAll('button:not([disabled])').length + w.findAll('input:not([disabled])').length).toBe(0)
    fake.state.adopt.shift()?.({ doc_id: 'PRO-001' })
    await flushPromises()
    fake.state.adopt.shift()?.({ doc_id: 'PRO-002' })
    await flushPromises()
    expect(w.findAll('.status-done').map((b) => b.text())).toEqual(['Draft PRO-001', 'Draft PRO-002'])
    // Everything is imported: one primary close button remains.
    expect(w.findAll('.foot button').map((b) => b.text())).toEqual(['Close'])
    await w.find('.status-done').trigger('click')
    expect(told.opened.mock.calls).toEqual([['PRO-001']])
    await w.find('.dialog').trigger('keydown', { key: 'Escape' })
    expect(told.closed.mock.calls).toEqual([[2]])
  })

  it('cancels with 0 and adds picked files; a failed listener leaves dropping without effect', async () => {
    fake.state.failListen = true
    const w = open()
    await flushPromises()
    expect(fake.state.fetch).toBeNull()
    await w.find('.drop-zone button').trigger('click')
    await flushPromises()
    expect(w.findAll('tr.row').map((r) => r.find('.file-name').text())).toEqual(['Picked.docx'])
    await w.find('.foot button').trigger('click')
    expect(told.closed.mock.calls).toEqual([[0]])
  })
})
