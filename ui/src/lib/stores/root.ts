// The root component's state and operations. Only App.vue calls `useRoot`, so the state lives in
// the root component and nowhere else; children get it as props and report through events.
import { confirmListedJoins } from './governance'
import { computed, ref, shallowRef, watch } from 'vue'
import { invoke, chooseFolder, closeWindow } from '../platform'
import { rejectionCode } from '../logic/errors'
import { exportFileName, exportStrings, missingCharacterNames, renderExportDiagrams } from '../logic/exportPdf'
import type { ExportAnswer } from '../logic/exportPdf'
import { applyLocale, chooseLocale, currentLocale, catalogue, loadLocale } from '../../i18n'
import { canApprove, canAuthor, docFileIn, guidanceCount, isDirty, repoNameOf, today } from '../logic/util'
import { useRecords } from './rootRecords'
import { useReviewFlows } from './rootReview'
import type { ApprovalStatus } from '../types/repository'
import type { Comment, RefusedDraft, SyncReport } from '../types/review'
import { useAttentionItems } from './attentionService'
import { gapStep, withPendingClause } from '../logic/readiness'
import type { AttentionItem } from '../logic/attention'
import type { RequirementStatus, TemplateInfo } from '../types/status'
import type {
  Document,
  DocumentSummary,
  DraftSummary,
  RecordFacts,
  RepositoryView,
  SignerView,
  VerificationResult,
  VersionEntry,
} from '../types/repository'

export type HomeView = 'handbook' | 'knowledge' | 'readiness' | 'audit'
export type SyncState = 'idle' | 'syncing' | 'synced' | 'issue' | 'offline'
type Action = () => unknown

export const SAVED_FLASH_MS = 2500

