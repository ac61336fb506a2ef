// Review and approval of a draft, its release, a document's retirement, and the comments on
// released documents with what they lead to (a new version, a record).
import { computed, ref, shallowRef, watch } from 'vue'
import { call } from '../commands'
import { currentLocale, catalogue } from '../../i18n'
import { adoptBody } from '../logic/review'
import { isDirty, today } from '../logic/util'
import { formatDate } from '../logic/errors'
import type { Accounts } from './accounts'
import type { Dialogs } from './dialogs'
import type { DocumentSession } from './document'
import type { Editing } from './editing'
import type { Messages } from './messages'
import type { Repository } from './repository'
import type { Status } from './status'
import type { Workspace } from './workspace'
import type { ApprovalStatus, RecordFacts } from '../types/repository'
import type { Comment } from '../types/review'

export function createReview(
  messages: Messages,
  dialogs: Dialogs,
  repository: Repository,
  accounts: Accounts,
  status: Status,
  session: DocumentSession,
  workspace: Workspace,
  editing: Editing,
) {
  const { errorCode, fail } = messages
  const { repoPath, onDraftBranch, switchToReleasedBranch } = repository
  const { myRole } = accounts
  const { comments, reloadComments } = status
  const { docPath, docId, remoteDraft, reviewing, recordMode, editorText, buffers, showDocument } = session
  const { openRepository, runAutoSync } = workspace
  const { saveDraft, openInEditor, currentText } = editing

  const approvals = shallowRef<ApprovalStatus | null>(null)
  const approving = ref(false)
  const releasing = ref(false)
  const reviewGuidance = ref(0)
  const reviewRetires = ref<string | null>(null)

  const docComments = computed(() => (docId.value ? comments.value.filter((c) => c.doc_id === docId.value) : []))
  const canComment = computed(() => !onDraftBranch.value && myRole.value !== null && !remoteDraft.value)

  // ---- Review and approval --------------------------------------------------------------------

  async function loadApprovals() {
    const path = repoPath.value
    const file = docPath.value
    approvals.value = null
    if (!reviewing.value || !path || !file) return
    try {
      const status = await call('approval_status', { repoPath: path, docPath: file })
      if (reviewing.value && docPath.value === file) approvals.value = status
    } catch {
      approvals.value = null
    }
  }
  watch(reviewing, () => void loadApprovals())

  // A sync moved the draft under review forward: its text, changes and approvals are read anew.
  watch(workspace.broughtForward, async (ids) => {
    const file = docPath.value
    const id = repository.draftId.value
    if (!reviewing.value || !file || !id || docId.value !== id || !ids.includes(id)) return
    await showDocument(file)
    if (docPath.value === file) await startReview()
  })

  // A save commits even when nothing changed, and the editor's normalised body need not match a
  // stored body byte for byte: saving without an edit would make every approval stale.
  function hasUnsavedEdits(): boolean {
    return isDirty({ ...buffers(), editorText: currentText() })
  }

  async function startReview() {
    if (session.editing.value || recordMode.value) {
      if (hasUnsavedEdits()) {
        editorText.value = currentText()
        await saveDraft()
        if (errorCode.value !== null) return
      }
      session.editing.value = false
      recordMode.value = false
    }
    reviewGuidance.value = 0
    reviewRetires.value = null
    reviewing.value = true
  }

  // The controls' Review: a record editor's record is saved first, and review follows only a
  // good save; from the reader or the editor it is the review's own start.
  async function reviewFromControls() {
    if (session.mode.value !== 'mr') return startReview()
    await saveDraft()
    if (errorCode.value !== null) return
    recordMode.value = false
    reviewing.value = true
  }

  async function leaveReview() {
    if (recordMode.value) {
      recordMode.value = false
      if (docPath.value) await showDocument(docPath.value)
      return
    }
    reviewing.value = false
  }

  function reviewLoaded(diff: { guidance?: number; retires?: string | null }) {
    reviewGuidance.value = typeof diff.guidance === 'number' ? diff.guidance : 0
    reviewRetires.value = typeof diff.retires === 'string' && diff.retires !== '' ? diff.retires : null
  }

  async function approveShownDraft() {
    const path = repoPath.value
    const file = docPath.value
    if (!path || !file) return
    approving.value = true
    errorCode.value = null
    try {
      await call('approve_document', { repoPath: path, docPath: file, signedAt: Math.floor(Date.now() / 1000) })
      await loadApprovals()
      void runAutoSync()
    } catch (e) {
      fail(e)
    } finally {
      approving.value = false
    }
  }

  async function releaseShownDraft(changeNote: string | null) {
    const path = repoPath.value
    const file = docPath.value
    if (!path || !file) return
    releasing.value = true
    errorCode.value = null
    try {
      const released = await call('release_document', {
        repoPath: path,
        docPath: file,
        releasedOn: today(),
        signedAt: Math.floor(Date.now() / 1000),
        changeNote,
      })
      reviewing.value = false
      await openRepository(path)
      await showDocument(released.path)
      void runAutoSync()
    } catch (e) {
      fail(e)
    } finally {
      releasing.value = false
    }
  }

  // ---- Retirement -----------------------------------------------------------------------------

  async function retireShownDocument(reason: string) {
    dialogs.close('retire')
    const path = repoPath.value
    const file = docPath.value
    if (!path || !file) return
    errorCode.value = null
    try {
      const created = await call('retire_document', { repoPath: path, docPath: file, reason, created: today() })
      await openRepository(path)
      await showDocument(created.path)
      reviewGuidance.value = 0
      reviewRetires.value = null
      reviewing.value = true
      void runAutoSync()
    } catch (e) {
      fail(e)
    }
  }

  // ---- Comments -------------------------------------------------------------------------------

  // How the last comment sent, and the last one resolved, went: the comments block keeps what was
  // typed until it hears of a success.
  const commentAdded = shallowRef<{ ok: boolean } | null>(null)
  const commentTriaged = shallowRef<{ file: string; ok: boolean } | null>(null)

  async function addComment(kind: string, text: string): Promise<boolean> {
    const ok = await sendComment(kind, text)
    commentAdded.value = { ok }
    return ok
  }

  async function sendComment(kind: string, text: string): Promise<boolean> {
    const path = repoPath.value
    const id = docId.value
    if (!path || !id) return false
    errorCode.value = null
    try {
      await call('add_comment', { repoPath: path, docId: id, kind, text, created: today() })
    } catch (e) {
      fail(e)
      return false
    }
    await reloadComments(path)
    void runAutoSync()
    return true
  }

  async function triage(file: string, status: string, note: string | null, ref: string | null): Promise<boolean> {
    const path = repoPath.value
    if (!path) return false
    errorCode.value = null
    try {
      await call('triage_comment', { repoPath: path, file, status, note, resolutionRef: ref, today: today() })
      return true
    } catch (e) {
      fail(e)
      return false
    }
  }

  async function triageComment(file: string, status: string, note: string | null): Promise<boolean> {
    const ok = await triage(file, status, note, null)
    if (ok && repoPath.value) {
      await reloadComments(repoPath.value)
      void runAutoSync()
    }
    commentTriaged.value = { file, ok }
    return ok
  }

  async function promoteComment(comment: Comment) {
    const path = repoPath.value
    const file = docPath.value
    if (!path || !file) return
    if (!(await triage(comment.file, 'promoted', null, comment.doc_id))) return
    try {
      const created = await call('start_new_version', { repoPath: path, docPath: file, bump: 'minor', created: today() })
      await openRepository(path)
      await openInEditor(created.path)
    } catch (e) {
      fail(e)
      await reloadComments(path)
    }
    void runAutoSync()
  }

  async function adoptComment(comment: Comment) {
    const path = repoPath.value
    if (!path) return
    errorCode.value = null
    let id: string
    try {
      id = await call('next_doc_id', { path, docType: 'REC' })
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
      const created = await call('new_document', {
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
        if (!(await switchToReleasedBranch(path))) return
        await triage(comment.file, 'adopted', null, created.doc_id)
        await call('switch_branch', { path, branch: created.branch })
      }
      const intro = t('comments.adoptIntro', { doc: comment.doc_id, author: comment.author, date: formatDate(comment.created) })
      await call('save_document', {
        repoPath: path,
        docPath: created.path,
        body: adoptBody(title, intro, comment.text),
        addresses: ['10.3'],
        process: null,
        facts,
      })
      await openRepository(path)
      await openInEditor(created.path)
    } catch (e) {
      fail(e)
      await reloadComments(path)
    }
    void runAutoSync()
  }

  return {
    approvals,
    approving,
    releasing,
    reviewGuidance,
    reviewRetires,
    docComments,
    canComment,
    commentAdded,
    commentTriaged,
    loadApprovals,
    hasUnsavedEdits,
    startReview,
    reviewFromControls,
    leaveReview,
    reviewLoaded,
    approveShownDraft,
    releaseShownDraft,
    retireShownDocument,
    addComment,
    triageComment,
    promoteComment,
    adoptComment,
  }
}

export type Review = ReturnType<typeof createReview>
