// After a save the page reads its status anew without holding the person up: the six reads go out
// together, the Save button is free once the save has answered, and of two overlapping reloads the
// newer one's answers stay.
import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { backend, names } from './testHarness'
import { createStores } from './index'
import { withStores } from '../../components/shared/storesFixture'
import EditControls from '../../components/editor/EditControls.vue'

const READS = ['readiness', 'management_review_status', 'audit_capa_status', 'list_actions', 'read_company', 'list_comments'] as const
type Read = (typeof READS)[number]

// Each read is held until the test answers it (or fails it); reads are numbered by reload.
function heldBackend() {
  const held = new Map<string, { answer: (v: unknown) => void; fail: (e: unknown) => void }>()
  const count: Record<string, number> = {}
  const hold = (name: Read) => () => {
    const n = (count[name] = (count[name] ?? 0) + 1)
    return new Promise((answer, fail) => held.set(`${name}#${n}`, { answer, fail })) as never
  }
  let saves = 0
  backend({
    open_repository: { documents: [], drafts: [], current_branch: 'wip/POL-001' },
    open_document: {
      meta: { doc_id: 'POL-001', title: 'Quality policy', status: 'draft' },
      body_html: '',
      repo: { branch: 'wip/POL-001', short_commit: 'c0' },
      file_name: 'POL-001.md',
    },
    verify_document: { status: 'verified' },
    version_history: [],
    save_document: () => `c${++saves}`,
    ...Object.fromEntries(READS.map((r) => [r, hold(r)])),
  })
  const reply = (name: Read, reload: number, value: unknown) => held.get(`${name}#${reload}`)!.answer(value)
  const refuse = (name: Read, reload: number) => held.get(`${name}#${reload}`)!.fail('git_failed')
  return { held, reply, refuse }
}

async function editingDraft() {
  const b = heldBackend()
  const r = createStores()
  const opening = r.workspace.openRepository('/repo')
  await flushPromises()
  // The opening's own reload (reload 1) answers before the editing starts.
  for (const name of READS) b.reply(name, 1, name === 'list_actions' || name === 'list_comments' ? [] : null)
  await opening
  await r.document.showDocument('/repo/POL-001.md')
  r.editing.startEditing()
  let text = 'First'
  r.editing.takeEditorBody(text, () => text)
  const type = (more: string) => {
    text = more
    r.editing.readEditorBody()
  }
  return { ...b, r, type }
}

describe('the status reload after a save', () => {
  it('frees the Save button once the save answers, with every read sent at once and still unanswered', async () => {
    const { r, type, held } = await editingDraft()
    const w = mount(EditControls, { global: withStores(r) })
    type('First, changed')
    await flushPromises()
    const save = w.get('[data-action="save"]')
    await save.trigger('click')
    await flushPromises()
    expect(names().filter((n) => n === 'save_document')).toHaveLength(1)
    // All six reads of this reload are out together, none answered.
    for (const name of READS) expect(held.has(`${name}#2`), name).toBe(true)
    expect(r.editing.saving.value).toBe(false)
    type('First, changed again')
    await flushPromises()
    expect(save.attributes('disabled')).toBeUndefined()
    await save.trigger('click')
    await flushPromises()
    expect(names().filter((n) => n === 'save_document')).toHaveLength(2)
    w.unmount()
  })

  // Where the newer reload's audit status fails, the value the person saw last stays: the opening's
  // (empty) where it fails first, the older reload's where that one had answered before.
  it.each([
    ['the older reload answers last', [3, 2], null],
    ['the newer reload answers last', [2, 3], { reload: 2 }],
  ] as const)('shows the newer reload where %s, a failed read keeping only its own value', async (_, order, audit) => {
    const { r, type, reply, refuse } = await editingDraft()
    type('One')
    await r.editing.saveDraft()
    type('Two')
    await r.editing.saveDraft()
    await flushPromises()
    for (const reload of order) {
      reply('readiness', reload, { reload } as never)
      reply('management_review_status', reload, { reload } as never)
      reply('list_actions', reload, [{ id: `A-${reload}` }])
      reply('read_company', reload, { name: `Company ${reload}` })
      reply('list_comments', reload, [{ id: `C-${reload}` }])
      // The newer reload's audit status fails.
      if (reload === 3) refuse('audit_capa_status', reload)
      else reply('audit_capa_status', reload, { reload } as never)
      await flushPromises()
    }
    const s = r.status
    expect(s.readiness.value).toEqual({ reload: 3 })
    expect(s.mrStatus.value).toEqual({ reload: 3 })
    expect(s.auditStatus.value).toEqual(audit)
    expect(s.readFailures.value).toEqual({ auditStatus: { reason: 'git_failed', kept: true } })
    expect(s.actions.value).toEqual([{ id: 'A-3' }])
    expect(s.company.value).toEqual({ name: 'Company 3' })
    expect(s.comments.value).toEqual([{ id: 'C-3' }])
  })
})
