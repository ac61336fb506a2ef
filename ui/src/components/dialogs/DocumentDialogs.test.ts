import { afterEach, describe, expect, it, vi, type MockInstance } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: vi.fn() }
})
import { invoke } from '../../lib/bridge'
import NewDocDialog from './NewDocDialog.vue'
import NewVersionDialog from './NewVersionDialog.vue'
import { docOf, makeStores, withStores } from '../shared/storesFixture'
import type { NewDocPreset } from '../../lib/stores/dialogs'

const templates = [
  { id: 'quality-policy', standard: 'iso9001', doc_type: 'POL', title: 'Quality policy', addresses: ['5.2'] },
  { id: 'calibration-record', standard: 'iso9001', doc_type: 'REC', title: 'Calibration record', addresses: ['7.1.5', '7.1.6'] },
]
const documents = [
  { doc_id: 'POL-001', title: 'Old policy', status: 'released', version: '1.0', path: '/r/POL-001.md' },
  { doc_id: 'POL-002', title: 'Policy', status: 'released', version: '2.1', supersedes: 'POL-001 v1.0', path: '/r/POL-002.md' },
  { doc_id: 'PRO-003', title: 'Retired procedure', status: 'retired', version: '1.0', path: '/r/PRO-003.md' },
  { doc_id: 'SPEC-004', title: 'Unversioned', status: 'released', version: null, path: '/r/SPEC-004.md' },
]

let w: VueWrapper | null = null
afterEach(() => {
  w?.unmount()
  w = null
})

// The dialog of the company in /r, opened with a readiness gap's preset or none; what it hands to
// the editing store is recorded, not run.
let told: Record<'create' | 'cancel' | 'import', MockInstance>
function newDoc(
  preset: NewDocPreset | null = null,
  ids: (type: string) => Promise<string> = async (t) => `${t}-007`,
  props: { importAvailable?: boolean } = {},
) {
  vi.mocked(invoke).mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    if (name === 'next_doc_id') return (await ids(args.docType as string)) as never
    throw 'not_available'
  })
  const stores = makeStores({ repoPath: '/r', documents })
  stores.status.templates.value = templates
  stores.dialogs.show({ name: 'newDoc', preset })
  told = {
    create: vi.spyOn(stores.editing, 'createDocument').mockResolvedValue(),
    cancel: vi.spyOn(stores.editing, 'cancelNewDoc'),
    import: vi.spyOn(stores.editing, 'openImport'),
  }
  w = mount(NewDocDialog, { global: withStores(stores), props, attachTo: document.body })
  return w
}
const typeButtons = (d: VueWrapper) =>
  d.findAll('.type-btn').map((b) => [b.attributes('data-type'), b.classes('active'), b.attributes('disabled') !== undefined])
const createButton = (d: VueWrapper) => d.find('.primary-btn')

