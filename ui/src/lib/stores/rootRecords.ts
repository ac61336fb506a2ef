// The root's part for the three structured records: which editor a document gets, entering and
// leaving it, what its panes report, and creating reviews, audits and corrective actions. Called
// from `useRoot` only, with the root's own state, so everything still lives in the root.
import { computed, ref, shallowRef, type Ref, type ShallowRef } from 'vue'
import { invoke } from '../platform'
import { currentLocale } from '../../i18n'
import { today } from '../logic/util'
import { loadedRecordTexts } from '../records/catalogueTexts'
import { isOpenCase, recordKind, wizardDraftOf } from '../records/kind'
import { newManagementReview, type EvidenceInputs } from '../records/evidence'
import { writeManagementReview } from '../records/managementReview'
import { AUD_ROW_KEYS, audRow, planLines, writeAudit } from '../records/audit'
import { emptyStages, sourceLine, writeCapa } from '../records/capa'
import type { Document, DocumentSummary, DraftSummary, RecordFacts } from '../types/repository'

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

export interface RecordRootState {
  repoPath: Ref<string | null>
  documents: Ref<DocumentSummary[]>
  drafts: Ref<DraftSummary[]>
  doc: ShallowRef<Document | null>
  docPath: Ref<string | null>
  editable: Readonly<Ref<boolean>>
  recordMode: Ref<boolean>
  editing: Ref<boolean>
  editorText: Ref<string>
  savedText: Ref<string>
  editAddresses: Ref<string[]>
  savedAddresses: Ref<string[]>
  editProcess: Ref<string | null>
  savedProcess: Ref<string | null>
  editFacts: ShallowRef<RecordFacts | null>
  savedFacts: ShallowRef<RecordFacts | null>
  readiness: ShallowRef<unknown>
  mrStatus: ShallowRef<unknown>
  errorCode: Ref<string | null>
  fail: (reason: unknown) => void
  openRepository: (path: string) => Promise<void>
  showDocument: (path: string) => Promise<void>
  switchToDraft: (branch: string) => Promise<void>
  showRemoteDraft: (id: string) => Promise<void>
  runAutoSync: () => Promise<void>
  startEditing?: () => void
  // The dialog flags, when the root already holds them.
  scheduleAuditOpen?: Ref<boolean>
  newCapaOpen?: Ref<boolean>
  capaSource?: ShallowRef<{ docId: string; title: string | null } | null>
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

export function useRecords(r: RecordRootState) {
  const scheduleAuditOpen = r.scheduleAuditOpen ?? ref(false)
  const newCapaOpen = r.newCapaOpen ?? ref(false)
  const capaSource = r.capaSource ?? shallowRef<{ docId: string; title: string | null } | null>(null)

  const review = computed(() => r.mrStatus.value as ReviewStatus | null)
  const wizardKind = computed(() => recordKind(r.doc.value?.meta))
  const wizardDraft = computed(() =>
    wizardDraftOf({
      editable: r.editable.value,
      docId: r.doc.value?.meta?.doc_id,
      reviewDraftId: review.value?.draft?.doc_id,
      kind: wizardKind.value,
    }),
  )
  const openCase = computed(() => (r.doc.value ? isOpenCase(r.doc.value.meta) : false))

  // Until the pane reports the body, the buffers equal their saved values: nothing is unsaved.
  function enterRecordMode() {
    const meta = r.doc.value?.meta
    r.editing.value = false
    r.editorText.value = ''
    r.savedText.value = ''
    r.editAddresses.value = [...(meta?.addresses ?? [])]
    r.savedAddresses.value = [...(meta?.addresses ?? [])]
    r.editProcess.value = meta?.process ?? null
    r.savedProcess.value = r.editProcess.value
    r.editFacts.value = null
    r.savedFacts.value = null
    r.recordMode.value = true
  }

  function recordReady(body: string) {
    if (!r.recordMode.value) return
    const meta = r.doc.value?.meta
    r.editorText.value = body
    r.savedText.value = body
    r.editAddresses.value = [...(meta?.addresses ?? [])]
    r.savedAddresses.value = [...(meta?.addresses ?? [])]
    r.editProcess.value = meta?.process ?? null
    r.savedProcess.value = r.editProcess.value
  }

  function recordChange(body: string) {
    if (r.recordMode.value) r.editorText.value = body
  }

  // The first report is the baseline of the unsaved-changes guard.
  function recordFacts(facts: RecordFacts) {
    if (!r.recordMode.value) return
    r.editFacts.value = facts
    if (r.savedFacts.value === null) r.savedFacts.value = facts
  }

  // The plain editor saves no facts: what the structured editor reported is forgotten.
  function openPlainEditor() {
    r.recordMode.value = false
    r.editFacts.value = null
    r.savedFacts.value = null
    if (r.startEditing) r.startEditing()
    else r.editing.value = true
  }

  async function leaveRecord() {
    r.recordMode.value = false
    const path = r.docPath.value
    if (path) await r.showDocument(path)
  }

  // From the readiness dashboard. A draft kept only on the company remote is shown read-only:
  // a remote-tracking name cannot be checked out.
  async function continueReviewDraft() {
    const draft = review.value?.draft
    const path = r.repoPath.value
    if (!draft || !path) return
    const local = r.drafts.value.some((d) => d.doc_id === draft.doc_id && !d.remote)
    if (draft.branch.startsWith('origin/') || (!local && r.drafts.value.some((d) => d.doc_id === draft.doc_id && d.remote))) {
      await r.showRemoteDraft(draft.doc_id)
      return
    }
    r.errorCode.value = null
    await r.switchToDraft(draft.branch)
    if (r.errorCode.value === null && r.doc.value) enterRecordMode()
  }

  async function continueCase() {
    const path = r.repoPath.value
    const file = r.docPath.value
    if (!path || !file) return
    r.errorCode.value = null
    let created: CreatedDocument
    try {
      created = await invoke<CreatedDocument>('start_new_version', { repoPath: path, docPath: file, bump: 'minor', created: today() })
    } catch (e) {
      r.fail(e)
      return
    }
    await openCreated(path, created)
  }

  async function openCreated(path: string, created: CreatedDocument) {
    await r.openRepository(path)
    await r.showDocument(created.path)
    if (r.errorCode.value === null && r.doc.value) enterRecordMode()
    void r.runAutoSync()
  }

  // Makes the starter draft, then writes its first body; a failed first save leaves the starter.
  async function createRecord(title: string, body: string, addresses: string[], facts: RecordFacts | null) {
    const path = r.repoPath.value
    if (!path) return
    r.errorCode.value = null
    const day = today()
    const locale = currentLocale()
    let created: CreatedDocument
    try {
      const args: Record<string, unknown> = { path, docType: 'REC', title, created: day, supersedes: null, template: null, locale }
      if (facts) args.facts = facts
      created = await invoke<CreatedDocument>('new_document', args)
      const save: Record<string, unknown> = { repoPath: path, docPath: created.path, body, addresses, process: null }
      if (facts) save.facts = facts
      await invoke('save_document', save)
    } catch (e) {
      r.fail(e)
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
      r.fail(e)
      return null
    }
  }

  async function startManagementReview() {
    const path = r.repoPath.value
    if (!path) return
    r.errorCode.value = null
    let releases: EvidenceInputs['releases']
    let company: { name?: string } | null
    try {
      ;[releases, company] = await Promise.all([
        invoke<EvidenceInputs['releases']>('release_activity', { repoPath: path }),
        invoke<{ name?: string } | null>('read_company', { repoPath: path }),
      ])
    } catch (e) {
      r.fail(e)
      return
    }
    const texts = await allRecordTexts()
    if (!texts) return
    const locale = currentLocale()
    const model = newManagementReview(texts, locale, {
      readiness: r.readiness.value as EvidenceInputs['readiness'],
      documents: r.documents.value,
      drafts: r.drafts.value,
      releases: releases ?? [],
      review: review.value,
      today: today(),
      year: new Date().getFullYear(),
      companyName: company?.name,
    })
    await createRecord(model.title, writeManagementReview(texts, model), ['9.3'], null)
  }

  async function createAudit(request: { title: string; process: string; date: string; auditor: string }) {
    scheduleAuditOpen.value = false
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
    const meta = r.doc.value?.meta
    capaSource.value = fromOpenDocument && meta?.doc_id ? { docId: meta.doc_id, title: meta.title ?? null } : null
    newCapaOpen.value = true
  }

  function cancelCapa() {
    newCapaOpen.value = false
    capaSource.value = null
  }

  async function createCapa(request: { title: string; due: string }) {
    const source = capaSource.value
    newCapaOpen.value = false
    capaSource.value = null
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
    scheduleAuditOpen,
    newCapaOpen,
    capaSource,
    wizardKind,
    wizardDraft,
    openCase,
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
