// Local midnights matter here: a zone with summer time shows a day counted as 23 or 25 hours.
process.env.TZ = 'Europe/Berlin'
import { describe, expect, it } from 'vitest'
import { level } from './attention'
import { auditChip, daysBetween, gapStep, mrChip, readinessRows, withPendingClause } from './readiness'
import type { AuditCapaStatus, ManagementReviewStatus, ReadinessReport, RequirementStatus, TemplateInfo } from '../types/status'

const req = (clause: string, state: string, over: Partial<RequirementStatus> = {}): RequirementStatus => ({
  clause,
  title: `Title ${clause}`,
  summary: '',
  kind: 'document',
  conditional: false,
  group: clause.split('.')[0],
  state,
  doc_id: null,
  justification: null,
  ...over,
})

describe('readiness level', () => {
  it.each([
    [100, 'high'],
    [85, 'high'],
    [84, 'mid'],
    [50, 'mid'],
    [49, 'low'],
    [0, 'low'],
  ])('%i%% is %s', (percent, lvl) => expect(level(percent)).toBe(lvl))
})

describe('the management-review chip', () => {
  const last = { doc_id: 'REC-002', version: '1.0', approved_at: '2025-03-01', path: '/r/REC-002.md' }
  const mr = (over: Partial<ManagementReviewStatus>): ManagementReviewStatus => ({
    cadence_months: 12,
    last_review: last,
    due_on: null,
    overdue: false,
    draft: null,
    ...over,
  })
  it.each([
    [
      'a draft wins over everything',
      mr({ draft: { doc_id: 'REC-009', branch: 'wip/REC-009' }, overdue: true, due_on: '2026-01-01' }),
      'progress mr.inProgress {"id":"REC-009"}',
    ],
    ['never held', mr({ last_review: null, due_on: '2026-01-01' }), 'warning mr.neverHeld {}'],
    ['overdue', mr({ overdue: true, due_on: '2026-03-01' }), 'warning mr.overdueBy {"n":9}'],
    ['due today', mr({ due_on: '2026-03-10' }), 'ok mr.dueOn {"date":"2026-03-10"} mr.dueToday'],
    ['due across the spring clock change', mr({ due_on: '2026-04-10' }), 'ok mr.dueOn {"date":"2026-04-10"} mr.dueIn {"n":31}'],
  ])('%s', (_what, status, expected) => {
    const chip = mrChip(status, '2026-03-10')!
    const text = `${chip.tone} ${chip.key} ${JSON.stringify(chip.values)}${chip.suffix ? ` ${chip.suffix.key}` : ''}${chip.suffix && Object.keys(chip.suffix.values).length ? ` ${JSON.stringify(chip.suffix.values)}` : ''}`
    expect(text).toBe(expected)
  })

  it('has no chip (and so no card) without any date', () => {
    expect(mrChip(mr({}), '2026-03-10')).toBeNull()
  })

  it('counts whole days between calendar dates', () => {
    expect(daysBetween('2026-03-28', '2026-03-30')).toBe(2)
    expect(daysBetween('2026-10-24', '2026-10-26')).toBe(2)
    expect(daysBetween('2026-03-10', '2026-03-09')).toBe(-1)
  })
})

describe('the audit chip, first match', () => {
  const base: AuditCapaStatus = { cycle_months: 12, processes: [], audits: [], capas: [], auditors_recorded: true }
  const capa = {
    doc_id: 'REC-010',
    title: null,
    owner: null,
    due: null,
    relates_to: [],
    closed: false,
    overdue: true,
    draft: false,
    path: null,
    branch: null,
  }
  const auditRow = (state: string, date: string | null) => ({
    doc_id: 'REC-020',
    title: null,
    scope: null,
    date,
    auditor: null,
    state,
    path: null,
    branch: null,
    capas: [],
  })
  const unscheduled = { process: 'Sales', state: 'unscheduled', doc_id: null }
  const covered = { process: 'Sales', state: 'completed', doc_id: 'REC-020' }
  it.each([
    ['overdue cases', { ...base, capas: [capa, capa], processes: [unscheduled] }, 'warning aud.cardOverdueCases {"n":2}'],
    ['uncovered processes', { ...base, processes: [unscheduled, covered] }, 'warning aud.cardUncovered {"n":1}'],
    [
      'the next audit with a date',
      { ...base, processes: [covered], audits: [auditRow('completed', '2026-01-01'), auditRow('planned', '2026-05-01')] },
      'progress aud.cardNext {"date":"2026-05-01"}',
    ],
    [
      'an audit without a date',
      { ...base, processes: [covered], audits: [auditRow('in_progress', null)] },
      'progress aud.cardInProgress {"id":"REC-020"}',
    ],
    ['everything covered', { ...base, processes: [covered], audits: [auditRow('completed', '2026-01-01')] }, 'ok aud.cardCovered {}'],
    ['no processes', base, 'warning aud.cardNoProcesses {}'],
  ])('%s', (_what, status, expected) => {
    const chip = auditChip(status)
    expect(`${chip.tone} ${chip.key} ${JSON.stringify(chip.values)}`).toBe(expected)
  })
})

