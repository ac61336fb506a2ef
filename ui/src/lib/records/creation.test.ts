import { describe, expect, it } from 'vitest'
import { localeTexts } from './localeTexts'
import { daysBetween, dueChip, threeMonthsAfter } from './dates'
import { evidence, newManagementReviewBody, purposeText, type EvidenceInputs } from './evidence'
import { readManagementReview } from './managementReview'
import { auditTitle, auditFacts } from './audit'
import { capaFacts, readCapa, sourceLine, writeCapa, emptyStages } from './capa'

const texts = localeTexts()

describe('resolve-by date', () => {
  it.each([
    ['2025-11-30', '2026-03-02'],
    ['2025-01-15', '2025-04-15'],
    ['2025-01-31', '2025-05-01'],
    ['2023-11-29', '2024-02-29'],
    ['2025-10-31', '2026-01-31'],
    ['2025-12-31', '2026-03-31'],
  ])('%s gives %s', (from, to) => expect(threeMonthsAfter(from)).toBe(to))
})

describe('dates of the review', () => {
  it('count whole calendar days', () => {
    expect(daysBetween('2026-02-27', '2026-03-01')).toBe(2)
    expect(daysBetween('2026-03-01', '2026-02-27')).toBe(-2)
  })
  it.each([
    [null, null],
    [
      { last_review: null, due_on: null, overdue: false },
      { tone: 'warning', key: 'mr.neverHeld' },
    ],
    [
      { last_review: {}, due_on: '2026-03-01', overdue: true },
      { tone: 'warning', key: 'mr.overdueBy', n: 9 },
    ],
    [
      { last_review: {}, due_on: '2026-03-10', overdue: false },
      { tone: 'info', key: 'mr.dueOn', date: '2026-03-10', today: true, n: 0 },
    ],
    [
      { last_review: {}, due_on: '2026-03-13', overdue: false },
      { tone: 'info', key: 'mr.dueOn', date: '2026-03-13', today: false, n: 3 },
    ],
  ])('chip of %j', (status, chip) => expect(dueChip(status, '2026-03-10')).toEqual(chip))
})

describe('new audits and cases', () => {
  it('propose the audit title from process and year', () => {
    expect(auditTitle(texts, 'en', ' Purchasing ', '2026-05-12')).toBe('Internal audit — Purchasing 2026')
    expect(auditTitle(texts, 'de', 'Einkauf', '2026-05-12')).toBe('Internes Audit — Einkauf 2026')
  })
  it('name the source by id alone when it has no title', () => {
    expect(sourceLine(texts, 'en', 'PRO-0004', null)).toBe('Raised from PRO-0004')
    expect(sourceLine(texts, 'en', 'PRO-0004', 'Purchasing')).toBe('Raised from PRO-0004 — Purchasing')
    const body = writeCapa(texts, { locale: 'en', title: 'Late', source: [sourceLine(texts, 'en', 'PRO-0004')], stages: emptyStages() })
    expect(readCapa(texts, body)!.source).toEqual(['Raised from PRO-0004'])
  })
  it('give each editor its own facts and clear the others', () => {
    expect(auditFacts(['X'], { process: ' Sales ', date: '2026-01-01', auditor: '' })).toEqual({
      relates_to: ['X'],
      audit_scope: 'Sales',
      audit_date: '2026-01-01',
      auditor: null,
      due: null,
      effectiveness_on: null,
      closed_on: null,
    })
    expect(Object.keys(capaFacts([], { due: '2026-01-01', effectivenessOn: '', closedOn: '' }))).toEqual([
      'relates_to',
      'audit_scope',
      'audit_date',
      'auditor',
      'due',
      'effectiveness_on',
      'closed_on',
    ])
  })
})

