import { describe, expect, it } from 'vitest'
import { mountControls, type ControlsState } from './controlsFixture'
import type { Document } from '../../lib/types/repository'

const doc = (meta: Record<string, unknown>): Document => ({
  meta: { doc_id: 'REC-1', title: 'T', version: '1.0', ...meta },
  body_html: '',
  repo: {},
  file_name: 'x.md',
})
const base: ControlsState = {
  doc: doc({ status: 'released' }),
  mode: 'read',
  myRole: 'author',
  editable: false,
  versionable: true,
  supersededBy: null,
  dirty: false,
  saving: false,
  savedFlash: false,
  releasing: false,
  requirements: [],
  addresses: [],
  processNames: [],
  process: null,
  relatedBy: [],
  comments: [],
  guidance: 0,
  wizardDraft: null,
  exporting: false,
  remoteDraft: null,
  approvals: null,
  approving: false,
  history: [],
  retiring: false,
}
const mountPane = (state: ControlsState) => mountControls({ ...base, ...state })
const buttons = (w: ReturnType<typeof mountPane>) => w.findAll('.controls-actions button').map((b) => b.text())

const openCase = { status: 'released', addresses: ['10.2'], due: '2026-01-01' }
const audit = { status: 'released', addresses: ['9.2'], audit_date: '2026-01-01' }
// A corrective action's head, as its structured editor opens it.
const capa = { addresses: ['10.2'], due: '2026-01-01' }

describe('controls pane: the record buttons', () => {
  it.each([
    [
      'a review draft',
      { editable: true, versionable: false, wizardDraft: 'mr', doc: doc({ status: 'draft' }) },
      ['Continue review', 'Edit', 'Discard draft'],
    ],
    [
      'an audit draft for an approver',
      { myRole: 'approver', editable: true, versionable: false, doc: doc({ ...audit, status: 'draft' }) },
      ['Continue audit', 'Edit', 'Review & release', 'Discard draft'],
    ],
    ['an open released case', { doc: doc(openCase) }, ['Continue case', 'New version']],
    ['a closed case', { doc: doc({ ...openCase, closed_on: '2026-02-01' }) }, ['New version']],
    ['a released audit', { doc: doc(audit) }, ['New version', 'Raise corrective action']],
    ['a superseded audit', { versionable: false, supersededBy: 'REC-3', doc: doc(audit) }, []],
    ['a reader', { myRole: 'reader', doc: doc(openCase) }, []],
  ])('%s', (_n, props, labels) => {
    expect(
      buttons(mountPane(props)).filter((l) => (labels as string[]).includes(l) || /Continue|Raise|Edit|New version|Review|Discard/.test(l)),
    ).toEqual(labels)
  })

  it('in a structured editor: save, complete and sign, the open count, the text editor only when saved', () => {
    const w = mountPane({ mode: 'mr', myRole: 'approver', dirty: true, guidance: 2, doc: doc({ ...capa, status: 'draft' }) })
    const b = (a: string) => w.find(`[data-action="${a}"]`).element as HTMLButtonElement
    expect(b('save').disabled).toBe(false)
    expect(b('completeSign').disabled).toBe(true)
    expect(b('completeSign').textContent?.trim()).toBe('Complete & sign')
    expect(b('openEditor').disabled).toBe(true)
    expect(w.find('[data-field="openCount"]').text()).toBe('2 stages still open')
    // A corrective action counts its open stages, which need no guidance note to be open.
    const counted = mountPane({ mode: 'mr', myRole: 'approver', guidance: 0, openStages: 5, doc: doc({ ...capa, status: 'draft' }) })
    expect(counted.find('[data-field="openCount"]').text()).toBe('5 stages still open')
    expect((counted.find('[data-action="completeSign"]').element as HTMLButtonElement).disabled).toBe(false)
    expect(w.text()).toContain('Save first, then open the text editor.')
    expect(w.find('[data-action="back"]').exists()).toBe(true)
  })

  it('hands the record actions to the stores', async () => {
    const w = mountPane({ mode: 'mr', doc: doc({ status: 'draft' }) })
    await w.find('[data-action="openEditor"]').trigger('click')
    await w.find('[data-action="back"]').trigger('click')
    expect([w.told.openEditor.mock.calls.length, w.told.back.mock.calls.length]).toEqual([1, 1])
    const r = mountPane({ doc: doc(audit) })
    await r.find('[data-action="createCapa"]').trigger('click')
    expect(r.told.createCapa.mock.calls).toEqual([[true]])
  })
})
