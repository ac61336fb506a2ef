// Opening a repository and keeping it current: the full opening every screen reads from, the
// moves between the released line and a draft, the automatic sync with the company remote, the
// account check, and leaving a repository whose access has ended. Start-up ends here too.
import { computed, ref, shallowRef } from 'vue'
import { chooseFolder } from '../platform'
import { call } from '../commands'
import { errorText, failureOf, rejectionCode, type Failure } from '../logic/errors'
import { confirmListedJoins } from './governance'
import { applyLocale, catalogue, chooseLocale, hasSectionText, loadLocale } from '../../i18n'
import { docFileIn } from '../logic/util'
import type { Accounts } from './accounts'
import type { Dialogs } from './dialogs'
import type { DocumentSession } from './document'
import type { Messages } from './messages'
import type { Repository } from './repository'
import type { Status } from './status'
import type { AccountsStatus } from '../types/accounts'
import type { RefusedDraft, SyncReport, TagConflict, TakenOverDraft } from '../types/review'
import type { RepositoryView } from '../types/repository'
import { supportedLocale } from '../../languages'
import { RETRY_FIRST_MS, failedState, nextRetryDelay, reportNeedsAttention, retriedAfter, syncStatusLines, type SyncState } from '../logic/syncStatus'

export type { SyncState } from '../logic/syncStatus'

