import { beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  return { ...real, invoke: vi.fn() }
})
import { invoke } from '../bridge'
import { createStores } from './index'
import { catalogue } from '../../i18n'
import type { Comment } from '../types/review'

type Handler = (args: Record<string, unknown>) => unknown
let calls: [string, Record<string, unknown>][] = []
function backend(handlers: Record<string, Handler | unknown>) {
  calls = []
  vi.mocked(invoke).mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args])
    const h = Object.prototype.hasOwnProperty.call(handlers, name) ? handlers[name] : undefined
    if (h === undefined) throw 'not_available'
    return (typeof h === 'function' ? (h as Handler)(args) : h) as never
  })
}
const reject = (code: string) => () => {
  throw code
}
const sent = (name: string) => calls.filter(([n]) => n === name).map(([, a]) => a)
const settle = () => new Promise((res) => setTimeout(res, 0))

const draftView = { documents: [], drafts: [{ doc_id: 'PRO-002', branch: 'wip/PRO-002', remote: false }], current_branch: 'wip/PRO-002' }
const releasedView = { documents: [{ doc_id: 'POL-001', path: '/q/POL-001.md', supersedes: null }], drafts: [], current_branch: 'main' }
const doc = (id: string, status: string, version = '1.0') => ({
  meta: { doc_id: id, title: 'T', status, version, author: 'Ada', addresses: [] },
  body_html: '',
  repo: {},
  file_name: `${id}.md`,
})
const comment: Comment = {
  file: '.pexa/comments/POL-001/2026-03-01-00aa.json',
  doc_id: 'POL-001',
  doc_version: '1.0',
  kind: 'suggestion',
  text: 'Name the owner\nof the process',
  author: 'Bo',
  created: '2026-03-01',
  status: 'open',
  resolved_by: null,
  resolved_on: null,
  resolution_note: null,
  resolution_ref: null,
}
const common = {
  my_identity: { name: 'Ada', role: 'admin', public_key: 'k' },
  list_signers: [{ name: 'Ada', role: 'admin', public_key: 'k' }],
  remote_status: { url: null, credential_set: false, username: null },
  list_comments: [comment],
  version_history: [],
  verify_document: { status: 'verified' },
}

beforeEach(() => {
  catalogue.global.locale.value = 'en'
  vi.mocked(invoke).mockReset()
})

async function onDraft(extra: Record<string, unknown> = {}) {
  backend({
    ...common,
    open_repository: draftView,
    open_document: doc('PRO-002', 'draft', '0.1'),
    approval_status: { required: 2, satisfied: false, approvals: [] },
    ...extra,
  })
  const r = createStores()
  await r.workspace.openRepository('/q')
  await r.document.showDocument('/q/PRO-002.md')
  return r
}