describe('evidence of a new management review', () => {
  const base: EvidenceInputs = {
    readiness: {
      percent: 63,
      covered: 12,
      applicable: 19,
      requirements: [
        { clause: '4.3', state: 'covered' },
        { clause: '7.5', state: 'missing' },
        { clause: '8.3', state: 'na' },
        { clause: '9.2', state: 'draft' },
      ],
    },
    documents: [
      { doc_id: 'POL-0001', title: 'Quality policy', status: 'released', addresses: ['5.2'], next_review: '2026-01-01' },
      { doc_id: 'REC-0002', title: 'Survey 2025', status: 'released', addresses: ['9.1'], next_review: null },
      { doc_id: 'REC-0003', title: '', status: 'released', addresses: ['10.2'] },
      { doc_id: 'REC-0004', title: 'Old audit', status: 'retired', addresses: ['9.2'] },
      { doc_id: 'REC-0005', title: 'Supplier list', status: 'released', addresses: ['8.4'], next_review: '2027-01-01' },
    ],
    drafts: [{ doc_id: 'PRO-0009' }, { doc_id: 'PRO-0009' }, { doc_id: 'REC-0010' }],
    releases: [
      { doc_id: 'POL-0001', version: '1.0', signed_at: Date.UTC(2025, 0, 5) / 1000 },
      { doc_id: 'REC-0002', version: '1.1', signed_at: Date.UTC(2025, 5, 1) / 1000 },
    ],
    review: null,
    today: '2026-02-10',
  }

  it('without a previous review', () => {
    const e = evidence(texts, 'en', base)
    expect(e.previous).toEqual(['No previous management review on record.'])
    expect(e.status).toEqual([
      'Readiness: 63 % (12 of 19 applicable requirements covered by released documents)',
      'Open gaps: 2 (clauses 7.5, 9.2)',
      'Not applicable with justification: clauses 8.3',
      'Past their review date: POL-0001 — Quality policy',
      'Drafts in progress: PRO-0009, REC-0010',
      'Released so far: POL-0001 v1.0, REC-0002 v1.1',
    ])
    expect(e.satisfaction).toEqual(['REC-0002 — Survey 2025'])
    expect(e.nonconformities).toEqual(['REC-0003'])
    expect(e.audits).toEqual([])
    expect(e.providers).toEqual(['REC-0005 — Supplier list'])
  })

  it('with a previous review and nothing else to report', () => {
    const e = evidence(texts, 'en', {
      ...base,
      readiness: null,
      documents: [],
      drafts: [],
      review: { last_review: { doc_id: 'REC-0001', version: null, approved_at: '2025-06-01' } },
    })
    expect(e.previous).toEqual(['Previous review: REC-0001 v1.0 — approved 2025-06-01'])
    // An event on the approval day counts: the day starts at midnight UTC.
    expect(e.status).toEqual([
      'No released documents are past their review date.',
      'No drafts in progress.',
      'Released since the last review: REC-0002 v1.1',
    ])
    const none = evidence(texts, 'en', { ...base, releases: [], review: { last_review: { doc_id: 'R', approved_at: '2025-06-02' } } })
    expect(none.status!.at(-1)).toBe('Nothing released since the last review.')
  })

  it('writes a retirement as retired and lists the corrective actions still open, drafts included', () => {
    const e = evidence(texts, 'en', {
      ...base,
      documents: [...base.documents, { doc_id: 'PRO-0002', title: 'Purchasing', status: 'retired', addresses: ['8.4'], version: '2.0' }],
      releases: [
        { doc_id: 'PRO-0002', version: '1.0', signed_at: Date.UTC(2025, 0, 5) / 1000 },
        { doc_id: 'PRO-0002', version: '2.0', signed_at: Date.UTC(2025, 6, 5) / 1000 },
      ],
      capas: [
        { doc_id: 'REC-0003', title: 'Late deliveries', due: '2026-03-01', closed: true },
        { doc_id: 'REC-0011', title: 'Unsigned purchase order', due: '2026-09-01', closed: false },
        { doc_id: 'REC-0012', title: null, due: null, closed: false },
      ],
    })
    expect(e.status!.at(-1)).toBe('Released so far: PRO-0002 v1.0, PRO-0002 retired')
    expect(e.nonconformities).toEqual([
      'REC-0003',
      'Corrective actions still in progress: REC-0011 — Unsigned purchase order (due 2026-09-01); REC-0012',
    ])
    expect(evidence(texts, 'de', { ...base, capas: [] }).nonconformities).toEqual(['REC-0003', 'Keine Korrekturmaßnahmen in Bearbeitung.'])
  })

  it.each([
    ['en', 'Previous review: REC-0001 v1.0 — approved 2025-06-01', 'Corrective actions still in progress: REC-0011 (due 2026-09-01)'],
    ['de', 'Letzte Bewertung: REC-0001 v1.0 — freigegeben am 01.06.2025', 'fällig am 01.09.2026'],
  ] as const)('writes the dates of its %s input as that language writes them', (lang, previous, due) => {
    const e = evidence(texts, lang, {
      ...base,
      review: { last_review: { doc_id: 'REC-0001', version: null, approved_at: '2025-06-01' } },
      capas: [{ doc_id: 'REC-0011', title: null, due: '2026-09-01', closed: false }],
    })
    expect(e.previous).toEqual([previous])
    expect(e.nonconformities!.at(-1)).toContain(due)
  })

  it('an empty company name gives the purpose without it', () => {
    expect(purposeText(texts, 'en', '  ')).toBe(
      "This record captures top management's periodic review of the QMS: what was considered, what was decided, and who will do what by when.",
    )
    expect(purposeText(texts, 'it', 'Acme')).toContain('Acme')
  })

  it('becomes a body the editor opens', () => {
    const body = newManagementReviewBody(texts, 'fr', { ...base, year: 2026, companyName: 'Acme' })
    const read = readManagementReview(texts, body)!
    expect(read.locale).toBe('fr')
    expect(read.title).toBe('Revue de direction 2026')
    expect(read.date).toBe('2026-02-10')
    expect(read.rows.find((r) => r.key === 'status')!.auto).toHaveLength(6)
    expect(read.rows.every((r) => r.manual === '')).toBe(true)
  })
})