const idsOf = (branches: string[] | undefined) => (branches ?? []).map((b) => b.replace(/^wip\//, ''))

// How often the top bar's words about the last sync are brought up to date.
const CLOCK_MS = 15_000

export function createWorkspace(
  messages: Messages,
  dialogs: Dialogs,
  repository: Repository,
  accounts: Accounts,
  status: Status,
  session: DocumentSession,
) {
  const { errorCode, offboarded, offboardedFolderKept, fail } = messages
  const { repoPath, onDraftBranch, draftId, startFolder, starting, switchToReleasedBranch } = repository
  const { credentialSet, myRole } = accounts
  const { statusReload } = status
  const { docId, clearSelection, showDocument } = session

  const syncState = ref<SyncState>('idle')
  const syncAgain = ref(false)
  // When the last sync answered (milliseconds since the epoch); null before the first one.
  const lastSyncedAt = ref<number | null>(null)
  // The code the last sync failed with; null after one that answered.
  const syncFailure = ref<Failure | null>(null)
  // The clock the words about the last sync are read against, moved on while there is one.
  const clock = ref(Date.now())
  let clockTimer: ReturnType<typeof setInterval> | null = null
  // The drafts the last sync could not send: a colleague's draft on the remote has their number.
  const refusedDrafts = ref<RefusedDraft[]>([])
  // The release tags the remote holds otherwise than this computer, which kept its own.
  const tagConflicts = ref<TagConflict[]>([])
  // The drafts the last sync moved forward to the remote's newer work, and those it could not
  // move because this computer holds changes in them; a new list on every sync, so that the
  // editor can reload the draft in view.
  const broughtForward = shallowRef<string[]>([])
  const behindDrafts = ref<string[]>([])
  // Drafts of this computer a colleague took over and saved on another one, by whom; each stays
  // named until a later sync names someone else for it or the draft is gone from the list.
  const takenOver = ref<TakenOverDraft[]>([])
  // The documents that kept the last sync from merging the remote's released line: changed on
  // both sides. An administrator keeps the remote's line and gets this computer's text back.
  const mainCollisions = ref<string[]>([])
  const keepingMain = ref(false)

  // `chosen`: the person has just picked the folder, so one that is no repository is offered
  // for starting; a remembered folder that is gone keeps the banner.
  async function openRepository(path: string, chosen = false) {
    errorCode.value = null
    let view: RepositoryView
    try {
      view = await repository.readView(path)
    } catch (e) {
      if (chosen && rejectionCode(e) === 'not_in_git_repo') startFolder.value = path
      else fail(e)
      return
    }
    if (repository.holdsNothing(view)) {
      startFolder.value = path
      return
    }
    // Another repository's last sync says nothing of this one.
    if (repoPath.value !== path) forgetLastSync()
    repository.takeView(path, view)
    await accounts.reloadIdentity(path)
    await accounts.reloadRemoteStatus(path)
    await statusReload()
  }

  async function startQualitySystem(name: string) {
    const path = startFolder.value
    if (!path || starting.value) return
    starting.value = true
    errorCode.value = null
    try {
      await call('start_quality_system', { path, name })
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

  // ---- Between the released line and a draft -----------------------------------------------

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
      await repository.switchBranch(path, branch)
    } catch (e) {
      fail(e)
      return
    }
    await openRepository(path)
    await showDocument(docFileIn(path, branch.replace(/^wip\//, '')))
  }

  async function returnToReleased() {
    const path = repoPath.value
    if (!path) return
    if (!(await switchToReleasedBranch(path))) return
    clearSelection()
    await openRepository(path)
  }

  // ---- The settings dialog ------------------------------------------------------------------

  function closeSettings() {
    dialogs.close('settings')
    if (repoPath.value) void accounts.reloadRemoteStatus(repoPath.value)
  }

  // A change made in the dialog reaches every screen through a fresh opening, then travels on.
  async function settingsChanged() {
    const path = repoPath.value
    if (!path) return
    await openRepository(path)
    void runAutoSync()
  }

  function takeReport(report: SyncReport | null | undefined) {
    refusedDrafts.value = report?.refused_drafts ?? []
    tagConflicts.value = report?.tag_conflicts ?? []
    behindDrafts.value = idsOf(report?.behind)
    const fresh = report?.taken_over ?? []
    if (fresh.length > 0) takenOver.value = [...takenOver.value.filter((o) => !fresh.some((f) => f.doc_id === o.doc_id)), ...fresh]
    mainCollisions.value = report?.main_collisions ?? []
  }

  // ---- Automatic sync and the account check -------------------------------------------------

  // The run under way, so that no second one starts beside it.
  let running: Promise<SyncReport> | null = null
  // A failed sync is tried again after a pause that grows with each failure, and at once when the
  // network comes back, until one answers: work saved offline then goes out without anyone asking.
  let retryDelay = RETRY_FIRST_MS
  let retryTimer: ReturnType<typeof setTimeout> | null = null

  function cancelRetry() {
    if (retryTimer !== null) clearTimeout(retryTimer)
    retryTimer = null
  }

  function scheduleRetry() {
    cancelRetry()
    const delay = retryDelay
    retryDelay = nextRetryDelay(delay)
    retryTimer = setTimeout(() => {
      retryTimer = null
      void runAutoSync()
    }, delay)
  }

  // The network is back (the web view's "online"): a sync waiting to be tried again goes now, and
  // should it fail once more its pauses start again from the shortest.
  function networkBack() {
    if (retryTimer === null) return
    cancelRetry()
    retryDelay = RETRY_FIRST_MS
    void runAutoSync()
  }

  // Listens for the network's return on `target` (the window); the answer stops listening.
  function watchNetwork(target: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>) {
    const back = () => networkBack()
    target.addEventListener('online', back)
    return () => target.removeEventListener('online', back)
  }

  function forgetLastSync() {
    lastSyncedAt.value = null
    if (syncState.value === 'synced' || syncState.value === 'partial') syncState.value = 'idle'
  }

  function syncSucceeded() {
    cancelRetry()
    retryDelay = RETRY_FIRST_MS
    syncFailure.value = null
    lastSyncedAt.value = clock.value = Date.now()
    if (clockTimer === null) clockTimer = setInterval(() => (clock.value = Date.now()), CLOCK_MS)
  }

  async function runAutoSync(): Promise<void> {
    const path = repoPath.value
    if (!path || !credentialSet.value) return
    if (syncState.value === 'syncing') {
      syncAgain.value = true
      return
    }
    syncAgain.value = false
    try {
      await syncOnce(path, false)
    } catch {
      // The state in the top bar says how it went.
    }
    if (syncAgain.value) await runAutoSync()
  }

  // The sync tab's "Sync now": after the run under way, a run of its own whose answer comes back
  // once every screen has read the repository anew (the tab's report compares the drafts before
  // and after); a failure is thrown on for the tab to show.
  async function syncNow(): Promise<SyncReport> {
    // The run under way reports its own failure; this one only waits for it to end.
    while (running) await running.catch(() => {})
    const path = repoPath.value
    if (!path) throw 'not_in_git_repo'
    syncAgain.value = false
    try {
      return await syncOnce(path, true)
    } finally {
      if (syncAgain.value) void runAutoSync()
    }
  }

  function syncOnce(path: string, reopen: boolean): Promise<SyncReport> {
    const run = syncWith(path, reopen)
    running = run
    const done = () => {
      if (running === run) running = null
    }
    run.then(done, done)
    return run
  }

  // One sync through the state the top bar shows; `reopen` reads the repository anew whatever
  // the answer brought.
  async function syncWith(path: string, reopen: boolean): Promise<SyncReport> {
    syncState.value = 'syncing'
    try {
      const report = await call('sync_now', { repoPath: path })
      syncSucceeded()
      syncState.value = reportNeedsAttention(report) ? 'partial' : 'synced'
      takeReport(report)
      // Drafts that moved or went away change the tree; the draft in view reloads after it.
      const draftsMoved = (report?.brought_forward?.length ?? 0) > 0 || (report?.cleaned?.length ?? 0) > 0
      // An administrator's program confirms the invited roles its account lists; the
      // confirmation goes out with the next sync.
      const confirmed = myRole.value === 'admin' && (await confirmListedJoins(path))
      if (confirmed) syncAgain.value = true
      if (reopen || report?.main_fast_forwarded || report?.main_merged || confirmed || draftsMoved) await openRepository(path)
      broughtForward.value = idsOf(report?.brought_forward)
      return report
    } catch (e) {
      const failure = failureOf(e)
      if (rejectionCode(e) === 'account_deactivated') {
        // The repository is closed; a state left at "syncing" would hold every later run back.
        syncState.value = 'idle'
        cancelRetry()
        await offboardLocal()
      } else {
        syncFailure.value = failure
        syncState.value = failedState(failure.code)
        if (retriedAfter(failure.code)) scheduleRetry()
        else cancelRetry()
      }
      throw e
    }
  }

  // The top bar's words: the state, then when the last sync answered where that says more.
  const syncStatus = computed(() => {
    const locale = supportedLocale(catalogue.global.locale.value) ?? 'en'
    const t = catalogue.global.t
    const errors = { t: (k: string) => t(k), has: (code: string) => hasSectionText(catalogue, 'errors', code) }
    return syncStatusLines(syncState.value, lastSyncedAt.value, clock.value, locale, syncFailure.value).map((l) =>
      'failure' in l ? errorText(errors, l.failure) : l.params ? t(l.key, l.params) : t(l.key),
    )
  })

  async function checkAccount() {
    const path = repoPath.value
    if (!path) return
    let status: AccountsStatus
    try {
      status = await call('accounts_status', { repoPath: path })
    } catch {
      // Not signed in, offline, or not built: nothing to show.
      return
    }
    await wipeIfBound(status)
  }

  // The account session belongs to this computer, not to the repository: a deactivation only
  // speaks for the open repository when that repository is bound to the accounts service, so an
  // unbound folder is never deleted for another company's account.
  async function wipeIfBound(status: Partial<Pick<AccountsStatus, 'deactivated' | 'binding'>> | null) {
    if (status?.deactivated === true && status.binding) await offboardLocal()
  }

  // The join dialog cloned the company repository into `folder`: open it as if chosen.
  async function finishJoin(folder: string) {
    dialogs.close('join')
    clearSelection()
    await openRepository(folder)
    void runAutoSync()
  }

  async function offboardLocal() {
    const path = repoPath.value
    if (!path) return
    dialogs.close('settings')
    // The access ends here either way; a copy that could not be removed is said so, not claimed gone.
    offboardedFolderKept.value = null
    await call('offboard_wipe', { repoPath: path }).catch(() => {
      offboardedFolderKept.value = path
    })
    clearSelection()
    repository.forget()
    accounts.forget()
    offboarded.value = true
  }

  // ---- A draft whose number a colleague's draft on the remote already holds -------------------

  const renumbering = ref(false)
  // What the last sync said of the draft checked out: refused (and why), or left behind.
  const shownRefusal = computed(() => (draftId.value === null ? null : (refusedDrafts.value.find((r) => r.doc_id === draftId.value) ?? null)))
  const shownDraftRefused = computed(() => shownRefusal.value !== null)
  const shownDraftBehind = computed(() => draftId.value !== null && behindDrafts.value.includes(draftId.value))
  const shownTakeOver = computed(() => (draftId.value === null ? null : (takenOver.value.find((o) => o.doc_id === draftId.value) ?? null)))

  // Moves this computer's draft to the next free number and sends it; the colleague's draft of the
  // old number stays on the remote as it is.
  async function renumberDraft(id: string) {
    const path = repoPath.value
    if (!path || renumbering.value) return
    renumbering.value = true
    errorCode.value = null
    const wasShown = docId.value === id
    try {
      const created = await call('renumber_draft', { repoPath: path, docId: id })
      refusedDrafts.value = refusedDrafts.value.filter((r) => r.doc_id !== id)
      await openRepository(path)
      if (wasShown) await showDocument(created.path)
    } catch (e) {
      fail(e)
      return
    } finally {
      renumbering.value = false
    }
    await runAutoSync()
  }

  // ---- A draft changed on this computer and on another one ----------------------------------

  // Keeps the remote's draft: its text takes this computer's place, which stays readable in the
  // draft's history, and the next sync sends the draft without replacing anything.
  async function keepTheirs(id: string) {
    const path = repoPath.value
    if (!path || renumbering.value) return
    renumbering.value = true
    errorCode.value = null
    try {
      await call('keep_remote_version', { repoPath: path, docId: id })
      refusedDrafts.value = refusedDrafts.value.filter((r) => r.doc_id !== id)
    } catch (e) {
      fail(e)
      await openRepository(path)
      return
    } finally {
      renumbering.value = false
    }
    // Taking it over checked it out: it is the draft in view now.
    await openRepository(path)
    await showDocument(docFileIn(path, id))
  }

  // One answer to a draft the last sync held back: the command, then the refusal is gone and the
  // sync sends what now stands. Answers whether the command was carried out.
  async function settleRefusal(id: string, command: 'send_draft_again' | 'keep_local_version'): Promise<boolean> {
    const path = repoPath.value
    if (!path || renumbering.value) return false
    renumbering.value = true
    errorCode.value = null
    try {
      await call(command, { repoPath: path, docId: id })
      refusedDrafts.value = refusedDrafts.value.filter((r) => r.doc_id !== id)
    } catch (e) {
      fail(e)
      return false
    } finally {
      renumbering.value = false
    }
    await runAutoSync()
    return true
  }

  // Sends once more a draft someone deleted on the remote, as its owner chose; until then the sync
  // holds it here.
  async function sendDraftAgain(id: string) {
    await settleRefusal(id, 'send_draft_again')
  }

  // Keeps this computer's draft: the other computer's version stays readable in the draft's
  // history, and the sync sends this one as a fast-forward, so nothing on the remote is replaced
  // or deleted.
  async function keepMine(id: string) {
    if (await settleRefusal(id, 'keep_local_version')) await session.refreshSetAside(id)
  }

  // Keeps the company remote's released line over the documents both sides changed: this
  // computer's text of each comes back as a draft (answered as its ids), and the next sync sends it.
  async function keepCompanyMain(): Promise<string[]> {
    const path = repoPath.value
    if (!path || keepingMain.value) return []
    keepingMain.value = true
    errorCode.value = null
    let drafts: string[]
    try {
      drafts = await call('keep_company_main', { repoPath: path, created: new Date().toISOString().slice(0, 10) })
      mainCollisions.value = []
    } finally {
      keepingMain.value = false
    }
    await openRepository(path)
    void runAutoSync()
    return idsOf(drafts)
  }

  // ---- Start-up -----------------------------------------------------------------------------

  // `storedLanguage` is the answer of an "app_locale" already asked for (the page's first script
  // asks before the interface has loaded); without it the stored language is asked for here.
  async function startUp(systemLanguage: string | null | undefined, storedLanguage?: Promise<unknown>) {
    // The system's language is the likely choice: its texts load while the stored one is asked for.
    // A head start only: the language chosen below is loaded again, and falls back to English.
    void loadLocale(chooseLocale(null, systemLanguage)).catch(() => {})
    let stored: unknown
    try {
      stored = await (storedLanguage ?? call('app_locale'))
    } catch {
      stored = null
    }
    await applyLocale(chooseLocale(stored, systemLanguage))
    await status.loadTemplates()
    await status.loadKnowledge()
    let last: string | null
    try {
      last = await call('connected_repo')
    } catch {
      return
    }
    if (!last) return
    await openRepository(last)
    void runAutoSync()
    void checkAccount()
  }

  return {
    syncState,
    syncAgain,
    lastSyncedAt,
    syncStatus,
    networkBack,
    watchNetwork,
    refusedDrafts,
    tagConflicts,
    renumbering,
    shownRefusal,
    shownDraftRefused,
    shownDraftBehind,
    broughtForward,
    behindDrafts,
    takenOver,
    shownTakeOver,
    keepTheirs,
    keepMine,
    sendDraftAgain,
    mainCollisions,
    keepingMain,
    keepCompanyMain,
    openRepository,
    startQualitySystem,
    chooseRepository,
    changeRepo: () => chooseRepository(),
    backToReleasedLine,
    selectFromTree,
    switchToDraft,
    returnToReleased,
    closeSettings,
    settingsChanged,
    runAutoSync,
    syncNow,
    checkAccount,
    wipeIfBound,
    finishJoin,
    offboardLocal,
    renumberDraft,
    startUp,
  }
}

export type Workspace = ReturnType<typeof createWorkspace>