describe('the review step', () => {
  it.each([
    ['an unchanged editor goes to review without saving', 'Body\n', 0],
    ['a typed change is saved first, with the text the editor holds now', 'Body, changed\n', 1],
  ])('%s', async (_name, live, saves) => {
    const r = await onDraft({ save_document: null })
    r.editing.startEditing()
    r.editing.takeEditorBody('Body\n', () => live)
    await r.review.startReview()
    expect(sent('save_document')).toHaveLength(saves)
    if (saves) expect(sent('save_document')[0].body).toBe(live)
    expect([r.document.mode.value, r.document.editing.value]).toEqual(['review', false])
    await settle()
    expect(sent('approval_status')).toEqual([{ repoPath: '/q', docPath: '/q/PRO-002.md' }])
    expect(r.review.approvals.value).toEqual({ required: 2, satisfied: false, approvals: [] })
  })

  it('stays in the editor when the save fails, and forgets the status on leaving', async () => {
    const r = await onDraft({ save_document: reject('git_failed') })
    r.editing.startEditing()
    r.editing.takeEditorBody('Body\n', () => 'Other\n')
    await r.review.startReview()
    expect(r.document.mode.value).toBe('edit')
    expect(r.messages.errorCode.value).toEqual({ code: 'git_failed', detail: null })
    r.document.editing.value = false
    await r.review.startReview()
    await settle()
    expect(r.review.approvals.value).not.toBeNull()
    await r.review.leaveReview()
    await nextTick()
    expect(r.review.approvals.value).toBeNull()
  })

  it('approves with whole seconds and reloads the status; releases and opens the released file', async () => {
    const r = await onDraft({ approve_document: null, release_document: { doc_id: 'PRO-002', version: '1.0', path: '/q/PRO-002.md' } })
    await r.review.startReview()
    await r.review.approveShownDraft()
    const [approve] = sent('approve_document')
    expect(Number.isInteger(approve.signedAt)).toBe(true)
    expect(sent('approval_status')).toHaveLength(2)
    expect(r.review.approving.value).toBe(false)
    await r.review.releaseShownDraft('Clarified')
    const [release] = sent('release_document')
    expect(release).toMatchObject({ repoPath: '/q', docPath: '/q/PRO-002.md', changeNote: 'Clarified' })
    expect(release.releasedOn).toMatch(/^\d{4}-\d{2}-\d{2}$/)
    expect(r.document.mode.value).toBe('read')
    expect(r.review.releasing.value).toBe(false)
    expect(calls.map(([n]) => n).slice(-4, -1)).toContain('open_document')
  })
})