describe('readiness rows and their role gates', () => {
  const report: ReadinessReport = {
    standard: 'iso9001-2015',
    title: 'ISO 9001:2015',
    covered: 1,
    applicable: 4,
    percent: 25,
    requirements: [
      req('4.3', 'missing'),
      req('5.2', 'covered'),
      req('7.2', 'draft', { doc_id: 'REC-003' }),
      req('7.5', 'at_risk', { doc_id: 'PRO-001' }),
      req('8.3', 'na', { justification: 'No design' }),
    ],
  }
  const knowledge = [{ clause: '4.3', title: 'Scope', node_id: 'scope', node_title: 'Scope' }]
  const gates = (roles: { canAuthor: boolean; canManage: boolean }) => {
    const rows = readinessRows(report, knowledge, roles)
    const flags = (r: (typeof rows.gaps)[0]) => [r.req.clause, r.naAction, r.create, r.continueDraft, r.open].join(' ')
    return { gaps: rows.gaps.map(flags), atRisk: rows.atRisk.map(flags), excluded: rows.excluded.map(flags) }
  }
  it.each([
    [
      'reader',
      { canAuthor: false, canManage: false },
      ['4.3 false false false false', '7.2 false false true false'],
      ['8.3 false false false false'],
    ],
    ['author', { canAuthor: true, canManage: false }, ['4.3 false true false false', '7.2 false false true false'], ['8.3 false false false false']],
    ['admin', { canAuthor: true, canManage: true }, ['4.3 true true false false', '7.2 true false true false'], ['8.3 true false false false']],
  ])('for a %s', (_who, roles, gaps, excluded) => {
    const g = gates(roles)
    expect(g.gaps).toEqual(gaps)
    expect(g.excluded).toEqual(excluded)
    expect(g.atRisk).toEqual(['7.5 false false false true'])
  })

  it('a row explains the node the overview gives, or nothing', () => {
    const rows = readinessRows(report, knowledge, { canAuthor: false, canManage: false })
    expect(rows.gaps.map((r) => r.nodeId)).toEqual(['scope', null])
    expect(readinessRows(report, [], { canAuthor: false, canManage: false }).gaps[0].nodeId).toBeNull()
  })
})

describe('gap to create', () => {
  const templates: TemplateInfo[] = [
    { id: 'competence-record', standard: 'iso9001-2015', doc_type: 'REC', title: 'Competence matrix', addresses: ['7.2'] },
    { id: 'scope', standard: 'iso9001-2015', doc_type: 'POL', title: 'Scope statement', addresses: ['4.3', '4.4'] },
  ]
  it.each([
    ['9.3', 'document', templates, { kind: 'startReview' }],
    ['9.2', 'record', templates, { kind: 'scheduleAudit' }],
    [
      '7.2',
      'record',
      templates,
      { kind: 'newDocument', pendingClause: '7.2', preset: { title: 'Competence matrix', type: 'REC', template: 'competence-record' } },
    ],
    ['7.2', 'record', [], { kind: 'newDocument', pendingClause: '7.2', preset: { title: 'Title 7.2', type: 'REC', template: null } }],
    ['8.3', 'document', [], { kind: 'newDocument', pendingClause: '8.3', preset: { title: 'Title 8.3', type: 'PRO', template: null } }],
  ])('clause %s (%s) with %j', (clause, kind, list, expected) => {
    expect(gapStep(req(clause, 'missing', { kind }), list)).toEqual(expected)
  })

  it.each([
    [['4.1'], '7.2', ['4.1', '7.2']],
    [['7.2', '4.1'], '7.2', ['7.2', '4.1']],
    [['4.1'], null, ['4.1']],
  ])('links %j with %s as %j', (addresses, pending, expected) => {
    expect(withPendingClause(addresses, pending)).toEqual(expected)
  })
})
