// The root's review, release, retirement, comment, identity and sync-tab flows. Part of the root
// component's state (created by `useRoot` only); kept in its own module so each flow reads whole.
import { computed, ref, watch, type ComputedRef, type Ref, type ShallowRef } from 'vue'
import { invoke } from '../platform'
import { rejectionCode } from '../logic/errors'
import { currentLocale, catalogue } from '../../i18n'
import { adoptBody } from '../logic/review'
import { isDirty, today, type EditBuffers } from '../logic/util'
import type { ApprovalStatus, Document, RecordFacts, SignerView } from '../types/repository'
import type { Comment, RefusedDraft, SyncReport } from '../types/review'
import type { SyncState } from './root'

interface Created {
  doc_id: string
  path: string
  branch: string
}

export interface ReviewDeps {
  repoPath: Ref<string | null>
  docPath: Ref<string | null>
  doc: ShallowRef<Document | null>
  docId: ComputedRef<string | null>
  onDraftBranch: ComputedRef<boolean>
  remoteDraft: Ref<unknown>
  editing: Ref<boolean>
  reviewing: Ref<boolean>
  recordMode: Ref<boolean>
  editorText: Ref<string>
  buffers: () => EditBuffers
  identity: ShallowRef<SignerView | null>
  signers: Ref<SignerView[]>
  myRole: ComputedRef<string | null>
  comments: Ref<Comment[]>
  approvals: ShallowRef<ApprovalStatus | null>
  approving: Ref<boolean>
  releasing: Ref<boolean>
  errorCode: Ref<string | null>
  identitySetupOpen: Ref<boolean>
  syncState: Ref<SyncState>
  draftId: ComputedRef<string | null>
  refusedDrafts: Ref<RefusedDraft[]>
  saveDraft: () => Promise<void>
  openRepository: (path: string) => Promise<void>
  showDocument: (path: string) => Promise<void>
  runAutoSync: () => Promise<void>
  chooseRepository: () => Promise<void>
  switchToReleasedBranch: (path: string) => Promise<boolean>
  // The editor's text as it stands now; the root's copy may lag behind the last keystroke.
  currentText?: () => string
  // Opens a new draft in the editor; by default shows it and switches edit mode on.
  openInEditor?: (path: string) => Promise<void>
}