describe('retirement and comments', () => {
  async function released(extra: Record<string, unknown> = {}) {
    backend({ ...common, open_repository: releasedView, open_document: doc('POL-001', 'released'), ...extra })
    const r = createStores()
    await r.workspace.openRepository('/q')
    await r.document.showDocument('/q/POL-001.md')
    return r
  }

  it('opens a retirement draft in review mode', async () => {
    const r = await released({ retire_document: { doc_id: 'POL-001', path: '/q/POL-001.md', branch: 'wip/POL-001' } })
    r.dialogs.retireOpen.value = true
    backend({
      ...common,
      open_repository: { ...draftView, current_branch: 'wip/POL-001' },
      open_document: doc('POL-001', 'draft', '2.0'),
      approval_status: { required: 1, satisfied: true, approvals: [] },
      retire_document: { path: '/q/POL-001.md' },
    })
    await r.review.retireShownDocument('No longer needed')
    expect(sent('retire_document')[0]).toMatchObject({ reason: 'No longer needed' })
    expect([r.dialogs.retireOpen.value, r.document.mode.value]).toEqual([false, 'review'])
    r.review.reviewLoaded({ guidance: 0, retires: 'No longer needed' })
    expect(r.review.reviewRetires.value).toBe('No longer needed')
  })

  it('adds a comment only on the released view and reports a refusal to the block', async () => {
    const r = await released({ add_comment: reject('not_on_released_branch') })
    expect([r.review.canComment.value, r.review.docComments.value.length]).toEqual([true, 1])
    expect(await r.review.addComment('comment', 'Typo')).toBe(false)
    expect(r.messages.errorCode.value).toEqual({ code: 'not_on_released_branch', detail: null })
    backend({ ...common, add_comment: {} })
    expect(await r.review.addComment('comment', 'Typo')).toBe(true)
    expect(sent('add_comment')[0]).toMatchObject({ repoPath: '/q', docId: 'POL-001', kind: 'comment', text: 'Typo' })
    expect(sent('list_comments')).toHaveLength(1)
  })

  it('promotes a comment into a minor version opened in the editor', async () => {
    const r = await released()
    backend({
      ...common,
      triage_comment: {},
      start_new_version: { path: '/q/POL-001.md' },
      open_repository: { ...draftView, current_branch: 'wip/POL-001' },
      open_document: doc('POL-001', 'draft', '1.1'),
    })
    await r.review.promoteComment(comment)
    expect(sent('triage_comment')[0]).toMatchObject({ file: comment.file, status: 'promoted', note: null, resolutionRef: 'POL-001' })
    expect(sent('start_new_version')[0]).toMatchObject({ bump: 'minor', docPath: '/q/POL-001.md' })
    expect(r.document.mode.value).toBe('edit')
  })

  it('adopts a two-line comment as a record with one action line', async () => {
    const r = await released()
    backend({
      ...common,
      next_doc_id: 'REC-004',
      triage_comment: {},
      new_document: { doc_id: 'REC-004', path: '/q/REC-004.md' },
      save_document: null,
      open_repository: { ...draftView, current_branch: 'wip/REC-004' },
      open_document: doc('REC-004', 'draft', '0.1'),
    })
    await r.review.adoptComment(comment)
    expect(sent('next_doc_id')[0]).toEqual({ path: '/q', docType: 'REC' })
    expect(sent('triage_comment')[0]).toMatchObject({ status: 'adopted', resolutionRef: 'REC-004' })
    const facts = { relates_to: ['POL-001'], audit_scope: null, audit_date: null, auditor: null, due: null, effectiveness_on: null, closed_on: null }
    expect(sent('new_document')[0]).toMatchObject({
      docType: 'REC',
      title: 'Improvement from feedback on POL-001',
      supersedes: null,
      template: null,
      facts,
    })
    const [save] = sent('save_document')
    expect(save).toMatchObject({ docPath: '/q/REC-004.md', addresses: ['10.3'], facts })
    expect(save.body).toBe(
      '# Improvement from feedback on POL-001\n\nImprovement action raised from reader feedback on POL-001 (Bo, 2026-03-01).\n\n- [ ] **Name the owner of the process**\n',
    )
    expect(r.document.mode.value).toBe('edit')
  })

  it('names the record the creation made when a sync took the previewed number meanwhile', async () => {
    const r = await released()
    backend({
      ...common,
      next_doc_id: 'REC-004',
      triage_comment: {},
      switch_branch: null,
      new_document: { doc_id: 'REC-005', path: '/q/REC-005.md', branch: 'wip/REC-005' },
      save_document: null,
      open_repository: { ...draftView, current_branch: 'wip/REC-005' },
      open_document: doc('REC-005', 'draft', '0.1'),
    })
    await r.review.adoptComment(comment)
    expect(sent('triage_comment').map((a) => a.resolutionRef)).toEqual(['REC-004', 'REC-005'])
    expect(sent('switch_branch')).toEqual([
      { path: '/q', branch: 'main' },
      { path: '/q', branch: 'wip/REC-005' },
    ])
    expect(sent('save_document')[0]).toMatchObject({ docPath: '/q/REC-005.md' })
  })

  it('stops the adoption when triage is refused', async () => {
    const r = await released()
    backend({ ...common, next_doc_id: 'REC-004', triage_comment: reject('cannot_edit') })
    await r.review.adoptComment(comment)
    expect(r.messages.errorCode.value).toEqual({ code: 'cannot_edit', detail: null })
    expect(sent('new_document')).toEqual([])
  })
})

describe('identity and roles', () => {
  it('sets up the identity, reloads signers and reopens the document; a refused role change answers false', async () => {
    backend({ ...common, open_repository: releasedView, open_document: doc('POL-001', 'released'), list_signers: [] })
    const r = createStores()
    await r.workspace.openRepository('/q')
    await r.document.showDocument('/q/POL-001.md')
    expect(r.accounts.firstSigner.value).toBe(true)
    backend({
      ...common,
      setup_identity: { name: 'Ada', role: 'admin', public_key: 'k' },
      open_document: doc('POL-001', 'released'),
      set_signer_role: reject('not_on_released_branch'),
    })
    r.dialogs.identitySetupOpen.value = true
    await r.people.completeIdentitySetup('Ada')
    expect(r.dialogs.identitySetupOpen.value).toBe(false)
    expect(calls.map(([n]) => n).slice(0, 4)).toEqual(['setup_identity', 'my_identity', 'list_signers', 'open_document'])
    expect(await r.people.changeSignerRole('ssh-ed25519 B', 'approver')).toBe(false)
    // The refusal goes to the settings dialog, which shows it beside the control.
    expect(r.people.roleChanged.value).toEqual({ publicKey: 'ssh-ed25519 B', role: 'approver', ok: false, code: 'not_on_released_branch' })
    expect(r.messages.errorCode.value).toBeNull()
    expect(sent('list_signers')).toHaveLength(1)
  })
})

