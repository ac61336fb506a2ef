// The three structured records: which editor a document gets, entering and leaving it, what its
// panes report, and creating management reviews, audits and corrective actions.
import { computed, ref, watch } from 'vue'
import { call, type ArgsOf } from '../commands'
import { currentLocale } from '../../i18n'
import { today } from '../logic/util'
import { loadedRecordTexts } from '../records/catalogueTexts'
import { isOpenCase, recordKind, wizardDraftOf } from '../records/kind'
import { newManagementReview, type EvidenceInputs } from '../records/evidence'
import { writeManagementReview } from '../records/managementReview'
import { AUD_ROW_KEYS, audRow, planLines, writeAudit } from '../records/audit'
import { emptyStages, sourceLine, writeCapa } from '../records/capa'
import type { Dialogs } from './dialogs'
import { readBody, type DocumentSession } from './document'
import type { Editing } from './editing'
import type { Messages } from './messages'
import type { Repository } from './repository'
import type { Status } from './status'
import type { Workspace } from './workspace'
import type { RecordFacts } from '../types/repository'

export interface ReviewStatus {
  last_review?: { doc_id: string; version?: string | null; approved_at: string; path?: string } | null
  due_on?: string | null
  overdue?: boolean
  draft?: { doc_id: string; branch: string } | null
}

interface CreatedDocument {
  doc_id: string
  path: string
  branch: string
}

const noFacts = (): RecordFacts => ({
  relates_to: [],
  audit_scope: null,
  audit_date: null,
  auditor: null,
  due: null,
  effectiveness_on: null,
  closed_on: null,
})

// A record pane's body as stored, read by the pane's own reader; null when the file cannot be read
// or is not laid out as that record, and the pane then hands over to the plain editor.
export async function loadRecordBody<T>(path: string, read: (body: string) => T | null): Promise<{ body: string; model: T } | null> {
  let body: string
  try {
    body = await readBody(path)
  } catch {
    return null
  }
  const model = read(body)
  return model ? { body, model } : null
}

