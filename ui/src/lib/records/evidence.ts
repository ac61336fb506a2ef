// A new management review: its title, purpose and the evidence assembled from the state of the
// quality-management system on the day it is started.
import { MR_ROW_KEYS, mrRow, SEP, writeManagementReview, type ManagementReview, type MrRowKey } from './managementReview'
import { midnightUtc } from './dates'
import { shownDate } from '../logic/localDate'
import { fill, text, type Locale, type TextsByLocale } from './texts'

export interface EvidenceDocument {
  doc_id: string
  title?: string | null
  status?: string | null
  addresses?: string[] | null
  next_review?: string | null
  version?: string | null
}

// A corrective action as the audit status lists it, released or still a draft.
export interface EvidenceCapa {
  doc_id: string
  title?: string | null
  due?: string | null
  closed: boolean
}

export interface EvidenceInputs {
  readiness: {
    percent: number
    covered: number
    applicable: number
    requirements: { clause: string; state: string }[]
  } | null
  documents: EvidenceDocument[]
  drafts: { doc_id: string }[]
  releases: { doc_id: string; version: string; signed_at: number }[]
  review: { last_review?: { doc_id: string; version?: string | null; approved_at: string } | null } | null
  // Absent where the audit status could not be read; the cases are then not listed either way.
  capas?: EvidenceCapa[] | null
  today: string
}

const ref = (d: EvidenceDocument) => (d.title ? `${d.doc_id}${SEP}${d.title}` : d.doc_id)

function released(docs: EvidenceDocument[], clauses: string[]): string[] {
  return docs.filter((d) => d.status === 'released' && (d.addresses ?? []).some((a) => clauses.includes(a))).map(ref)
}

// The corrective actions not closed yet, released or in a draft: the open cases the review weighs.
function openCases(
  capas: EvidenceCapa[] | null | undefined,
  locale: Locale,
  t: (key: string, values?: Record<string, string | number>) => string,
): string[] {
  if (!capas) return []
  const open = capas
    .filter((c) => !c.closed)
    .map((c) => {
      const name = c.title ? `${c.doc_id}${SEP}${c.title}` : c.doc_id
      return c.due ? `${name} (${t('capaDue', { date: shownDate(c.due, locale) })})` : name
    })
  return [open.length ? t('capasOpen', { refs: open.join('; ') }) : t('capasOpenNone')]
}

export function evidence(texts: TextsByLocale, locale: Locale, input: EvidenceInputs): Partial<Record<MrRowKey, string[]>> {
  const t = (key: string, values: Record<string, string | number> = {}) => fill(text(texts, locale, `mr.auto.${key}`), values)
  const last = input.review?.last_review ?? null
  const previous = last
    ? [t('previousRecord', { id: last.doc_id, version: last.version || '1.0', date: shownDate(last.approved_at, locale) })]
    : [t('noPrevious')]

  const status: string[] = []
  const r = input.readiness
  if (r) {
    status.push(t('readiness', { percent: r.percent, covered: r.covered, applicable: r.applicable }))
    const gaps = r.requirements.filter((q) => q.state === 'missing' || q.state === 'draft').map((q) => q.clause)
    status.push(gaps.length ? t('gaps', { n: gaps.length, clauses: gaps.join(', ') }) : t('gapsNone'))
    const na = r.requirements.filter((q) => q.state === 'na').map((q) => q.clause)
    if (na.length) status.push(t('na', { clauses: na.join(', ') }))
  }
  const atRisk = input.documents.filter((d) => d.status === 'released' && !!d.next_review && d.next_review < input.today).map(ref)
  status.push(atRisk.length ? t('atRisk', { refs: atRisk.join('; ') }) : t('atRiskNone'))
  const draftIds = [...new Set(input.drafts.map((d) => d.doc_id))]
  status.push(draftIds.length ? t('drafts', { refs: draftIds.join(', ') }) : t('draftsNone'))
  const since = last ? midnightUtc(last.approved_at) : null
  // A retirement is released as a version of its own, the last one; it is written as what it did.
  const retiredAt = new Map(input.documents.filter((d) => d.status === 'retired' && d.version).map((d) => [d.doc_id, d.version]))
  const events = input.releases
    .filter((e) => since === null || e.signed_at >= since)
    .map((e) => (retiredAt.get(e.doc_id) === e.version ? t('retiredRef', { id: e.doc_id }) : `${e.doc_id} v${e.version}`))
  if (!events.length) status.push(t('releasesNone'))
  else status.push(t(last ? 'releases' : 'releasesAll', { refs: events.join(', ') }))

  return {
    previous,
    status,
    satisfaction: released(input.documents, ['9.1']),
    objectives: released(input.documents, ['6.2']),
    audits: released(input.documents, ['9.2']),
    nonconformities: [...released(input.documents, ['8.7', '10.2']), ...openCases(input.capas, locale, t)],
    providers: released(input.documents, ['8.4']),
  }
}

export function purposeText(texts: TextsByLocale, locale: Locale, companyName: string | null | undefined): string {
  const name = (companyName ?? '').trim()
  return name === '' ? text(texts, locale, 'mr.purposeTextNoCompany') : fill(text(texts, locale, 'mr.purposeText'), { company: name })
}

export function newManagementReview(
  texts: TextsByLocale,
  locale: Locale,
  input: EvidenceInputs & { year: number; companyName: string | null | undefined },
): ManagementReview {
  const auto = evidence(texts, locale, input)
  return {
    locale,
    title: fill(text(texts, locale, 'mr.recordTitle'), { year: input.year }),
    purpose: purposeText(texts, locale, input.companyName),
    date: input.today,
    rows: MR_ROW_KEYS.map((key) => mrRow(texts, locale, key, auto[key] ?? [])),
    decisions: '',
    retention: '',
  }
}

export function newManagementReviewBody(texts: TextsByLocale, locale: Locale, input: Parameters<typeof newManagementReview>[2]): string {
  return writeManagementReview(texts, newManagementReview(texts, locale, input))
}