describe('new-document dialog', () => {
  it('starts as a procedure with a preview, and offers only documents still in force to supersede', async () => {
    const d = newDoc()
    await flushPromises()
    expect(typeButtons(d)).toEqual([
      ['POL', false, false],
      ['PRO', true, false],
      ['SPEC', false, false],
      ['REC', false, false],
    ])
    expect(d.find('.id-preview').text()).toBe('Procedure · next ID PRO-007 · draft')
    expect(d.findAll('#newdoc-template option').map((o) => o.text())).toEqual([
      'Blank document',
      '5.2 — Quality policy',
      '7.1.5, 7.1.6 — Calibration record',
    ])
    expect(d.findAll('#newdoc-supersedes option').map((o) => o.text())).toEqual(['None', 'POL-002 — Policy', 'SPEC-004 — Unversioned'])
    expect(d.find('.import-btn').exists()).toBe(false)
    w!.unmount()
    const offering = newDoc(null, undefined, { importAvailable: true })
    await offering.find('.import-btn').trigger('click')
    expect(told.import).toHaveBeenCalledTimes(1)
  })

  it('follows a template’s type and title, and keeps a typed title', async () => {
    const d = newDoc()
    await d.find('#newdoc-template').setValue('calibration-record')
    expect(typeButtons(d).map(([code, on, off]) => `${code}${on ? '*' : ''}${off ? '-' : ''}`)).toEqual(['POL-', 'PRO-', 'SPEC-', 'REC*'])
    expect((d.find('#newdoc-title').element as HTMLInputElement).value).toBe('Calibration record')
    expect(d.text()).toContain('The template brings the section structure')
    // A second template replaces a title that is still the first one's.
    await d.find('#newdoc-template').setValue('quality-policy')
    expect((d.find('#newdoc-title').element as HTMLInputElement).value).toBe('Quality policy')
    await d.find('#newdoc-title').setValue('Our policy')
    await d.find('#newdoc-template').setValue('calibration-record')
    expect((d.find('#newdoc-title').element as HTMLInputElement).value).toBe('Our policy')
    // Back to blank: the types are free again and the title stays.
    await d.find('#newdoc-template').setValue('')
    expect(typeButtons(d).every(([, , off]) => off === false)).toBe(true)
    expect((d.find('#newdoc-title').element as HTMLInputElement).value).toBe('Our policy')
  })

  it('creates only with a title that is not blank, trimmed, with the superseded version', async () => {
    const d = newDoc()
    await d.find('#newdoc-title').setValue('   ')
    expect(createButton(d).attributes('disabled')).toBeDefined()
    await d.find('#newdoc-title').trigger('keydown', { key: 'Enter' })
    expect(told.create).not.toHaveBeenCalled()
    await d.find('#newdoc-title').setValue('  Control of records ')
    await d.find('#newdoc-supersedes').setValue('POL-002')
    await createButton(d).trigger('click')
    await d.find('#newdoc-supersedes').setValue('SPEC-004')
    await d.find('#newdoc-template').setValue('quality-policy')
    await d.find('#newdoc-title').trigger('keydown', { key: 'Enter' })
    expect(told.create.mock.calls).toEqual([
      [{ docType: 'PRO', title: 'Control of records', supersedes: 'POL-002 v2.1', template: null }],
      [{ docType: 'POL', title: 'Control of records', supersedes: 'SPEC-004', template: 'quality-policy' }],
    ])
  })

  it('takes the presets of a readiness gap', async () => {
    const d = newDoc({ type: 'SPEC', title: 'Monitoring plan' })
    await flushPromises()
    expect(typeButtons(d).find(([, on]) => on)?.[0]).toBe('SPEC')
    expect((d.find('#newdoc-title').element as HTMLInputElement).value).toBe('Monitoring plan')
    w!.unmount()
    const t = newDoc({ template: 'quality-policy' })
    await flushPromises()
    expect((t.find('#newdoc-template').element as HTMLSelectElement).value).toBe('quality-policy')
    expect(t.find('.id-preview').text()).toBe('Policy · next ID POL-007 · draft')
  })

  it('shows no preview when the id cannot be had, and drops an answer for a type no longer chosen', async () => {
    const failing = newDoc(null, async () => {
      throw 'not_in_git_repo'
    })
    await flushPromises()
    expect(failing.find('.id-preview').exists()).toBe(false)
    await failing.find('#newdoc-title').setValue('Still creates')
    await createButton(failing).trigger('click')
    expect(told.create).toHaveBeenCalledTimes(1)
    w!.unmount()

    const pending: Record<string, (id: string) => void> = {}
    const slow = newDoc(null, (type) => new Promise((resolve) => (pending[type] = resolve)))
    await slow.find('[data-type="POL"]').trigger('click')
    await slow.find('[data-type="REC"]').trigger('click')
    pending.REC('REC-002')
    await flushPromises()
    pending.POL('POL-009')
    pending.PRO('PRO-001')
    await flushPromises()
    expect(slow.find('.id-preview').text()).toBe('Record · next ID REC-002 · draft')
  })

  it('cancels from the button, the backdrop and Escape', async () => {
    const d = newDoc()
    await d.find('.ghost-btn').trigger('click')
    await d.find('.form-overlay').trigger('click')
    await d.find('.form-panel').trigger('keydown', { key: 'Escape' })
    expect(told.cancel).toHaveBeenCalledTimes(3)
  })
})

describe('new-version dialog', () => {
  // The stores with a document of `version` in view, a new version recorded, not started.
  function inView(version: string, title: string) {
    const stores = makeStores()
    stores.document.doc.value = docOf({ doc_id: 'POL-001', title, version })
    return { stores, start: vi.spyOn(stores.editing, 'startNewVersion').mockResolvedValue() }
  }

  it.each([
    ['1.0', 'v1.1', 'v2.0'],
    ['0.3', 'v0.4', 'v1.0'],
    ['abc', 'v1.1', 'v2.0'],
    ['2a.5', 'v1.6', 'v2.0'],
    ['1.9', 'v1.10', 'v2.0'],
  ])('from %s offers %s and %s', (current, minor, major) => {
    w = mount(NewVersionDialog, { global: withStores(inView(current, 'Quality policy').stores) })
    expect(w.findAll('.bump-next').map((e) => e.text())).toEqual([minor, major])
    expect(w.find('.version-of').text()).toBe(`Quality policy · current v${current}`)
  })

  it('starts with minor and sends the chosen bump', async () => {
    const { stores, start } = inView('1.0', 'T')
    w = mount(NewVersionDialog, { global: withStores(stores) })
    expect(w.find('.bump.chosen').attributes('data-bump')).toBe('minor')
    await w.find('.primary-btn').trigger('click')
    await w.find('[data-bump="major"] input').setValue(true)
    await w.find('.primary-btn').trigger('click')
    expect(start.mock.calls).toEqual([['minor'], ['major']])
  })
})