export function createRecords(
  messages: Messages,
  dialogs: Dialogs,
  repository: Repository,
  status: Status,
  session: DocumentSession,
  workspace: Workspace,
  editing: Editing,
) {
  const { capaSource } = dialogs

  const review = computed(() => status.mrStatus.value as ReviewStatus | null)
  const wizardKind = computed(() => recordKind(session.doc.value?.meta))
  const wizardDraft = computed(() =>
    wizardDraftOf({
      editable: session.editable.value,
      docId: session.doc.value?.meta?.doc_id,
      reviewDraftId: review.value?.draft?.doc_id,
      kind: wizardKind.value,
    }),
  )
  const openCase = computed(() => (session.doc.value ? isOpenCase(session.doc.value.meta) : false))
  // What the corrective-action editor counts as still open, for the controls pane to name alike;
  // null until the editor of the document in view has counted. The count is the file's: it goes
  // the moment another file is in view.
  const openStages = ref<number | null>(null)
  watch(session.docPath, () => (openStages.value = null), { flush: 'sync' })
  function stagesOpen(n: number) {
    openStages.value = n
  }

  // Until the pane reports the body, the buffers equal their saved values: nothing is unsaved.
  function enterRecordMode() {
    const meta = session.doc.value?.meta
    session.editing.value = false
    session.editorText.value = ''
    session.savedText.value = ''
    session.editAddresses.value = [...(meta?.addresses ?? [])]
    session.savedAddresses.value = [...(meta?.addresses ?? [])]
    session.editProcess.value = meta?.process ?? null
    session.savedProcess.value = session.editProcess.value
    session.editFacts.value = null
    session.savedFacts.value = null
    editing.takeOpenedCommit()
    session.recordMode.value = true
  }

  function recordReady(body: string) {
    if (!session.recordMode.value) return
    const meta = session.doc.value?.meta
    session.editorText.value = body
    session.savedText.value = body
    session.editAddresses.value = [...(meta?.addresses ?? [])]
    session.savedAddresses.value = [...(meta?.addresses ?? [])]
    session.editProcess.value = meta?.process ?? null
    session.savedProcess.value = session.editProcess.value
  }

  function recordChange(body: string) {
    if (session.recordMode.value) session.editorText.value = body
  }

  // The first report is the baseline of the unsaved-changes guard.
  function recordFacts(facts: RecordFacts) {
    if (!session.recordMode.value) return
    session.editFacts.value = facts
    if (session.savedFacts.value === null) session.savedFacts.value = facts
  }

  // The plain editor saves no facts: what the structured editor reported is forgotten.
  function openPlainEditor() {
    session.recordMode.value = false
    session.editFacts.value = null
    session.savedFacts.value = null
    editing.startEditing()
  }

  async function leaveRecord() {
    session.recordMode.value = false
    const path = session.docPath.value
    if (path) await session.showDocument(path)
  }

  // From the readiness dashboard. A draft kept only on the company remote is shown read-only:
  // a remote-tracking name cannot be checked out.
  async function continueReviewDraft() {
    const draft = review.value?.draft
    const path = repository.repoPath.value
    if (!draft || !path) return
    const local = repository.drafts.value.some((d) => d.doc_id === draft.doc_id && !d.remote)
    if (draft.branch.startsWith('origin/') || (!local && repository.drafts.value.some((d) => d.doc_id === draft.doc_id && d.remote))) {
      await session.showRemoteDraft(draft.doc_id)
      return
    }
    messages.errorCode.value = null
    await workspace.switchToDraft(draft.branch)
    if (messages.errorCode.value === null && session.doc.value) enterRecordMode()
  }

  async function continueCase() {
    const path = repository.repoPath.value
    const file = session.docPath.value
    if (!path || !file) return
    messages.errorCode.value = null
    let created: CreatedDocument
    try {
      created = await call('start_new_version', { repoPath: path, docPath: file, bump: 'minor', created: today() })
    } catch (e) {
      messages.fail(e)
      return
    }
    await openCreated(path, created)
  }

  async function openCreated(path: string, created: CreatedDocument) {
    await workspace.openRepository(path)
    await session.showDocument(created.path)
    if (messages.errorCode.value === null && session.doc.value) enterRecordMode()
    void workspace.runAutoSync()
  }

  // Makes the starter draft, then writes its first body; a failed first save leaves the starter.
  async function createRecord(title: string, body: string, addresses: string[], facts: RecordFacts | null) {
    const path = repository.repoPath.value
    if (!path) return
    messages.errorCode.value = null
    const day = today()
    const locale = currentLocale()
    let created: CreatedDocument
    try {
      const args: ArgsOf<'new_document'> = { path, docType: 'REC', title, created: day, supersedes: null, template: null, locale }
      if (facts) args.facts = facts
      created = await call('new_document', args)
      const save: ArgsOf<'save_document'> = { repoPath: path, docPath: created.path, body, addresses, process: null }
      if (facts) save.facts = facts
      await call('save_document', save)
    } catch (e) {
      messages.fail(e)
      return
    }
    await openCreated(path, created)
  }

  // The record texts of every language; null, with the failure shown, when a catalogue did not
  // load (the record cannot be written in a language whose texts are missing).
  async function allRecordTexts() {
    try {
      return await loadedRecordTexts()
    } catch (e) {
      messages.fail(e)
      return null
    }
  }

  async function startManagementReview() {
    const path = repository.repoPath.value
    if (!path) return
    messages.errorCode.value = null
    let releases: EvidenceInputs['releases']
    let company: { name?: string } | null
    // The open cases as they stand now; without them the review still starts, listing none.
    let cases: EvidenceInputs['capas']
    try {
      ;[releases, company, cases] = await Promise.all([
        call('release_activity', { repoPath: path }),
        call('read_company', { repoPath: path }),
        call('audit_capa_status', { repoPath: path, today: today() }).then(
          (s) => s?.capas ?? null,
          () => status.auditStatus.value?.capas ?? null,
        ),
      ])
    } catch (e) {
      messages.fail(e)
      return
    }
    const texts = await allRecordTexts()
    if (!texts) return
    const locale = currentLocale()
    const model = newManagementReview(texts, locale, {
      readiness: status.readiness.value,
      documents: repository.documents.value,
      drafts: repository.drafts.value,
      releases: releases ?? [],
      capas: cases,
      review: review.value,
      today: today(),
      year: new Date().getFullYear(),
      companyName: company?.name,
    })
    await createRecord(model.title, writeManagementReview(texts, model), ['9.3'], null)
  }

  async function createAudit(request: { title: string; process: string; date: string; auditor: string }) {
    dialogs.close('scheduleAudit')
    const texts = await allRecordTexts()
    if (!texts) return
    const locale = currentLocale()
    const facts: RecordFacts = { ...noFacts(), audit_scope: request.process, audit_date: request.date, auditor: request.auditor }
    const body = writeAudit(texts, {
      locale,
      title: request.title,
      date: request.date,
      plan: planLines(texts, locale, { process: request.process, auditor: request.auditor, impartial: true }),
      rows: AUD_ROW_KEYS.map((k) => audRow(texts, locale, k)),
    })
    await createRecord(request.title, body, ['9.2'], facts)
  }

  function requestCapa(fromOpenDocument: boolean) {
    const meta = session.doc.value?.meta
    dialogs.show({ name: 'newCapa', source: fromOpenDocument && meta?.doc_id ? { docId: meta.doc_id, title: meta.title ?? null } : null })
  }

  function cancelCapa() {
    dialogs.close('newCapa')
  }

  async function createCapa(request: { title: string; due: string }) {
    const source = capaSource.value
    dialogs.close('newCapa')
    const texts = await allRecordTexts()
    if (!texts) return
    const locale = currentLocale()
    const facts: RecordFacts = { ...noFacts(), relates_to: source ? [source.docId] : [], due: request.due }
    const body = writeCapa(texts, {
      locale,
      title: request.title,
      source: source ? [sourceLine(texts, locale, source.docId, source.title)] : [],
      // What the dialog asked as "What happened" is the case's first stage as well as its title.
      stages: { ...emptyStages(), what: request.title },
    })
    await createRecord(request.title, body, ['10.2'], facts)
  }

  return {
    wizardKind,
    wizardDraft,
    openCase,
    openStages,
    stagesOpen,
    enterRecordMode,
    recordReady,
    recordChange,
    recordFacts,
    openPlainEditor,
    leaveRecord,
    continueReviewDraft,
    continueCase,
    startManagementReview,
    createAudit,
    requestCapa,
    cancelCapa,
    createCapa,
  }
}

export type Records = ReturnType<typeof createRecords>