export function useReviewFlows(d: ReviewDeps) {
  const approvals = d.approvals
  const approving = d.approving
  const releasing = d.releasing
  const retireOpen = ref(false)
  const reviewGuidance = ref(0)
  const reviewRetires = ref<string | null>(null)

  const docComments = computed(() => (d.docId.value ? d.comments.value.filter((c) => c.doc_id === d.docId.value) : []))
  const canComment = computed(() => !d.onDraftBranch.value && d.myRole.value !== null && !d.remoteDraft.value)
  const firstSigner = computed(() => d.signers.value.length === 0)

  function fail(reason: unknown) {
    d.errorCode.value = rejectionCode(reason)
  }

  const liveText = () => (d.currentText ? d.currentText() : d.editorText.value)

  async function openInEditor(path: string) {
    if (d.openInEditor) return d.openInEditor(path)
    await d.showDocument(path)
    d.editing.value = true
  }

  // ---- Review and approval --------------------------------------------------------------------

  async function loadApprovals() {
    const path = d.repoPath.value
    const file = d.docPath.value
    approvals.value = null
    if (!d.reviewing.value || !path || !file) return
    try {
      const status = await invoke<ApprovalStatus>('approval_status', { repoPath: path, docPath: file })
      if (d.reviewing.value && d.docPath.value === file) approvals.value = status
    } catch {
      approvals.value = null
    }
  }
  watch(d.reviewing, () => void loadApprovals())

  // A save commits even when nothing changed, and the editor's normalised body need not match a
  // stored body byte for byte: saving without an edit would make every approval stale.
  function hasUnsavedEdits(): boolean {
    return isDirty({ ...d.buffers(), editorText: liveText() })
  }

  async function startReview() {
    if (d.editing.value || d.recordMode.value) {
      if (hasUnsavedEdits()) {
        d.editorText.value = liveText()
        await d.saveDraft()
        if (d.errorCode.value !== null) return
      }
      d.editing.value = false
      d.recordMode.value = false
    }
    reviewGuidance.value = 0
    reviewRetires.value = null
    d.reviewing.value = true
  }

  async function leaveReview() {
    if (d.recordMode.value) {
      d.recordMode.value = false
      if (d.docPath.value) await d.showDocument(d.docPath.value)
      return
    }
    d.reviewing.value = false
  }

  function reviewLoaded(diff: { guidance?: number; retires?: string | null }) {
    reviewGuidance.value = typeof diff.guidance === 'number' ? diff.guidance : 0
    reviewRetires.value = typeof diff.retires === 'string' && diff.retires !== '' ? diff.retires : null
  }

  async function approveShownDraft() {
    const path = d.repoPath.value
    const file = d.docPath.value
    if (!path || !file) return
    approving.value = true
    d.errorCode.value = null
    try {
      await invoke('approve_document', { repoPath: path, docPath: file, signedAt: Math.floor(Date.now() / 1000) })
      await loadApprovals()
      void d.runAutoSync()
    } catch (e) {
      fail(e)
    } finally {
      approving.value = false
    }
  }

  async function releaseShownDraft(changeNote: string | null) {
    const path = d.repoPath.value
    const file = d.docPath.value
    if (!path || !file) return
    releasing.value = true
    d.errorCode.value = null
    try {
      const released = await invoke<{ path: string }>('release_document', {
        repoPath: path,
        docPath: file,
        releasedOn: today(),
        signedAt: Math.floor(Date.now() / 1000),
        changeNote,
      })
      d.reviewing.value = false
      await d.openRepository(path)
      await d.showDocument(released.path)
      void d.runAutoSync()
    } catch (e) {
      fail(e)
    } finally {
      releasing.value = false
    }
  }

  // ---- Retirement -----------------------------------------------------------------------------

  async function retireShownDocument(reason: string) {
    retireOpen.value = false
    const path = d.repoPath.value
    const file = d.docPath.value
    if (!path || !file) return
    d.errorCode.value = null
    try {
      const created = await invoke<Created>('retire_document', { repoPath: path, docPath: file, reason, created: today() })
      await d.openRepository(path)
      await d.showDocument(created.path)
      reviewGuidance.value = 0
      reviewRetires.value = null
      d.reviewing.value = true
      void d.runAutoSync()
    } catch (e) {
      fail(e)
    }
  }

  // ---- Comments -------------------------------------------------------------------------------

  async function reloadComments(path: string) {
    try {
      d.comments.value = (await invoke<Comment[]>('list_comments', { repoPath: path })) ?? []
    } catch {
      // A failed reload keeps the list shown.
    }
  }

  async function addComment(kind: string, text: string): Promise<boolean> {
    const path = d.repoPath.value
    const id = d.docId.value
    if (!path || !id) return false
    d.errorCode.value = null
    try {
      await invoke('add_comment', { repoPath: path, docId: id, kind, text, created: today() })
    } catch (e) {
      fail(e)
      return false
    }
    await reloadComments(path)
    void d.runAutoSync()
    return true
  }

  async function triage(file: string, status: string, note: string | null, ref: string | null): Promise<boolean> {
    const path = d.repoPath.value
    if (!path) return false
    d.errorCode.value = null
    try {
      await invoke('triage_comment', { repoPath: path, file, status, note, resolutionRef: ref, today: today() })
      return true
    } catch (e) {
      fail(e)
      return false
    }
  }

  async function triageComment(file: string, status: string, note: string | null): Promise<boolean> {
    const ok = await triage(file, status, note, null)
    if (ok && d.repoPath.value) {
      await reloadComments(d.repoPath.value)
      void d.runAutoSync()
    }
    return ok
  }

  async function promoteComment(comment: Comment) {
    const path = d.repoPath.value
    const file = d.docPath.value
    if (!path || !file) return
    if (!(await triage(comment.file, 'promoted', null, comment.doc_id))) return
    try {
      const created = await invoke<Created>('start_new_version', { repoPath: path, docPath: file, bump: 'minor', created: today() })
      await d.openRepository(path)
      await openInEditor(created.path)
    } catch (e) {
      fail(e)
      await reloadComments(path)
    }
    void d.runAutoSync()
  }

  async function adoptComment(comment: Comment) {
    const path = d.repoPath.value
    if (!path) return
    d.errorCode.value = null
    let id: string
    try {
      id = await invoke<string>('next_doc_id', { path, docType: 'REC' })
    } catch (e) {
      fail(e)
      return
    }
    if (!(await triage(comment.file, 'adopted', null, id))) return
    const t = catalogue.global.t
    const title = t('comments.adoptTitle', { id: comment.doc_id })
    const facts: RecordFacts = {
      relates_to: [comment.doc_id],
      audit_scope: null,
      audit_date: null,
      auditor: null,
      due: null,
      effectiveness_on: null,
      closed_on: null,
    }
    try {
      const created = await invoke<Created>('new_document', {
        path,
        docType: 'REC',
        title,
        created: today(),
        supersedes: null,
        template: null,
        locale: currentLocale(),
        facts,
      })
      if (created.doc_id !== id) {
        // A sync brought in a colleague's record of the previewed number meanwhile, so the record
        // got the next one: the comment must name the record it led to. Comments live on the
        // released line, the new draft on its own.
        if (!(await d.switchToReleasedBranch(path))) return
        await triage(comment.file, 'adopted', null, created.doc_id)
        await invoke('switch_branch', { path, branch: created.branch })
      }
      const intro = t('comments.adoptIntro', { doc: comment.doc_id, author: comment.author, date: comment.created })
      await invoke('save_document', {
        repoPath: path,
        docPath: created.path,
        body: adoptBody(title, intro, comment.text),
        addresses: ['10.3'],
        process: null,
        facts,
      })
      await d.openRepository(path)
      await openInEditor(created.path)
    } catch (e) {
      fail(e)
      await reloadComments(path)
    }
    void d.runAutoSync()
  }

  // ---- Identity and the settings dialog's people and sync tabs --------------------------------

  async function reloadIdentity(path: string) {
    try {
      d.identity.value = await invoke<SignerView | null>('my_identity', { repoPath: path })
      d.signers.value = await invoke<SignerView[]>('list_signers', { repoPath: path })
    } catch {
      // The chip keeps what it showed.
    }
  }

  async function completeIdentitySetup(name: string) {
    d.identitySetupOpen.value = false
    d.errorCode.value = null
    const path = d.repoPath.value
    if (!path) return
    try {
      d.identity.value = await invoke<SignerView>('setup_identity', { repoPath: path, name })
    } catch (e) {
      fail(e)
      return
    }
    await reloadIdentity(path)
    if (d.docPath.value) await d.showDocument(d.docPath.value)
    void d.runAutoSync()
  }

  async function changeSignerRole(publicKey: string, role: string): Promise<boolean> {
    const path = d.repoPath.value
    if (!path) return false
    try {
      await invoke('set_signer_role', { repoPath: path, publicKey, role })
    } catch (e) {
      fail(e)
      return false
    }
    await reloadIdentity(path)
    void d.runAutoSync()
    return true
  }

  async function settingsSynced(report?: SyncReport) {
    d.syncState.value = 'synced'
    if (report) d.refusedDrafts.value = report.refused_drafts ?? []
    if (d.repoPath.value) await d.openRepository(d.repoPath.value)
  }

  // ---- A draft whose number a colleague's draft on the remote already holds -------------------

  const renumbering = ref(false)
  const shownDraftRefused = computed(
    () => d.draftId.value !== null && d.refusedDrafts.value.some((r) => r.doc_id === d.draftId.value),
  )

  // Moves this computer's draft to the next free number and sends it; the colleague's draft of the
  // old number stays on the remote as it is.
  async function renumberDraft(docId: string) {
    const path = d.repoPath.value
    if (!path || renumbering.value) return
    renumbering.value = true
    d.errorCode.value = null
    const wasShown = d.docId.value === docId
    try {
      const created = await invoke<Created>('renumber_draft', { repoPath: path, docId })
      d.refusedDrafts.value = d.refusedDrafts.value.filter((r) => r.doc_id !== docId)
      await d.openRepository(path)
      if (wasShown) await d.showDocument(created.path)
    } catch (e) {
      fail(e)
      return
    } finally {
      renumbering.value = false
    }
    await d.runAutoSync()
  }

  return {
    retireOpen, reviewGuidance, reviewRetires, docComments, canComment, firstSigner,
    loadApprovals, hasUnsavedEdits, startReview, leaveReview, reviewLoaded, approveShownDraft, releaseShownDraft,
    retireShownDocument, addComment, triageComment, promoteComment, adoptComment, completeIdentitySetup,
    changeSignerRole, settingsSynced, renumbering, shownDraftRefused, renumberDraft,
    changeRepo: () => d.chooseRepository(),
  }
}
