import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { catalogue } from '../../i18n'
import { ControlsByMode } from './controlsFixture'

const doc = (meta: Record<string, unknown>) => ({
  meta: { doc_id: 'REC-1', title: 'T', version: '1.0', ...meta },
  body_html: '',
  repo: {},
  file_name: 'x.md',
})
const base = {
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
  canComment: true,
  guidance: 0,
  wizardDraft: null,
  wizardKind: 'mr',
  exporting: false,
  remoteDraft: null,
  approvals: null,
  approving: false,
  history: [],
  retiring: false,
}
const mountPane = (props: Record<string, unknown>) =>
  mount(ControlsByMode, { global: { plugins: [catalogue] }, props: { ...base, ...props } as never })
const buttons = (w: ReturnType<typeof mountPane>) => w.findAll('.controls-actions button').map((b) => b.text())

const openCase = { status: 'released', addresses: ['10.2'], due: '2026-01-01' }
const audit = { status: 'released', addresses: ['9.2'], audit_date: '2026-01-01' }

describe('controls pane: the record buttons', () => {
  it.each([
    [
      'a review draft',
      { editable: true, versionable: false, wizardDraft: 'mr', doc: doc({ status: 'draft' }) },
      ['Continue review', 'Edit', 'Discard draft'],
    ],
    [
      'an audit draft for an approver',
      { myRole: 'approver', editable: true, versionable: false, wizardDraft: 'aud', doc: doc({ status: 'draft' }) },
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
    const w = mountPane({ mode: 'mr', wizardKind: 'capa', myRole: 'approver', dirty: true, guidance: 2, doc: doc({ status: 'draft' }) })
    const b = (a: string) => w.find(`[data-action="${a}"]`).element as HTMLButtonElement
    expect(b('save').disabled).toBe(false)
    expect(b('completeSign').disabled).toBe(true)
    expect(b('completeSign').textContent?.trim()).toBe('Complete & sign')
    expect(b('openEditor').disabled).toBe(true)
    expect(w.find('[data-field="openCount"]').text()).toBe('2 stages still open')
    // A corrective action counts its open stages, which need no guidance note to be open.
    const capa = mountPane({ mode: 'mr', wizardKind: 'capa', myRole: 'approver', guidance: 0, openStages: 5, doc: doc({ status: 'draft' }) })
    expect(capa.find('[data-field="openCount"]').text()).toBe('5 stages still open')
    expect((capa.find('[data-action="completeSign"]').element as HTMLButtonElement).disabled).toBe(false)
    expect(w.text()).toContain('Save first, then open the text editor.')
    expect(w.find('[data-action="back"]').exists()).toBe(true)
  })

  it('emits the record events', async () => {
    const w = mountPane({ mode: 'mr', doc: doc({ status: 'draft' }) })
    await w.find('[data-action="openEditor"]').trigger('click')
    await w.find('[data-action="back"]').trigger('click')
    expect([w.emitted('openEditor')?.length, w.emitted('back')?.length]).toEqual([1, 1])
    const r = mountPane({ doc: doc(audit) })
    await r.find('[data-action="createCapa"]').trigger('click')
    expect(r.emitted('createCapa')).toHaveLength(1)
  })
})