export function useRoot() {
  // Repository
  const repoPath = ref<string | null>(null)
  // Replaced whole on every read, never changed in place: ten thousand summaries need no proxies.
  const documents = shallowRef<DocumentSummary[]>([])
  const drafts = shallowRef<DraftSummary[]>([])
  const currentBranch = ref<string | null>(null)
  const repoName = computed(() => repoNameOf(repoPath.value))
  const onDraftBranch = computed(() => (currentBranch.value ?? '').startsWith('wip/'))
  const draftId = computed(() => (onDraftBranch.value ? (currentBranch.value as string).slice(4) : null))

  // The document in view
  const docPath = ref<string | null>(null)
  const doc = shallowRef<Document | null>(null)
  const verification = shallowRef<VerificationResult | null>(null)
  const history = ref<VersionEntry[]>([])
  const remoteDraft = ref<DraftSummary | null>(null)
  const approvals = shallowRef<ApprovalStatus | null>(null)
  const docId = computed(() => doc.value?.meta?.doc_id ?? null)
  const supersededBy = computed(() => {
    const id = docId.value
    if (!id) return null
    const successor = documents.value.find(
      (d) => typeof d.supersedes === 'string' && d.supersedes.split(' ')[0] === id,
    )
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
  const dirty = computed(() =>
    isDirty({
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
    }),
  )
  const editorGuidance = computed(() => guidanceCount(editorText.value))
  // The open editor's own reading of its text: its change notices lag behind typing, so
  // whatever judges or stores the body asks it first.
  let editorCurrent: (() => string) | null = null
  // A getter of an editor that is gone must never answer for the next one.
  watch([editing, docPath], () => (editorCurrent = null), { flush: 'sync' })

  // Work in progress
  const saving = ref(false)
  const savedFlash = ref(false)
  const releasing = ref(false)
  const approving = ref(false)
  const exporting = ref(false)
  // The characters the last saved PDF printed as the replacement mark, named for the person.
  const exportNotice = ref<string | null>(null)
  let flashTimer: ReturnType<typeof setTimeout> | null = null

  // Repository status
  const identity = shallowRef<SignerView | null>(null)
  const signers = ref<SignerView[]>([])
  const myRole = computed(() => identity.value?.role ?? null)
  const credentialSet = ref(false)
  const readiness = shallowRef<unknown>(null)
  const mrStatus = shallowRef<unknown>(null)
  const auditStatus = shallowRef<unknown>(null)
  const { actions, attentionItems, reloadActions } = useAttentionItems(auditStatus, mrStatus, identity, () => today())
  const company = shallowRef<{ name?: string; processes?: { name: string }[] } | null>(null)
  const comments = ref<Comment[]>([])
  const openFeedback = computed(() => comments.value.filter((c) => c.status === 'open').length)
  const syncState = ref<SyncState>('idle')
  const syncAgain = ref(false)
  // The drafts the last sync could not send: a colleague's draft on the remote has their number.
  const refusedDrafts = ref<RefusedDraft[]>([])

  // Language-bound data
  const templates = ref<unknown[]>([])
  const knowledge = ref<unknown[]>([])

  // Navigation
  const homeView = ref<HomeView>('handbook')
  const knowledgeNode = ref<string | null>(null)
  const searchText = ref('')
  const searchEl = shallowRef<HTMLInputElement | null>(null)
  const homeVisible = computed(() => !docPath.value && !editing.value && !reviewing.value && !remoteDraft.value)
  // A document that failed to open leaves the reader empty, so the tree marks nothing either.
  const openFailed = ref(false)
  const treeSelectedPath = computed(() => (editable.value || openFailed.value ? null : docPath.value))
  const treeBranch = computed(() =>
    !remoteDraft.value && docPath.value && editable.value ? currentBranch.value : null,
  )

  // Dialogs
  const newDocOpen = ref(false)
  const newDocPreset = shallowRef<{ title?: string; type?: string; template?: string | null } | null>(null)
  // A clause the new document should address, remembered from a readiness gap until its editor opens.
  const pendingClause = ref<string | null>(null)
  const newVersionOpen = ref(false)
  const importOpen = ref(false)
  const identitySetupOpen = ref(false)
  const settingsOpen = ref(false)
  const settingsTab = ref('company')
  const joinOpen = ref(false)
  const versionView = shallowRef<{ doc: Document; entry: VersionEntry; label: string } | null>(null)
  const pendingAction = shallowRef<Action | null>(null)
  const scheduleAuditOpen = ref(false)
  const newCapaOpen = ref(false)
  const capaSource = shallowRef<{ docId: string; title: string | null } | null>(null)
  const exclusionTarget = shallowRef<{ clause: string; title: string } | null>(null)

  // Messages
  const errorCode = ref<string | null>(null)
  const offboarded = ref(false)

  function fail(reason: unknown) {
    errorCode.value = rejectionCode(reason)
  }

  // ---- Language-bound loads and the status reload -------------------------------------------

  async function loadTemplates() {
    try {
      templates.value = await invoke<unknown[]>('list_templates', { locale: currentLocale() })
    } catch {
      templates.value = []
    }
  }

  async function loadKnowledge() {
    try {
      knowledge.value = await invoke<unknown[]>('knowledge_overview', { locale: currentLocale() })
    } catch {
      knowledge.value = []
    }
  }

  // Each call waits for the one before; a failure empties only its own value.
  async function statusReload() {
    const path = repoPath.value
    if (!path) return
    const day = today()
    readiness.value = await invoke('readiness', { repoPath: path, today: day, locale: currentLocale() }).catch(() => null)
    mrStatus.value = await invoke('management_review_status', { repoPath: path, today: day }).catch(() => null)
    auditStatus.value = await invoke('audit_capa_status', { repoPath: path, today: day }).catch(() => null)
    await reloadActions(path)
    company.value = (await invoke('read_company', { repoPath: path }).catch(() => null)) as typeof company.value
    comments.value = (await invoke<typeof comments.value>('list_comments', { repoPath: path }).catch(() => [])) ?? []
  }

  // ---- Repository ---------------------------------------------------------------------------

  // A folder that holds no quality system yet (no repository, or one without history) is
  // offered for starting instead of being opened empty.
  const startFolder = ref<string | null>(null)
  const starting = ref(false)

  // `chosen`: the person has just picked the folder, so one that is no repository is offered
  // for starting; a remembered folder that is gone keeps the banner.
  async function openRepository(path: string, chosen = false) {
    errorCode.value = null
    let view: RepositoryView
    try {
      view = await invoke<RepositoryView>('open_repository', { path })
    } catch (e) {
      if (chosen && rejectionCode(e) === 'not_in_git_repo') startFolder.value = path
      else fail(e)
      return
    }
    if (holdsNothing(view)) {
      startFolder.value = path
      return
    }
    documents.value = view.documents ?? []
    drafts.value = view.drafts ?? []
    currentBranch.value = view.current_branch ?? null
    repoPath.value = path
    try {
      identity.value = await invoke<SignerView | null>('my_identity', { repoPath: path })
      signers.value = await invoke<SignerView[]>('list_signers', { repoPath: path })
    } catch {
      // The identity chip keeps what it showed; nothing is reported.
    }
    await reloadRemoteStatus(path)
    await statusReload()
  }

  function clearSelection() {
    editing.value = false
    reviewing.value = false
    recordMode.value = false
    remoteDraft.value = null
    docPath.value = null
    doc.value = null
    openFailed.value = false
    verification.value = null
    history.value = []
  }

  // An unborn HEAD names no branch; with nothing released and no draft there is nothing to open.
  function holdsNothing(view: RepositoryView): boolean {
    return (view.current_branch ?? null) === null && (view.documents ?? []).length === 0 && (view.drafts ?? []).length === 0
  }

  async function chooseStartFolder() {
    let folder: string | null
    try {
      folder = await chooseFolder()
    } catch {
      return
    }
    if (folder) startFolder.value = folder
  }

  async function startQualitySystem(name: string) {
    const path = startFolder.value
    if (!path || starting.value) return
    starting.value = true
    errorCode.value = null
    try {
      await invoke('start_quality_system', { path, name })
    } catch (e) {
      fail(e)
      return
    } finally {
      starting.value = false
    }
    startFolder.value = null
    clearSelection()
    await openRepository(path)
    void runAutoSync()
  }

  async function chooseRepository() {
    let folder: string | null
    try {
      folder = await chooseFolder()
    } catch {
      return
    }
    if (!folder) return
    clearSelection()
    await openRepository(folder, true)
    void runAutoSync()
  }

  // ---- Documents ----------------------------------------------------------------------------

  async function showDocument(path: string) {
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
    let opened: Document
    try {
      opened = await invoke<Document>('open_document', { path })
      // A later opening wins; an answer for a document no longer in view is dropped.
      if (docPath.value !== path) return
      doc.value = opened
      const status = opened.meta?.status
      if (status != null && status !== 'draft') {
        const result = await invoke<VerificationResult>('verify_document', { path })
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
      invoke<VersionEntry[]>('version_history', { repoPath: repoPath.value, docId: id })
        .then((h) => {
          if (docPath.value === path) history.value = h ?? []
        })
        .catch(() => {
          if (docPath.value === path) history.value = []
        })
    }
  }

  async function showDocumentById(id: string) {
    const entry = documents.value.find((d) => d.doc_id === id)
    if (entry) await showDocument(entry.path)
    else clearSelection()
  }

  // The released line is "main"; a repository made by a plain `git init` may still call it "master".
  // The first refusal is the one worth showing when neither name works.
  async function switchToReleasedBranch(path: string): Promise<boolean> {
    try {
      await invoke('switch_branch', { path, branch: 'main' })
      return true
    } catch (first) {
      try {
        await invoke('switch_branch', { path, branch: 'master' })
        return true
      } catch {
        fail(first)
        return false
      }
    }
  }

  async function backToReleasedLine(): Promise<boolean> {
    if (!repoPath.value) return false
    if (!(await switchToReleasedBranch(repoPath.value))) return false
    await openRepository(repoPath.value)
    return true
  }

  async function selectFromTree(path: string) {
    if (onDraftBranch.value && !(await backToReleasedLine())) return
    await showDocument(path)
  }

  async function switchToDraft(branch: string) {
    const path = repoPath.value
    if (!path) return
    try {
      await invoke('switch_branch', { path, branch })
    } catch (e) {
      fail(e)
      return
    }
    await openRepository(path)
    await showDocument(docFileIn(path, branch.replace(/^wip\//, '')))
  }

  async function showRemoteDraft(id: string) {
    const entry = drafts.value.find((d) => d.remote && d.doc_id === id)
    if (!entry || !repoPath.value) return
    editing.value = false
    reviewing.value = false
    recordMode.value = false
    errorCode.value = null
    try {
      doc.value = await invoke<Document>('open_remote_draft', { repoPath: repoPath.value, docId: id })
    } catch (e) {
      fail(e)
      return
    }
    docPath.value = null
    verification.value = null
    history.value = []
    remoteDraft.value = entry
  }

  async function returnToReleased() {
    const path = repoPath.value
    if (!path) return
    if (!(await switchToReleasedBranch(path))) return
    clearSelection()
    await openRepository(path)
  }

  async function showReleasedVersion(entry: VersionEntry, label: string) {
    const id = docId.value
    if (!repoPath.value || !id) return
    try {
      const released = await invoke<Document>('open_released_version', {
        repoPath: repoPath.value,
        docId: id,
        version: entry.version,
      })
      versionView.value = { doc: released, entry, label }
    } catch (e) {
      fail(e)
    }
  }

  function showHome(view: HomeView) {
    homeView.value = view
    knowledgeNode.value = null
    clearSelection()
  }

  // ---- The settings dialog ------------------------------------------------------------------

  async function reloadRemoteStatus(path: string) {
    try {
      const status = await invoke<{ credential_set?: boolean }>('remote_status', { repoPath: path })
      credentialSet.value = status?.credential_set === true
    } catch {
      credentialSet.value = false
    }
  }

  function closeSettings() {
    settingsOpen.value = false
    if (repoPath.value) void reloadRemoteStatus(repoPath.value)
  }

  // A change made in the dialog reaches every screen through a fresh opening, then travels on.
  async function settingsChanged() {
    const path = repoPath.value
    if (!path) return
    await openRepository(path)
    void runAutoSync()
  }

  // ---- The import wizard ------------------------------------------------------------------

  function openImport() {
    newDocOpen.value = false
    newDocPreset.value = null
    importOpen.value = true
  }

  async function importClosed(done: number) {
    importOpen.value = false
    const path = repoPath.value
    if (done > 0 && path) {
      await openRepository(path)
      void runAutoSync()
    }
  }

  async function openImportedDraft(id: string) {
    importOpen.value = false
    await switchToDraft(`wip/${id}`)
    void runAutoSync()
  }

  // ---- Automatic sync and the account check -------------------------------------------------

  async function runAutoSync(): Promise<void> {
    const path = repoPath.value
    if (!path || !credentialSet.value) return
    if (syncState.value === 'syncing') {
      syncAgain.value = true
      return
    }
    syncState.value = 'syncing'
    syncAgain.value = false
    try {
      const report = await invoke<SyncReport>('sync_now', { repoPath: path })
      syncState.value = 'synced'
      refusedDrafts.value = report?.refused_drafts ?? []
      // An administrator's program confirms the invited roles its account lists; the
      // confirmation goes out with the next sync.
      const confirmed = myRole.value === 'admin' && (await confirmListedJoins(path))
      if (confirmed) syncAgain.value = true
      if (report?.main_fast_forwarded || confirmed) await openRepository(path)
    } catch (e) {
      const code = rejectionCode(e)
      if (code === 'account_deactivated') {
        // The repository is closed; a state left at "syncing" would hold every later run back.
        syncState.value = 'idle'
        await offboardLocal()
      } else {
        syncState.value = code === 'remote_auth' ? 'issue' : 'offline'
      }
    }
    if (syncAgain.value) await runAutoSync()
  }

  async function checkAccount() {
    const path = repoPath.value
    if (!path) return
    let status: unknown
    try {
      status = await invoke('accounts_status', { repoPath: path })
    } catch {
      // Not signed in, offline, or not built: nothing to show.
      return
    }
    await wipeIfBound(status)
  }

  // The account session belongs to this computer, not to the repository: a deactivation only
  // speaks for the open repository when that repository is bound to the accounts service, so an
  // unbound folder is never deleted for another company's account.
  async function wipeIfBound(status: unknown) {
    const s = status as { deactivated?: unknown; binding?: unknown } | null
    if (s?.deactivated === true && typeof s.binding === 'object' && s.binding !== null) await offboardLocal()
  }

  // The join dialog cloned the company repository into `folder`: open it as if chosen.
  async function finishJoin(folder: string) {
    joinOpen.value = false
    clearSelection()
    await openRepository(folder)
    void runAutoSync()
  }

  async function offboardLocal() {
    const path = repoPath.value
    if (!path) return
    settingsOpen.value = false
    await invoke('offboard_wipe', { repoPath: path }).catch(() => {})
    clearSelection()
    repoPath.value = null
    documents.value = []
    drafts.value = []
    identity.value = null
    signers.value = []
    offboarded.value = true
  }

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
      const args: Record<string, unknown> = { repoPath: path, docPath: file, body, addresses, process }
      if (facts !== null) args.facts = facts
      await invoke('save_document', args)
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
      await statusReload()
      void runAutoSync()
    } catch (e) {
      fail(e)
    } finally {
      saving.value = false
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

  function editorChanged(body: string) {
    if (editing.value) editorText.value = body
  }

  function editorFailed(code: string) {
    errorCode.value = code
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
    editing.value = true
  }

  async function discardEdits() {
    editing.value = false
    editorCurrent = null
    const file = docPath.value
    if (file) await showDocument(file)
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

  function openNewDocDialog(preset: { title?: string; type?: string; template?: string | null } | null = null, clause: string | null = null) {
    newDocPreset.value = preset
    pendingClause.value = clause
    newDocOpen.value = true
  }

  function cancelNewDoc() {
    newDocOpen.value = false
    newDocPreset.value = null
    pendingClause.value = null
  }

  async function createDocument(req: { docType: string; title: string; supersedes: string | null; template: string | null }) {
    newDocOpen.value = false
    newDocPreset.value = null
    // The template brings its own clause link.
    if (req.template !== null) pendingClause.value = null
    const path = repoPath.value
    if (!path) return
    errorCode.value = null
    let created: { path: string }
    try {
      created = await invoke<{ path: string }>('new_document', {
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
    newVersionOpen.value = false
    const path = repoPath.value
    const file = docPath.value
    if (!path || !file) return
    errorCode.value = null
    let created: { path: string }
    try {
      created = await invoke<{ path: string }>('start_new_version', { repoPath: path, docPath: file, bump, created: today() })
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
      await invoke('abandon_draft', { repoPath: path, docId: id })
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
      await invoke('adopt_remote_draft', { repoPath: path, docId: id })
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
      await invoke('discard_remote_draft', { repoPath: path, docId: id })
    } catch (e) {
      fail(e)
      return
    }
    clearSelection()
    await openRepository(path)
  }

  // ---- Export -------------------------------------------------------------------------------

  // One export at a time; a failed diagram list or renderer only leaves the sources as code.
  async function exportDocument() {
    const opened = doc.value
    const path = docPath.value
    if (!opened || !path || exporting.value) return
    const t = (key: string, values?: Record<string, unknown>) =>
      values ? catalogue.global.t(key, values) : catalogue.global.t(key)
    const strings = exportStrings(t, opened.meta, documents.value, currentLocale(), new Date())
    errorCode.value = null
    exportNotice.value = null
    exporting.value = true
    try {
      const sources = await invoke<string[]>('diagram_sources', { docPath: path }).catch(() => [] as string[])
      const diagrams = await renderExportDiagrams(sources ?? [])
      const answer = await invoke<ExportAnswer | null>('export_pdf', {
        docPath: path,
        strings,
        diagrams,
        fileName: exportFileName(opened.meta),
      })
      const missing = answer?.missing_characters ?? []
      if (missing.length > 0) exportNotice.value = missingCharacterNames(missing)
    } catch (e) {
      fail(e)
    } finally {
      exporting.value = false
    }
  }

  // ---- Home views ---------------------------------------------------------------------------

  // A draft that exists only on the company remote cannot be checked out ("origin/wip/…" is no
  // local branch): it opens read-only, as from the tree.
  async function openDraftBranch(branch: string) {
    const remoteOnly = /^origin\/wip\/(.+)$/.exec(branch)
    if (remoteOnly) await showRemoteDraft(remoteOnly[1])
    else await switchToDraft(branch)
  }

  // The draft of an id: the local branch when there is one, else the remote-only draft.
  async function openDraftOf(id: string) {
    const local = drafts.value.find((d) => d.doc_id === id && !d.remote)
    const remote = drafts.value.find((d) => d.doc_id === id && d.remote)
    await openDraftBranch(local ? local.branch : remote ? remote.branch : `wip/${id}`)
  }

  // The readiness home's open: the released document of the id, else its draft.
  async function openFromReadiness(id: string) {
    if (documents.value.some((d) => d.doc_id === id)) await showDocumentById(id)
    else if (drafts.value.some((d) => d.doc_id === id)) await openDraftOf(id)
  }

  // The audit home's open: an audit or case at its draft branch, else at its file.
  async function openFromAuditHome(item: { path?: string | null; branch?: string | null }) {
    if (item.branch) await openDraftBranch(item.branch)
    else if (item.path) await showDocument(item.path)
  }

  async function openRecord(id: string, draft: boolean) {
    if (draft) await openDraftOf(id)
    else await showDocumentById(id)
  }

  // The inbox leads to the home that deals with its item, behind the unsaved-changes guard.
  function openAttention(item: AttentionItem) {
    return guardUnsaved(() => showHome(item.home))
  }

  function scheduleAudit() {
    scheduleAuditOpen.value = true
  }

  function newCapa() {
    capaSource.value = null
    newCapaOpen.value = true
  }

  // Creating from a gap of either screen; a management review is the record editors' flow.
  async function createFromGap(req: Pick<RequirementStatus, 'clause' | 'title' | 'kind'>) {
    const step = gapStep(req, templates.value as TemplateInfo[])
    if (step.kind === 'startReview') return records.startManagementReview()
    if (step.kind === 'scheduleAudit') return scheduleAudit()
    openNewDocDialog(step.preset, step.pendingClause)
  }

  async function afterGovernance(call: Promise<unknown>) {
    try {
      await call
    } catch (e) {
      fail(e)
      return
    }
    await statusReload()
    void runAutoSync()
  }

  function markNotApplicable(target: { clause: string; title: string }) {
    exclusionTarget.value = target
  }

  async function confirmExclusion(justification: string) {
    const target = exclusionTarget.value
    const path = repoPath.value
    exclusionTarget.value = null
    errorCode.value = null
    if (!target || !path) return
    await afterGovernance(invoke('set_exclusion', { repoPath: path, clause: target.clause, justification, decidedOn: today() }))
  }

  async function clearExclusion(clause: string) {
    const path = repoPath.value
    errorCode.value = null
    if (!path) return
    await afterGovernance(invoke('clear_exclusion', { repoPath: path, clause }))
  }

  function explain(nodeId: string) {
    knowledgeNode.value = nodeId
  }

  // ---- Search -------------------------------------------------------------------------------

  function searchActivity() {
    if (searchText.value.trim() !== '') knowledgeNode.value = null
    if (homeVisible.value && homeView.value === 'handbook') return
    void guardUnsaved(() => showHome('handbook'))
  }

  function focusSearch(event: KeyboardEvent) {
    if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === 'k') {
      event.preventDefault()
      searchEl.value?.focus()
    }
  }

  // ---- Start-up and language ----------------------------------------------------------------

  function onLanguageChange(code: string) {
    if (typeof document !== 'undefined') document.documentElement.lang = code
    void loadTemplates()
    void loadKnowledge()
    void statusReload()
  }

  if (typeof document !== 'undefined') document.documentElement.lang = currentLocale()
  watch(() => catalogue.global.locale.value, (code) => onLanguageChange(code as string))

  // `storedLanguage` is the answer of an "app_locale" already asked for (the page's first script
  // asks before the interface has loaded); without it the stored language is asked for here.
  async function startUp(systemLanguage: string | null | undefined, storedLanguage?: Promise<unknown>) {
    // The system's language is the likely choice: its texts load while the stored one is asked for.
    void loadLocale(chooseLocale(null, systemLanguage)).catch(() => {})
    let stored: unknown = null
    try {
      stored = await (storedLanguage ?? invoke('app_locale', {}))
    } catch {
      stored = null
    }
    await applyLocale(chooseLocale(stored, systemLanguage))
    await loadTemplates()
    await loadKnowledge()
    let last: string | null
    try {
      last = await invoke<string | null>('connected_repo', {})
    } catch {
      return
    }
    if (!last) return
    await openRepository(last)
    void runAutoSync()
    void checkAccount()
  }

  const records = useRecords({
    repoPath, documents, drafts, doc, docPath, editable, recordMode, editing,
    editorText, savedText, editAddresses, savedAddresses, editProcess, savedProcess, editFacts, savedFacts,
    readiness, mrStatus, errorCode, fail, openRepository, showDocument, switchToDraft, showRemoteDraft, runAutoSync,
    startEditing, scheduleAuditOpen, newCapaOpen, capaSource,
  })

  const review = useReviewFlows({
    repoPath, docPath, doc, docId, onDraftBranch, remoteDraft, editing, reviewing, recordMode, editorText,
    buffers: () => ({
      editing: editing.value, recordMode: recordMode.value, editorText: editorText.value, savedText: savedText.value,
      editAddresses: editAddresses.value, savedAddresses: savedAddresses.value, editProcess: editProcess.value,
      savedProcess: savedProcess.value, editFacts: editFacts.value, savedFacts: savedFacts.value,
    }),
    identity, signers, myRole, comments, approvals, approving, releasing, errorCode, identitySetupOpen, syncState,
    draftId, refusedDrafts, switchToReleasedBranch, saveDraft, openRepository, showDocument, runAutoSync, chooseRepository,
    currentText: () => (editing.value && editorCurrent ? editorCurrent() : editorText.value),
    openInEditor: async (file) => {
      await showDocument(file)
      if (docPath.value === file && doc.value) startEditing()
    },
  })

  return {
    ...records,
    ...review,
    // state
    repoPath, documents, drafts, currentBranch, repoName, onDraftBranch, draftId,
    docPath, doc, verification, history, remoteDraft, approvals, supersededBy, versionable, editable, relatedBy,
    editing, reviewing, recordMode, mode, editorText, savedText, editAddresses, savedAddresses,
    editProcess, savedProcess, editFacts, savedFacts, dirty, editorGuidance,
    saving, savedFlash,
    identity, signers, myRole, credentialSet, readiness, mrStatus, auditStatus, actions, company, comments,
    openFeedback, syncState, syncAgain, refusedDrafts, templates, knowledge,
    homeView, knowledgeNode, searchText, searchEl, homeVisible, treeSelectedPath, treeBranch,
    newDocOpen, importOpen, identitySetupOpen, settingsOpen, settingsTab, joinOpen, versionView, pendingAction,
    errorCode, offboarded,
    releasing, approving, exporting, exportNotice, newDocPreset, pendingClause, newVersionOpen,
    scheduleAuditOpen, newCapaOpen, capaSource, exclusionTarget, attentionItems,
    canAuthorNow: computed(() => canAuthor(myRole.value)),
    canApproveNow: computed(() => canApprove(myRole.value)),
    // operations
    startUp, openRepository, statusReload, chooseRepository, chooseStartFolder, startQualitySystem, startFolder, starting,
    clearSelection, showDocument, showDocumentById,
    selectFromTree, switchToDraft, showRemoteDraft, returnToReleased, showReleasedVersion, showHome,
    closeSettings, settingsChanged, runAutoSync, checkAccount, offboardLocal, wipeIfBound, finishJoin, saveDraft, guardUnsaved, saveAndContinue, discardAndContinue,
    keepEditing, windowCloseRequested, saveShortcut, searchActivity, focusSearch, exportDocument,
    takeEditorBody, readEditorBody, editorChanged, editorFailed, startEditing, discardEdits,
    openReleasedById, setAddresses, setProcess, openNewDocDialog, cancelNewDoc, createDocument, startNewVersion,
    abandonDraft, adoptShownRemoteDraft, discardShownRemoteDraft, switchToReleasedBranch,
    openImport, importClosed, openImportedDraft,
    reloadActions, openDraftBranch, openDraftOf, openFromReadiness, openFromAuditHome, openRecord, openAttention,
    scheduleAudit, newCapa, createFromGap, markNotApplicable, confirmExclusion, clearExclusion, explain,
  }
}

export type Root = ReturnType<typeof useRoot>
