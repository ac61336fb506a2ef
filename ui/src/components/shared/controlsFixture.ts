// For the controls panes' tests: the stores set to a state the window can be in, told in the words
// of what the panes show (the document, the mode, the role, whether it is the checked-out draft's
// or can take a new version, ...), and the pane of that mode chosen as the window chooses it. What
// a pane asks of the stores is recorded, not run, under the name of the action.
import { defineComponent, h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { vi } from 'vitest'
import { useStores, type Stores } from '../../lib/stores'
import ReadControls from '../reader/ReadControls.vue'
import EditControls from '../editor/EditControls.vue'
import RecordControls from '../records/RecordControls.vue'
import ReviewControls from '../review/ReviewControls.vue'
import { makeStores, withStores } from './storesFixture'
import type { ApprovalStatus, Document, DocumentSummary, DraftSummary, Requirement, VersionEntry } from '../../lib/types/repository'
import type { Comment, RefusedDraft } from '../../lib/types/review'
import type { CompanySettings, ManagementReviewStatus, ReadinessReport, SetAsideVersion } from '../../lib/types/wire'

export type Mode = 'read' | 'edit' | 'mr' | 'review'

export interface ControlsState {
  doc?: Document | null
  mode?: Mode
  // Nothing open beside a home view (else a document that failed to open).
  home?: boolean
  myRole?: string | null
  // The document is the checked-out draft's own.
  editable?: boolean
  // Without a successor, false means another document's draft is checked out.
  versionable?: boolean
  supersededBy?: string | null
  dirty?: boolean
  saving?: boolean
  savedFlash?: boolean
  exporting?: boolean
  approving?: boolean
  releasing?: boolean
  approvals?: ApprovalStatus | null
  requirements?: Requirement[]
  addresses?: string[]
  processNames?: string[]
  process?: string | null
  relatedBy?: string[]
  comments?: Comment[]
  // Guidance notes left in the editor's text, or in the draft under review.
  guidance?: number
  // 'mr' when the draft is the management review the records status names.
  wizardDraft?: string | null
  openStages?: number | null
  remoteDraft?: DraftSummary | null
  remoteSameNumber?: boolean
  remoteDiverged?: boolean
  history?: VersionEntry[]
  // The draft's versions set aside when the other of two was kept.
  setAside?: SetAsideVersion[]
  retiring?: boolean
  commentAdded?: { ok: boolean } | null
  commentTriaged?: { file: string; ok: boolean } | null
}

const summary = (doc_id: string, extra: Partial<DocumentSummary>): DocumentSummary => ({
  doc_id,
  title: doc_id,
  status: 'released',
  path: `/r/${doc_id}.md`,
  ...extra,
})

export function setMode(stores: Stores, mode: Mode) {
  stores.document.editing.value = mode === 'edit'
  stores.document.recordMode.value = mode === 'mr'
  stores.document.reviewing.value = mode === 'review'
}

export function controlsStores(state: ControlsState): Stores {
  const doc = state.doc ?? null
  const id = doc?.meta.doc_id ?? 'NONE'
  const remote = state.remoteDraft ?? null
  const documents: DocumentSummary[] = []
  if (state.supersededBy) documents.push(summary(state.supersededBy, { supersedes: `${id} v${doc?.meta.version ?? '1.0'}` }))
  for (const other of state.relatedBy ?? []) documents.push(summary(other, { relates_to: [id] }))
  const drafts: DraftSummary[] = remote ? [remote] : []
  if (remote && state.remoteSameNumber) drafts.unshift({ doc_id: remote.doc_id, title: 'Mine', branch: `wip/${remote.doc_id}`, remote: false })
  const branch = state.editable ? `wip/${id}` : state.versionable === false && !state.supersededBy ? 'wip/OTHER-999' : 'main'
  const stores = makeStores({
    documents,
    drafts,
    currentBranch: branch,
    identity: state.myRole ? { name: 'Me', role: state.myRole, public_key: 'k-me' } : null,
  })
  const { document: session, status, editing, review, records, workspace } = stores
  session.doc.value = doc
  session.docPath.value = remote ? null : doc ? `/r/${id}.md` : state.home ? null : '/r/unreadable.md'
  session.remoteDraft.value = remote
  session.history.value = state.history ?? []
  session.setAside.value = state.setAside ?? []
  setMode(stores, state.mode ?? 'read')
  // The buffers: the guidance notes in the text, and a typed change when dirty.
  const text = Array.from({ length: state.guidance ?? 0 }, (_, i) => `> ✎ Note ${i + 1}`).join('\n\n')
  session.savedText.value = text
  session.editorText.value = state.dirty ? `${text}\n\nTyped.` : text
  session.editAddresses.value = state.addresses ?? []
  session.savedAddresses.value = state.addresses ?? []
  session.editProcess.value = state.process ?? null
  session.savedProcess.value = state.process ?? null
  status.readiness.value = { requirements: state.requirements ?? [] } as unknown as ReadinessReport
  status.company.value = { processes: (state.processNames ?? []).map((name) => ({ name })) } as unknown as CompanySettings
  status.comments.value = state.comments ?? []
  if (state.wizardDraft === 'mr') status.mrStatus.value = { draft: { doc_id: id, branch } } as unknown as ManagementReviewStatus
  if (remote && state.remoteDiverged) workspace.refusedDrafts.value = [{ doc_id: remote.doc_id, kind: 'diverged' } as RefusedDraft]
  editing.saving.value = state.saving ?? false
  editing.savedFlash.value = state.savedFlash ?? false
  editing.exporting.value = state.exporting ?? false
  review.approving.value = state.approving ?? false
  review.releasing.value = state.releasing ?? false
  review.approvals.value = state.approvals ?? null
  review.reviewGuidance.value = state.guidance ?? 0
  review.reviewRetires.value = state.retiring ? id : null
  review.commentAdded.value = state.commentAdded ?? null
  review.commentTriaged.value = state.commentTriaged ?? null
  records.openStages.value = state.openStages ?? null
  return stores
}

// The store calls a pane makes, by the action's name.
function record(stores: Stores) {
  const { document: session, dialogs, editing, review, records } = stores
  return {
    edit: vi.spyOn(editing, 'startEditing').mockReturnValue(),
    review: vi.spyOn(review, 'reviewFromControls').mockResolvedValue(),
    dialog: vi.spyOn(dialogs, 'show').mockReturnValue(),
    save: vi.spyOn(editing, 'saveDraft').mockResolvedValue(),
    discard: vi.spyOn(editing, 'discardEdits').mockResolvedValue(),
    setAddresses: vi.spyOn(editing, 'setAddresses').mockReturnValue(),
    setProcess: vi.spyOn(editing, 'setProcess').mockReturnValue(),
    abandonDraft: vi.spyOn(editing, 'abandonDraft').mockResolvedValue(),
    adoptDraft: vi.spyOn(editing, 'adoptShownRemoteDraft').mockResolvedValue(),
    discardRemoteDraft: vi.spyOn(editing, 'discardShownRemoteDraft').mockResolvedValue(),
    exportPdf: vi.spyOn(editing, 'exportDocument').mockResolvedValue(),
    open: vi.spyOn(editing, 'openReleasedById').mockResolvedValue(),
    openVersion: vi.spyOn(session, 'showReleasedVersion').mockResolvedValue(),
    continueReview: vi.spyOn(records, 'enterRecordMode').mockReturnValue(),
    continueCase: vi.spyOn(records, 'continueCase').mockResolvedValue(),
    createCapa: vi.spyOn(records, 'requestCapa').mockReturnValue(),
    openEditor: vi.spyOn(records, 'openPlainEditor').mockReturnValue(),
    back: vi.spyOn(review, 'leaveReview').mockResolvedValue(),
    approveDraft: vi.spyOn(review, 'approveShownDraft').mockResolvedValue(),
    approve: vi.spyOn(review, 'releaseShownDraft').mockResolvedValue(),
  }
}

// The controls column as the window fills it: the pane of the mode of the document in view.
export const ControlsByMode = defineComponent({
  setup() {
    const { document: session } = useStores()
    return () => {
      const mode = session.mode.value
      return h(
        !session.doc.value || mode === 'read' ? ReadControls : mode === 'edit' ? EditControls : mode === 'mr' ? RecordControls : ReviewControls,
      )
    }
  },
})

export function mountControls(state: ControlsState) {
  const stores = controlsStores(state)
  const told = record(stores)
  const w = mount(ControlsByMode, { global: withStores(stores) })
  // A change of the window's state the panes follow, as the window would make it.
  const change = async (apply: (s: Stores) => void) => {
    apply(stores)
    await nextTick()
  }
  return Object.assign(w, { stores, told, change })
}