const syncReport = (refusedDrafts: unknown[], tagConflicts: unknown[] = []) => ({
  pushed: [],
  rejected: refusedDrafts.length ? ['wip/PRO-002'] : [],
  main_fast_forwarded: false,
  main_diverged: false,
  cleaned: [],
  comments_merged: false,
  refused_drafts: refusedDrafts,
  tag_conflicts: tagConflicts,
})

describe('a release tag the remote holds otherwise', () => {
  it('is kept from each automatic sync until a sync finds none', async () => {
    const kept = { tag: 'release/POL-001/1.0', local_target: 'a'.repeat(40), remote_target: 'b'.repeat(40) }
    const connected = { url: '/r.git', credential_set: true, username: 'a' }
    backend({ ...common, remote_status: connected, open_repository: draftView, sync_now: syncReport([], [kept]) })
    const r = createStores()
    await r.workspace.openRepository('/q')
    await r.workspace.runAutoSync()
    expect(r.workspace.tagConflicts.value).toEqual([kept])
    backend({ ...common, remote_status: connected, open_repository: draftView, sync_now: syncReport([], []) })
    await r.workspace.runAutoSync()
    expect(r.workspace.tagConflicts.value).toEqual([])
  })
})

describe('a draft whose number a colleague took', () => {
  const refused = { doc_id: 'PRO-002', title: 'Mine', remote_title: 'Theirs' }

  it('is offered a new number after a sync, renumbered, shown under it and sent', async () => {
    backend({
      ...common,
      remote_status: { url: '/r.git', credential_set: true, username: 'a' },
      open_repository: draftView,
      open_document: doc('PRO-002', 'draft', '0.1'),
      sync_now: syncReport([refused]),
    })
    const r = createStores()
    await r.workspace.openRepository('/q')
    await r.document.showDocument('/q/PRO-002.md')
    await r.workspace.runAutoSync()
    expect(r.workspace.refusedDrafts.value).toEqual([refused])
    expect(r.workspace.shownDraftRefused.value).toBe(true)

    backend({
      ...common,
      remote_status: { url: '/r.git', credential_set: true, username: 'a' },
      renumber_draft: { doc_id: 'PRO-003', path: '/q/PRO-003.md', branch: 'wip/PRO-003' },
      open_repository: { ...draftView, current_branch: 'wip/PRO-003' },
      open_document: doc('PRO-003', 'draft', '0.1'),
      sync_now: syncReport([]),
    })
    await r.workspace.renumberDraft('PRO-002')
    expect(sent('renumber_draft')).toEqual([{ repoPath: '/q', docId: 'PRO-002' }])
    expect(r.document.docPath.value).toBe('/q/PRO-003.md')
    expect(sent('sync_now')).toHaveLength(1)
    expect(r.workspace.refusedDrafts.value).toEqual([])
    expect(r.workspace.shownDraftRefused.value).toBe(false)
  })

  it('keeps the offer when the renumbering is refused', async () => {
    backend({
      ...common,
      remote_status: { url: '/r.git', credential_set: true, username: 'a' },
      open_repository: draftView,
      sync_now: syncReport([refused]),
    })
    const r = createStores()
    await r.workspace.openRepository('/q')
    await r.workspace.runAutoSync()
    backend({ ...common, renumber_draft: reject('cannot_edit') })
    await r.workspace.renumberDraft('PRO-002')
    expect(r.messages.errorCode.value).toEqual({ code: 'cannot_edit', detail: null })
    expect(r.workspace.refusedDrafts.value).toEqual([refused])
    expect(sent('sync_now')).toEqual([])
  })
})
