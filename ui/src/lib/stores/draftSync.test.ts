// A sync that moves drafts: the draft in view is read anew when a colleague's newer work came
// into it, unsaved edits survive that, and a draft changed on two computers is resolved by
// keeping one side through the ordinary commands only.
import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { backend, calls, names, type Handler } from './testHarness'
import { createStores, type Stores } from './index'
import type { RefusedDraft } from '../types/review'
import { catalogue } from '../../i18n'

const draftView = {
  documents: [],
  drafts: [{ doc_id: 'PRO-001', title: 'Calibration', branch: 'wip/PRO-001', remote: false }],
  current_branch: 'wip/PRO-001',
}
const draftDoc = (body: string) => ({
  meta: { doc_id: 'PRO-001', title: 'Calibration', status: 'draft' },
  body_html: `<p>${body}</p>`,
  repo: {},
  file_name: 'PRO-001.md',
})

// Anna's program with her draft PRO-001 open; `sync` answers the automatic sync.
async function annaWithDraft(sync: Handler<'sync_now'>, extra: Record<string, unknown> = {}) {
  let body = 'first'
  backend({
    open_repository: draftView,
    remote_status: { credential_set: true },
    open_document: () => draftDoc(body),
    version_history: [],
    sync_now: sync,
    ...extra,
  })
  const r = createStores()
  await r.workspace.openRepository('/repo')
  await r.document.showDocument('/repo/PRO-001.md')
  return { r, setBody: (b: string) => (body = b) }
}

describe('a sync that brings the open draft forward', () => {
  it.each([
    ['reading', false],
    ['editing without changes', true],
  ])('while %s reads the draft anew', async (_name, editing) => {
    const { r, setBody } = await annaWithDraft(() => ({ brought_forward: ['wip/PRO-001'] }))
    if (editing) {
      r.editing.startEditing()
      r.editing.takeEditorBody('first', () => 'first')
    }
    setBody('approved by Bernd')
    await r.workspace.runAutoSync()
    await flushPromises()
    expect(r.document.doc.value?.body_html).toBe('<p>approved by Bernd</p>')
    expect(r.document.editing.value).toBe(editing)
    expect(r.document.changedElsewhere.value).toBe(false)
    expect(names().filter((n) => n === 'open_repository')).toHaveLength(2)
  })

  it('keeps unsaved edits, says the draft changed elsewhere, and forgets that once saved', async () => {
    const { r, setBody } = await annaWithDraft(() => ({ brought_forward: ['wip/PRO-001'] }), { save_document: null, approval_status: null })
    r.editing.startEditing()
    let typed = 'first'
    r.editing.takeEditorBody('first', () => typed)
    typed = 'first, and what Anna typed since'
    setBody('edited by Bernd')
    await r.workspace.runAutoSync()
    await flushPromises()
    expect(r.document.editing.value).toBe(true)
    expect(r.editing.currentText()).toBe('first, and what Anna typed since')
    expect(r.document.dirty.value).toBe(true)
    expect(r.document.changedElsewhere.value).toBe(true)
    expect(calls.filter(([n]) => n === 'open_document')).toHaveLength(1)
    await r.editing.saveDraft()
    expect(r.document.changedElsewhere.value).toBe(false)
  })

  it('leaves the draft in view alone when another draft was brought forward', async () => {
    const { r } = await annaWithDraft(() => ({ brought_forward: ['wip/PRO-009'] }))
    await r.workspace.runAutoSync()
    await flushPromises()
    expect(calls.filter(([n]) => n === 'open_document')).toHaveLength(1)
  })

  it('says so when the remote is ahead but this computer holds changes in the draft', async () => {
    const { r } = await annaWithDraft(() => ({ behind: ['wip/PRO-001'] }))
    await r.workspace.runAutoSync()
    expect(r.workspace.shownDraftBehind.value).toBe(true)
    expect(r.workspace.shownRefusal.value).toBeNull()
  })
})

