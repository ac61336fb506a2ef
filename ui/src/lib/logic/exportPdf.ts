// What the interface sends with a PDF export: every label of the file in the current language
// (the back end writes no word of its own), the proposed file name, and the diagrams drawn here
// as SVG, since the back end runs no diagram renderer.
import type { DocumentMeta, DocumentSummary } from '../types/repository'
import { drawingSource, loadMermaid } from './docBody'
import { supersededId } from './util'

export interface ExportStrings {
  status_value: string
  process: string
  author: string
  reviewed_by: string
  approved_by: string
  also_approved_by: string
  next_review: string
  clauses: string
  company: string
  address: string
  contact: string
  vat: string
  contents: string
  uncontrolled: string
  watermark: string | null
  history_title: string
  history_version: string
  history_date: string
  history_status: string
  history_approved: string
  status_released: string
  status_superseded: string
  status_retired: string
  figure_word: string
  legacy_id: string
  imported_from: string
  annex_title: string
  annex_intro: string
  content_hash: string
  signed_by: string
  signed_at: string
  fingerprint: string
  release_tag: string
  verify_title: string
  verify_step1: string
  verify_step2: string
  verify_step3: string
  rendered_note: string
  lang: string
  verify_step4: string
  // The annex names the signer's role in the document's language, not as the record spells it.
  role_words: Record<string, string>
}

const ROLE_NAMES = ['reader', 'author', 'reviewer', 'approver', 'admin'] as const

type Translate = (key: string, values?: Record<string, unknown>) => string

// Superseded wins over retired: a newer document has taken its place either way.
export function watermarkKey(meta: DocumentMeta | undefined, documents: DocumentSummary[]): string | null {
  const id = meta?.doc_id
  if (id && documents.some((d) => supersededId(d.supersedes) === id)) {
    return 'export.statusSuperseded'
  }
  if (meta?.status === 'retired') return 'export.statusRetired'
  return null
}

// "YYYY-MM-DD" of the UTC day of `now`.
export function utcDate(now: Date): string {
  return now.toISOString().slice(0, 10)
}

export function exportStrings(t: Translate, meta: DocumentMeta | undefined, documents: DocumentSummary[], locale: string, now: Date): ExportStrings {
  const mark = watermarkKey(meta, documents)
  const watermark = mark ? t(mark) : null
  return {
    status_value: watermark ?? t('export.statusReleased'),
    process: t('wiki.processLabel'),
    author: t('meta.author'),
    reviewed_by: t('meta.reviewedBy'),
    approved_by: t('meta.approvedBy'),
    also_approved_by: t('meta.alsoApprovedBy'),
    next_review: t('meta.nextReview'),
    clauses: t('readiness.clausesLabel'),
    company: t('export.company'),
    address: t('export.address'),
    contact: t('export.contact'),
    vat: t('export.vat'),
    contents: t('export.contents'),
    uncontrolled: t('export.uncontrolled'),
    watermark,
    history_title: t('export.historyTitle'),
    history_version: t('meta.version'),
    history_date: t('meta.approvedAt'),
    history_status: t('meta.status'),
    history_approved: t('meta.approvedBy'),
    status_released: t('export.statusReleased'),
    status_superseded: t('export.statusSuperseded'),
    status_retired: t('export.statusRetired'),
    figure_word: t('export.figureWord'),
    legacy_id: t('meta.legacyId'),
    imported_from: t('meta.importedFrom'),
    annex_title: t('export.annexTitle'),
    annex_intro: t('export.annexIntro'),
    content_hash: t('export.contentHash'),
    signed_by: t('export.signedBy'),
    signed_at: t('export.signedAt'),
    fingerprint: t('export.fingerprint'),
    release_tag: t('export.releaseTag'),
    verify_title: t('export.verifyTitle'),
    verify_step1: t('export.verifyStep1'),
    verify_step2: t('export.verifyStep2'),
    verify_step3: t('export.verifyStep3'),
    rendered_note: t('export.renderedNote', { date: utcDate(now) }),
    lang: locale.slice(0, 2),
    verify_step4: t('export.verifyStep4'),
    role_words: Object.fromEntries(ROLE_NAMES.map((r) => [r, t(`role.${r}`)])),
  }
}

// What export_pdf answers once the file is written: its path and the characters that no font has,
// printed in the PDF as the replacement mark.
export type { ExportAnswer } from '../generated/answers'

// Those characters as code points ("U+0378, U+E000"): they have no glyph here either.
export function missingCharacterNames(characters: string[]): string {
  return characters.map((c) => `U+${(c.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, '0')}`).join(', ')
}

export function exportFileName(meta: DocumentMeta | undefined): string {
  return `${meta?.doc_id ?? 'document'}-v${meta?.version ?? '0'}.pdf`
}

// One counter for the life of the page: every drawing gets an id no other drawing had.
let diagramCounter = 0

type Renderer = Pick<Awaited<ReturnType<typeof loadMermaid>>, 'initialize' | 'render'>

// One SVG per source, in order; "" where a drawing failed, so positions stay with their fences.
export async function renderExportDiagrams(sources: string[], load: () => Promise<Renderer> = loadMermaid): Promise<string[]> {
  if (sources.length === 0) return []
  let mermaid: Renderer
  try {
    mermaid = await load()
  } catch {
    return []
  }
  // The engine drops HTML labels (foreignObject); the top-level switch is what keeps every
  // diagram kind's labels as SVG text.
  mermaid.initialize({
    startOnLoad: false,
    securityLevel: 'strict',
    theme: 'default',
    htmlLabels: false,
    flowchart: { htmlLabels: false },
    class: { htmlLabels: false },
  } as Parameters<Renderer['initialize']>[0])
  const out: string[] = []
  for (const source of sources) {
    const id = `pexa-export-diagram-${++diagramCounter}`
    try {
      const { svg } = await mermaid.render(id, drawingSource(source))
      out.push(svg)
    } catch {
      document.getElementById(id)?.remove()
      document.getElementById(`d${id}`)?.remove()
      out.push('')
    }
  }
  return out
}
