// The document in view: what is open (a file of the checked-out branch, or a colleague's draft
// kept only on the remote), its verification and history, the mode it is shown in, and the
// editing buffers with their saved values.
import { computed, ref, shallowRef } from 'vue'
import { call } from '../commands'
import { guidanceCount, isDirty, supersededId, type EditBuffers } from '../logic/util'
import type { Dialogs } from './dialogs'
import type { Messages } from './messages'
import type { Repository } from './repository'
import type { Document, DraftSummary, RecordFacts, VerificationResult, VersionEntry } from '../types/repository'
import type { SetAsideVersion } from '../types/wire'

export function createDocumentSession(messages: Messages, dialogs: Dialogs, repository: Repository) {
  const { errorCode, fail } = messages
  const { repoPath, documents, drafts, onDraftBranch, draftId, currentBranch } = repository

  const docPath = ref<string | null>(null)
  const doc = shallowRef<Document | null>(null)
  const verification = shallowRef<VerificationResult | null>(null)
  const history = ref<VersionEntry[]>([])
  // A draft's versions that were not kept when it had changed on two computers, latest first.
  const setAside = shallowRef<SetAsideVersion[]>([])
  const remoteDraft = ref<DraftSummary | null>(null)
  const docId = computed(() => doc.value?.meta?.doc_id ?? null)
  const supersededBy = computed(() => {
    const id = docId.value
    if (!id) return null
    const successor = documents.value.find((d) => supersededId(d.supersedes) === id)
    return successor ? successor.doc_id : null
  })
  const versionable = computed(() => !onDraftBranch.value && !!docId.value && supersededBy.value === null)
  const editable = computed(() => onDraftBranch.value && docId.value !== null && docId.value === draftId.value)
  const relatedBy = computed(() =>
    docId.value ? documents.value.filter((d) => (d.relates_to ?? []).includes(docId.value as string)).map((d) => d.doc_id) : [],
  )

  // Modes and editing buffers
  const editing = ref(false)
  const reviewing = ref(false)
  const recordMode = ref(false)
  const mode = computed(() => (editing.value ? 'edit' : reviewing.value ? 'review' : recordMode.value ? 'mr' : 'read'))
  const editorText = ref('')
  const savedText = ref('')
  const editAddresses = ref<string[]>([])
  const savedAddresses = ref<string[]>([])
  const editProcess = ref<string | null>(null)
  const savedProcess = ref<string | null>(null)
  const editFacts = shallowRef<RecordFacts | null>(null)
  const savedFacts = shallowRef<RecordFacts | null>(null)
  const buffers = (): EditBuffers => ({
    editing: editing.value,
    recordMode: recordMode.value,
    editorText: editorText.value,
    savedText: savedText.value,
    editAddresses: editAddresses.value,
    savedAddresses: savedAddresses.value,
    editProcess: editProcess.value,
    savedProcess: savedProcess.value,
    editFacts: editFacts.value,
    savedFacts: savedFacts.value,
  })
  const dirty = computed(() => isDirty(buffers()))
  const editorGuidance = computed(() => guidanceCount(editorText.value))

  // The draft in the editor was moved forward to a newer version from another computer while
  // it held unsaved edits: they stay, and the window says so until the draft is saved or left.
  const changedElsewhere = ref(false)

  // A document that failed to open leaves the reader empty, so the tree marks nothing either.
  const openFailed = ref(false)
  const treeSelectedPath = computed(() => (editable.value || openFailed.value ? null : docPath.value))
  const treeBranch = computed(() => (!remoteDraft.value && docPath.value && editable.value ? currentBranch.value : null))

  function clearSelection() {
    changedElsewhere.value = false
    editing.value = false
    reviewing.value = false
    recordMode.value = false
    remoteDraft.value = null
    docPath.value = null
    doc.value = null
    openFailed.value = false
    verification.value = null
    history.value = []
    setAside.value = []
  }

  async function showDocument(path: string) {
    changedElsewhere.value = false
    editing.value = false
    reviewing.value = false
    recordMode.value = false
    remoteDraft.value = null
    editFacts.value = null
    savedFacts.value = null
    editProcess.value = null
    savedProcess.value = null
    errorCode.value = null
    docPath.value = path
    openFailed.value = false
    verification.value = null
    history.value = []
    setAside.value = []
    let opened: Document
    try {
      opened = await call('open_document', { path })
      // A later opening wins; an answer for a document no longer in view is dropped.
      if (docPath.value !== path) return
      doc.value = opened
      const status = opened.meta?.status
      if (status != null && status !== 'draft') {
        const result = await call('verify_document', { path })
        if (docPath.value !== path) return
        verification.value = result
      }
    } catch (e) {
      if (docPath.value !== path) return
      doc.value = null
      openFailed.value = true
      fail(e)
      return
    }
    const id = opened.meta?.doc_id
    if (id && repoPath.value) {
      call('version_history', { repoPath: repoPath.value, docId: id })
        .then((h) => {
          if (docPath.value === path) history.value = h ?? []
        })
        // An empty list would read as a document never released: the banner says the list failed.
        .catch((e) => {
          if (docPath.value !== path) return
          history.value = []
          fail(e)
        })
      if (opened.meta?.status === 'draft') void loadSetAside(id, () => docPath.value === path)
    }
  }

  // Lists the draft's versions set aside while `current()` says the same document is in view; a
  // listing that does not read shows none.
  async function loadSetAside(id: string, current: () => boolean) {
    const path = repoPath.value
    if (!path) return
    try {
      const listed = await call('set_aside_versions', { repoPath: path, docId: id })
      if (current()) setAside.value = listed ?? []
    } catch {
      if (current()) setAside.value = []
    }
  }

  // After one of two versions was kept, the draft in view lists the other.
  async function refreshSetAside(id: string) {
    if (docId.value !== id) return
    const shown = doc.value
    await loadSetAside(id, () => doc.value === shown)
  }

  async function showDocumentById(id: string) {
    const entry = documents.value.find((d) => d.doc_id === id)
    if (entry) await showDocument(entry.path)
    else clearSelection()
  }

  async function showRemoteDraft(id: string) {
    const entry = drafts.value.find((d) => d.remote && d.doc_id === id)
    if (!entry || !repoPath.value) return
    editing.value = false
    reviewing.value = false
    recordMode.value = false
    errorCode.value = null
    try {
      doc.value = await call('open_remote_draft', { repoPath: repoPath.value, docId: id })
    } catch (e) {
      fail(e)
      return
    }
    docPath.value = null
    verification.value = null
    history.value = []
    setAside.value = []
    remoteDraft.value = entry
    const shown = doc.value
    void loadSetAside(id, () => doc.value === shown)
  }

  async function showReleasedVersion(entry: VersionEntry, label: string) {
    const id = docId.value
    if (!repoPath.value || !id) return
    try {
      const released = await call('open_released_version', {
        repoPath: repoPath.value,
        docId: id,
        version: entry.version,
      })
      dialogs.show({ name: 'versionView', view: { doc: released, entry, label } })
    } catch (e) {
      fail(e)
    }
  }

  return {
    docPath,
    doc,
    verification,
    history,
    setAside,
    remoteDraft,
    docId,
    supersededBy,
    versionable,
    editable,
    relatedBy,
    editing,
    reviewing,
    recordMode,
    mode,
    editorText,
    savedText,
    editAddresses,
    savedAddresses,
    editProcess,
    savedProcess,
    editFacts,
    savedFacts,
    buffers,
    dirty,
    changedElsewhere,
    editorGuidance,
    openFailed,
    treeSelectedPath,
    treeBranch,
    clearSelection,
    showDocument,
    showDocumentById,
    showRemoteDraft,
    showReleasedVersion,
    refreshSetAside,
  }
}

export type DocumentSession = ReturnType<typeof createDocumentSession>

// What the panes of the document in view read or open themselves.
export const readBody = (path: string) => call('read_body', { path })
export const openAsset = (args: { repoPath: string; reference: string }) => call('open_asset', args)
export const ingestAsset = (args: { repoPath: string }) => call('ingest_asset', args)
export const diffDocument = (args: { repoPath: string; docPath: string }) => call('diff_document', args)
export const compareDraftSides = (args: { repoPath: string; docId: string }) => call('compare_draft_sides', args)