describe('a draft changed on two computers', () => {
  const diverged: RefusedDraft = {
    doc_id: 'PRO-001',
    title: 'Calibration',
    remote_title: 'Calibration',
    kind: 'diverged',
    changed_by: 'Bernd Brandt',
  }

  it('keeps theirs: the remote draft’s text is kept over this computer’s, which stays in its history, and shown', async () => {
    const { r } = await annaWithDraft(() => ({ rejected: ['wip/PRO-001'], refused_drafts: [diverged] }), {
      keep_remote_version: 'wip/PRO-001',
    })
    await r.workspace.runAutoSync()
    expect(r.workspace.shownRefusal.value?.kind).toBe('diverged')
    calls.length = 0
    await r.workspace.keepTheirs('PRO-001')
    expect(calls[0]).toEqual(['keep_remote_version', { repoPath: '/repo', docId: 'PRO-001' }])
    expect(names()).not.toContain('abandon_draft')
    expect(names()).toContain('open_document')
    expect(r.workspace.shownRefusal.value).toBeNull()
  })

  it('keeps mine: the other version goes into the draft’s history, then the sync sends this one; nothing is deleted', async () => {
    let runs = 0
    const kept = { set_aside_at: 1_800_000_000, set_aside_by: 'Anna Admin', document: { meta: { doc_id: 'PRO-001' } } }
    const { r } = await annaWithDraft(
      () => (++runs === 1 ? { rejected: ['wip/PRO-001'], refused_drafts: [diverged] } : { pushed: ['wip/PRO-001'] }),
      {
        keep_local_version: 'wip/PRO-001',
        set_aside_versions: [kept],
      },
    )
    await r.workspace.runAutoSync()
    calls.length = 0
    await r.workspace.keepMine('PRO-001')
    expect(calls.map(([n, a]) => [n, a.docId ?? null])).toEqual([
      ['keep_local_version', 'PRO-001'],
      ['sync_now', null],
      ['set_aside_versions', 'PRO-001'],
    ])
    expect(names()).not.toContain('discard_remote_draft')
    expect(r.workspace.refusedDrafts.value).toEqual([])
    expect(r.document.setAside.value).toEqual([kept])
  })

  it('a refused keep keeps the conflict and shows the code', async () => {
    const { r } = await annaWithDraft(() => ({ rejected: ['wip/PRO-001'], refused_drafts: [diverged] }), {
      keep_local_version: () => {
        throw 'remote_auth'
      },
    })
    await r.workspace.runAutoSync()
    await r.workspace.keepMine('PRO-001')
    expect(r.messages.errorCode.value).toEqual({ code: 'remote_auth', detail: null })
    expect(r.workspace.shownRefusal.value?.doc_id).toBe('PRO-001')
    expect(names()).not.toContain('abandon_draft')
  })
})

describe('two people on one draft', () => {
  it.each([
    ['en', 'Bernd Brandt took over this draft on another computer and saved changes to it.'],
    ['de', 'Bernd Brandt hat diesen Entwurf auf einem anderen Computer übernommen und Änderungen daran gespeichert.'],
  ] as const)('in %s names who took the draft over, and keeps saying it on a quiet sync', async (locale, text) => {
    let report: Record<string, unknown> = { brought_forward: ['wip/PRO-001'], taken_over: [{ doc_id: 'PRO-001', by: 'Bernd Brandt' }] }
    const { r } = await annaWithDraft(() => report)
    await r.workspace.runAutoSync()
    await flushPromises()
    expect(r.workspace.shownTakeOver.value?.by).toBe('Bernd Brandt')
    report = {}
    await r.workspace.runAutoSync()
    await flushPromises()
    catalogue.global.locale.value = locale
    expect(catalogue.global.t('branch.takenOver', { name: r.workspace.shownTakeOver.value?.by })).toBe(text)
    catalogue.global.locale.value = 'en'
  })

  type Editor = { open: (r: Stores, text: { typed: string }) => void; type: (r: Stores, text: { typed: string }, typed: string) => void }
  const theEditor: Editor = {
    open: (r, text) => {
      r.editing.startEditing()
      r.editing.takeEditorBody('first', () => text.typed)
    },
    type: (_r, text, typed) => {
      text.typed = typed
    },
  }
  const aRecordEditor: Editor = {
    open: (r) => {
      r.records.enterRecordMode()
      r.records.recordReady('first')
    },
    type: (r, _text, typed) => r.records.recordChange(typed),
  }
  it.each([
    ['the editor', theEditor],
    ['a record editor', aRecordEditor],
  ] as const)(
    'a save in %s refused because the draft moved shows the newer text beside the unsaved one, then saves on it',
    async (_name, { open, type }) => {
      let tip = 'aaa1111'
      let body = 'first'
      const saves: Record<string, unknown>[] = []
      backend({
        open_repository: draftView,
        remote_status: { credential_set: true },
        open_document: () => ({ ...draftDoc(body), repo: { branch: 'wip/PRO-001', short_commit: tip } }),
        read_body: () => body,
        version_history: [],
        approval_status: {},
        sync_now: {},
        save_document: (args: Record<string, unknown>) => {
          saves.push(args)
          if (args.baseCommit !== tip) throw 'draft_changed_meanwhile'
          tip = 'ccc3333'
          return tip
        },
      })
      const r = createStores()
      await r.workspace.openRepository('/repo')
      await r.document.showDocument('/repo/PRO-001.md')
      const text = { typed: 'first' }
      open(r, text)
      type(r, text, 'first, and his sentence')
      // Her save reached this computer without a sync noticing it in the window.
      tip = 'bbb2222'
      body = 'first, and her sentence'
      await r.editing.saveDraft()
      expect(saves.map((s) => s.baseCommit)).toEqual(['aaa1111'])
      expect(r.messages.errorCode.value).toEqual({ code: 'draft_changed_meanwhile', detail: null })
      expect(r.editing.newerText.value).toBe('first, and her sentence')
      expect(r.editing.currentText()).toBe('first, and his sentence')
      expect(r.document.dirty.value).toBe(true)
      // Shown now, the newer text may be built on: the next save goes through, and the one after it
      // names the commit that save made.
      await r.editing.saveDraft()
      expect(saves.map((s) => s.baseCommit)).toEqual(['aaa1111', 'bbb2222'])
      expect(r.editing.newerText.value).toBeNull()
      expect(r.document.dirty.value).toBe(false)
      type(r, text, 'first, and both sentences')
      await r.editing.saveDraft()
      expect(saves.map((s) => s.baseCommit)).toEqual(['aaa1111', 'bbb2222', 'ccc3333'])
    },
  )
})
