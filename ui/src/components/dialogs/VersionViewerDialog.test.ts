import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  const invoke = vi.fn(async (..._a: unknown[]) => null)
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { invoke } from '../../lib/bridge'
import VersionViewerDialog from './VersionViewerDialog.vue'
import { makeStores, withStores } from '../shared/storesFixture'
import type { Document, VersionEntry } from '../../lib/types/repository'

// The stores of the company in /srv/qms with the viewer opened on a superseded version of POL-001;
// what the viewer asks of the window is recorded, not run.
function viewing(entry: Record<string, unknown>) {
  const stores = makeStores({ repoPath: '/srv/qms' })
  const doc = {
    meta: { doc_id: 'POL-001', title: 'Quality policy', status: 'released', version: '1.0' },
    body_html:
      '<blockquote><p>✎ guidance</p></blockquote><p><a href="PRO-002">see</a> <a href="assets/a.pdf">file</a></p><p><img src="assets/a.png" alt=""></p>',
    repo: { branch: 'release/POL-001/1.0', short_commit: 'abc1234', changed_by: null, changed_at: null },
    file_name: 'POL-001.md',
  } as Document
  const shown = { version: '1.0', status: 'released', approved_at: '2024-02-01', ...entry } as VersionEntry
  stores.dialogs.show({ name: 'versionView', view: { doc, entry: shown, label: 'Superseded' } })
  const opened = vi.spyOn(stores.document, 'showDocumentById').mockResolvedValue()
  const closed = vi.spyOn(stores.dialogs, 'close').mockReturnValue()
  return { global: withStores(stores), opened, closed }
}

describe('released-version viewer', () => {
  it('shows id, title and one chip of the present parts, then the reason or the change note', () => {
    const w = mount(VersionViewerDialog, {
      global: viewing({ change_note: 'Clarified scope', retired_reason: null }).global,
      attachTo: document.body,
    })
    expect(w.find('.viewer-id').text()).toBe('POL-001')
    expect(w.find('.viewer-title').text()).toBe('Quality policy')
    expect(w.find('.head-chip').text()).toBe('v1.0 · Superseded · 2024-02-01')
    expect(w.find('.viewer-note').text()).toBe('Clarified scope')
    w.unmount()
    const r = mount(VersionViewerDialog, {
      global: viewing({ approved_at: null, change_note: 'x', retired_reason: 'Obsolete' }).global,
      attachTo: document.body,
    })
    expect(r.find('.head-chip').text()).toBe('v1.0 · Superseded')
    expect(r.find('.viewer-note').text()).toBe('Obsolete')
    r.unmount()
  })

  it('treats its body like the reader, without marking guidance', async () => {
    const { global, opened, closed } = viewing({})
    const w = mount(VersionViewerDialog, { global, attachTo: document.body })
    await flushPromises()
    expect(w.find('.viewer-body blockquote').classes()).not.toContain('guidance')
    expect(w.find('.viewer-body img').attributes('src')).toBe('/asset/%2Fsrv%2Fqms%2Fassets%2Fa.png')
    await w.find('.viewer-body a[href="PRO-002"]').trigger('click')
    await w.find('.viewer-body a[href="assets/a.pdf"]').trigger('click')
    expect(opened.mock.calls).toEqual([['PRO-002']])
    expect(closed.mock.calls).toEqual([['versionView']])
    expect(vi.mocked(invoke)).toHaveBeenCalledWith('open_asset', { repoPath: '/srv/qms', reference: 'assets/a.pdf' })
    w.unmount()
  })

  it('closes on its button, on Escape and on the overlay, not on a click inside', async () => {
    const { global, closed } = viewing({})
    const w = mount(VersionViewerDialog, { global, attachTo: document.body })
    await w.find('.viewer-close').trigger('click')
    await w.find('.viewer-panel').trigger('keydown', { key: 'Escape' })
    await w.find('.viewer-overlay').trigger('click')
    await w.find('.viewer-title').trigger('click')
    expect(closed).toHaveBeenCalledTimes(3)
    w.unmount()
  })
})
