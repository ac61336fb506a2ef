// Editing the document in view and its life as a draft: the editor's buffers taken and saved,
// the unsaved-changes guard, creating documents and new versions, leaving or adopting drafts, the
// import wizard's outcome, and the PDF export.
import { ref, shallowRef, watch } from 'vue'
import { closeWindow } from '../platform'
import { call, type ArgsOf } from '../commands'
import { exportFileName, exportStrings, missingCharacterNames, renderExportDiagrams } from '../logic/exportPdf'
import { currentLocale, catalogue } from '../../i18n'
import { docFileIn, today } from '../logic/util'
import { withPendingClause } from '../logic/readiness'
import { failureOf, rejectionCode } from '../logic/errors'
import { readBody } from './document'
import type { Dialogs, NewDocPreset } from './dialogs'
import type { DocumentSession } from './document'
import type { Messages } from './messages'
import type { Repository } from './repository'
import type { Status } from './status'
import type { Workspace } from './workspace'

type Action = () => unknown

export const SAVED_FLASH_MS = 2500

export function createEditing(
  messages: Messages,
  dialogs: Dialogs,
  repository: Repository,
  status: Status,
  session: DocumentSession,
  workspace: Workspace,
) {
  const { errorCode, fail } = messages
  const { repoPath, documents, draftId } = repository
  const { statusReload } = status
  const {
    docPath,
    doc,
    remoteDraft,
    editable,
    editing,
    recordMode,
    dirty,
    editorText,
    savedText,
    editAddresses,
    savedAddresses,
    editProcess,
    savedProcess,
    editFacts,
    savedFacts,
    clearSelection,
    showDocument,
    changedElsewhere,
    reviewing,
  } = session
  const { openRepository, runAutoSync, selectFromTree, switchToDraft } = workspace

  // Work in progress
  const saving = ref(false)
  const savedFlash = ref(false)
  const exporting = ref(false)
  // The characters the last saved PDF printed as the replacement mark, named for the person.
  const exportNotice = ref<string | null>(null)
  // Where the last export was written, said once it is there (the file opens by itself).
  const exportedTo = ref<string | null>(null)
  let flashTimer: ReturnType<typeof setTimeout> | null = null
  // The action the unsaved-changes question holds back until the person answers.
  const pendingAction = shallowRef<Action | null>(null)
  // A clause the new document should address, remembered from a readiness gap until its editor opens.
  const pendingClause = ref<string | null>(null)
  // The draft commit the editor opened, then the one its last save made. A save names it, and the
  // back end refuses the save once a sync carried the draft further, so no newer text is buried
  // unseen.
  const openedCommit = ref<string | null>(null)
  // The newer text a refused save found, shown beside the person's own until she saves again.
  const newerText = ref<string | null>(null)
  watch(docPath, () => (newerText.value = null))
  // Another document's commit is no base for this one's saves.
  watch(docPath, () => (openedCommit.value = null), { flush: 'sync' })

  // The editor or a record editor opens the draft in view: its saves build on the commit shown.
  function takeOpenedCommit() {
    const repo = doc.value?.repo
    openedCommit.value = repo?.branch?.startsWith('wip/') ? (repo.short_commit ?? null) : null
    newerText.value = null
  }

  // The open editor's own reading of its text: its change notices lag behind typing, so
  // whatever judges or stores the body asks it first.
  let editorCurrent: (() => string) | null = null
  // A getter of an editor that is gone must never answer for the next one.
  watch([editing, docPath], () => (editorCurrent = null), { flush: 'sync' })

  // The editor's text as it stands now; the buffer may lag behind the last keystroke.
  const currentText = () => (editing.value && editorCurrent ? editorCurrent() : editorText.value)

  // ---- Saving and the unsaved-changes guard -------------------------------------------------

  async function saveDraft() {
    const path = repoPath.value
    const file = docPath.value
    if (!path || !file) return
    readEditorBody()
    saving.value = true
    errorCode.value = null
    const body = editorText.value
    const addresses = [...editAddresses.value]
    const process = editProcess.value
    const facts = editFacts.value
    try {
      const args: ArgsOf<'save_document'> = { repoPath: path, docPath: file, body, addresses, process }
      if (facts !== null) args.facts = facts
      if (openedCommit.value) args.baseCommit = openedCommit.value
      const made = await call('save_document', args)
      if (typeof made === 'string') openedCommit.value = made
      newerText.value = null
      changedElsewhere.value = false
      savedText.value = body
      savedAddresses.value = addresses
      savedProcess.value = process
      savedFacts.value = facts
      savedFlash.value = true
      if (flashTimer) clearTimeout(flashTimer)
      flashTimer = setTimeout(() => {
        savedFlash.value = false
        flashTimer = null
      }, SAVED_FLASH_MS)
      // The person may write on (and save again) while the page reads its status anew; the sync
      // still follows the reload.
      void statusReload().then(
        () => runAutoSync(),
        () => runAutoSync(),
      )
    } catch (e) {
      if (rejectionCode(e) === 'draft_changed_meanwhile') await showNewerText(file)
      fail(e)
    } finally {
      saving.value = false
    }
  }

  // The draft moved under the editor: its newer text is shown beside the person's unsaved one, and
  // once it has been shown the next save may keep hers.
  async function showNewerText(file: string) {
    try {
      const [opened, body] = await Promise.all([call('open_document', { path: file }), readBody(file)])
      newerText.value = body
      openedCommit.value = opened.repo?.short_commit ?? null
    } catch {
      // Without the newer text the save stays refused; the error says why.
    }
  }

  async function guardUnsaved(action: Action) {
    readEditorBody()
    if (dirty.value) {
      pendingAction.value = action
      return
    }
    await action()
  }

  async function saveAndContinue() {
    await saveDraft()
    if (errorCode.value) {
      pendingAction.value = null
      return
    }
    const action = pendingAction.value
    pendingAction.value = null
    if (action) await action()
  }

  async function discardAndContinue() {
    const action = pendingAction.value
    pendingAction.value = null
    if (action) await action()
  }

  function keepEditing() {
    pendingAction.value = null
  }

  // The window's own close asks as leaving a draft does; the window waits for the answer.
  function windowCloseRequested() {
    if (pendingAction.value) return
    void guardUnsaved(() => closeWindow())
  }

  // Ctrl+S saves the open draft (the editor or a record editor), as the Save button does.
  function saveShortcut(event: KeyboardEvent) {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || event.key.toLowerCase() !== 's') return
    event.preventDefault()
    if ((editing.value || recordMode.value) && !saving.value) void saveDraft()
  }

  // ---- Editing and the document lifecycle -----------------------------------------------------

  // The editor's first serialisation is the saved state: opening a draft never marks it changed,
  // even where the serialiser normalises what was stored.
  function takeEditorBody(body: string, current: () => string) {
    editorCurrent = current
    editorText.value = body
    savedText.value = body
    const meta = doc.value?.meta
    const addresses = [...(meta?.addresses ?? [])]
    savedAddresses.value = [...addresses]
    const clause = pendingClause.value
    pendingClause.value = null
    editAddresses.value = withPendingClause(addresses, clause)
    editProcess.value = meta?.process ?? null
    savedProcess.value = editProcess.value
  }

  function readEditorBody() {
    if (!editing.value || !editorCurrent) return
    editorText.value = editorCurrent()
  }

  // A sync moved the draft in view forward (a colleague's approval or edits came in). Without
  // unsaved edits it is read anew, in the editor too; with them every typed character stays and
  // the window says that the draft changed on the other computer. The review reloads itself.
  watch(workspace.broughtForward, async (ids) => {
    const id = draftId.value
    const file = docPath.value
    if (!id || !file || !ids.includes(id) || !editable.value || reviewing.value) return
    readEditorBody()
    if ((editing.value || recordMode.value) && dirty.value) {
      changedElsewhere.value = true
      return
    }
    if (editing.value) await openInEditor(file)
    else if (!recordMode.value) await showDocument(file)
  })

  function editorChanged(body: string) {
    if (editing.value) editorText.value = body
  }

  function editorFailed(reason: unknown) {
    errorCode.value = failureOf(reason)
  }

  // Until the new editor reports its text, the buffers hold the head's values and nothing is dirty.
  function startEditing() {
    if (!editable.value) return
    errorCode.value = null
    const meta = doc.value?.meta
    editorText.value = ''
    savedText.value = ''
    editAddresses.value = [...(meta?.addresses ?? [])]
    savedAddresses.value = [...editAddresses.value]
    editProcess.value = meta?.process ?? null
    savedProcess.value = editProcess.value
    takeOpenedCommit()
    editing.value = true
  }

  async function discardEdits() {
    editing.value = false
    editorCurrent = null
    const file = docPath.value
    if (file) await showDocument(file)
  }

  // Opens a new draft in the editor.
  async function openInEditor(file: string) {
    await showDocument(file)
    if (docPath.value === file && doc.value) startEditing()
  }

  // Links of the pane name documents of the released line; one that is not listed closes the view.
  async function openReleasedById(id: string) {
    const entry = documents.value.find((d) => d.doc_id === id)
    if (!entry) {
      clearSelection()
      return
    }
    await selectFromTree(entry.path)
  }

  function setAddresses(list: string[]) {
    editAddresses.value = [...list]
  }

  function setProcess(name: string | null) {
    editProcess.value = name
  }

  async function openCreatedDraft(path: string, file: string) {
    await openRepository(path)
    await showDocument(file)
    if (docPath.value === file && doc.value) startEditing()
    void runAutoSync()
  }

  function openNewDocDialog(preset: NewDocPreset | null = null, clause: string | null = null) {
    pendingClause.value = clause
    dialogs.show({ name: 'newDoc', preset })
  }

  function cancelNewDoc() {
    dialogs.close('newDoc')
    pendingClause.value = null
  }

  async function createDocument(req: { docType: string; title: string; supersedes: string | null; template: string | null }) {
    dialogs.close('newDoc')
    // The template brings its own clause link.
    if (req.template !== null) pendingClause.value = null
    const path = repoPath.value
    if (!path) return
    errorCode.value = null
    let created: { path: string }
    try {
      created = await call('new_document', {
        path,
        docType: req.docType,
        title: req.title,
        created: today(),
        supersedes: req.supersedes,
        template: req.template,
        locale: currentLocale(),
      })
    } catch (e) {
      pendingClause.value = null
      fail(e)
      return
    }
    await openCreatedDraft(path, created.path)
  }

  async function startNewVersion(bump: 'minor' | 'major') {
    dialogs.close('newVersion')
    const path = repoPath.value
    const file = docPath.value
    if (!path || !file) return
    errorCode.value = null
    let created: { path: string }
    try {
      created = await call('start_new_version', { repoPath: path, docPath: file, bump, created: today() })
    } catch (e) {
      fail(e)
      return
    }
    await openCreatedDraft(path, created.path)
  }

  async function abandonDraft() {
    const path = repoPath.value
    const id = draftId.value
    if (!path || !id) return
    errorCode.value = null
    try {
      await call('abandon_draft', { repoPath: path, docId: id })
    } catch (e) {
      fail(e)
      return
    }
    clearSelection()
    await openRepository(path)
    void runAutoSync()
  }

  async function adoptShownRemoteDraft() {
    const path = repoPath.value
    const id = remoteDraft.value?.doc_id
    if (!path || !id) return
    errorCode.value = null
    try {
      await call('adopt_remote_draft', { repoPath: path, docId: id })
    } catch (e) {
      fail(e)
      return
    }
    remoteDraft.value = null
    await openRepository(path)
    await showDocument(docFileIn(path, id))
  }

  async function discardShownRemoteDraft() {
    const path = repoPath.value
    const id = remoteDraft.value?.doc_id
    if (!path || !id) return
    errorCode.value = null
    try {
      await call('discard_remote_draft', { repoPath: path, docId: id })
    } catch (e) {
      fail(e)
      return
    }
    clearSelection()
    await openRepository(path)
  }

  // ---- The import wizard ------------------------------------------------------------------

  function openImport() {
    dialogs.show({ name: 'import' })
  }

  async function importClosed(done: number) {
    dialogs.close('import')
    const path = repoPath.value
    if (done > 0 && path) {
      await openRepository(path)
      void runAutoSync()
    }
  }

  async function openImportedDraft(id: string) {
    dialogs.close('import')
    await switchToDraft(`wip/${id}`)
    void runAutoSync()
  }

  // ---- Export -------------------------------------------------------------------------------

  // One export at a time; a failed diagram list or renderer only leaves the sources as code.
  async function exportDocument() {
    const opened = doc.value
    const path = docPath.value
    if (!opened || !path || exporting.value) return
    const t = (key: string, values?: Record<string, unknown>) => (values ? catalogue.global.t(key, values) : catalogue.global.t(key))
    const strings = exportStrings(t, opened.meta, documents.value, currentLocale(), new Date())
    errorCode.value = null
    exportNotice.value = null
    exportedTo.value = null
    exporting.value = true
    try {
      // Without the sources each drawing is printed as its source text, as one that cannot be drawn
      // is: the export itself still stands.
      const sources = await call('diagram_sources', { docPath: path }).catch(() => [] as string[])
      const diagrams = await renderExportDiagrams(sources ?? [])
      const answer = await call('export_pdf', {
        docPath: path,
        strings,
        diagrams,
        fileName: exportFileName(opened.meta),
      })
      if (answer?.path) exportedTo.value = answer.path
      const missing = answer?.missing_characters ?? []
      if (missing.length > 0) exportNotice.value = missingCharacterNames(missing)
    } catch (e) {
      fail(e)
    } finally {
      exporting.value = false
    }
  }

  // The back end opens only the file its last export wrote: the page names no path to open.
  const openExported = () => call('open_exported_pdf', {}).catch(fail)
  const showExportedFolder = () => call('show_exported_folder', {}).catch(fail)

  return {
    saving,
    savedFlash,
    exporting,
    exportNotice,
    exportedTo,
    openExported,
    showExportedFolder,
    pendingAction,
    pendingClause,
    newerText,
    currentText,
    saveDraft,
    takeOpenedCommit,
    guardUnsaved,
    saveAndContinue,
    discardAndContinue,
    keepEditing,
    windowCloseRequested,
    saveShortcut,
    takeEditorBody,
    readEditorBody,
    editorChanged,
    editorFailed,
    startEditing,
    discardEdits,
    openInEditor,
    openReleasedById,
    setAddresses,
    setProcess,
    openNewDocDialog,
    cancelNewDoc,
    createDocument,
    startNewVersion,
    abandonDraft,
    adoptShownRemoteDraft,
    discardShownRemoteDraft,
    openImport,
    importClosed,
    openImportedDraft,
    exportDocument,
  }
}

export type Editing = ReturnType<typeof createEditing>

// The number the next document of a type would get, as the new-document dialog previews it.
export const previewDocId = (args: { path: string; docType: string }) => call('next_doc_id', args)
