import { describe, expect, it } from 'vitest'
import { attentionItems, coverage, isPast, openActions } from './attention'
import type { ActionItem, AuditCapaStatus, CapaSummary, ManagementReviewStatus } from '../types/status'

const today = '2026-03-10'
const action = (over: Partial<ActionItem>): ActionItem => ({
  doc_id: 'REC-001',
  doc_title: 'Review 2025',
  text: 'Fix it',
  owner: null,
  due: null,
  done: false,
  draft: false,
  ...over,
})
const capa = (over: Partial<CapaSummary>): CapaSummary => ({
  doc_id: 'REC-010',
  title: 'Late deliveries',
  owner: null,
  due: null,
  relates_to: [],
  closed: false,
  overdue: false,
  draft: false,
  path: '/r/REC-010.md',
  branch: null,
  ...over,
})
const audit = (over: Partial<AuditCapaStatus> = {}): AuditCapaStatus => ({
  cycle_months: 12,
  processes: [],
  audits: [],
  capas: [],
  auditors_recorded: true,
  ...over,
})
const mr = (over: Partial<ManagementReviewStatus> = {}): ManagementReviewStatus => ({
  cadence_months: 12,
  last_review: { doc_id: 'REC-002', version: '1.0', approved_at: '2026-01-01', path: '/r/REC-002.md' },
  due_on: '2027-01-01',
  overdue: false,
  draft: null,
  ...over,
})
const build = (input: Partial<Parameters<typeof attentionItems>[0]>) =>
  attentionItems({ actions: [], audit: null, mr: null, me: 'Ada Lovelace', today, ...input })

describe('attention items', () => {
  it('keep the order of the five steps, overdue items first and otherwise stable', () => {
    const items = build({
      actions: [
        action({ text: 'a1' }),
        action({ text: 'a2', due: '2026-03-01' }),
        action({ text: 'done', done: true }),
        action({ text: 'in draft', draft: true }),
      ],
      audit: audit({
        capas: [
          capa({ title: null, doc_id: 'REC-011' }),
          capa({ title: 'overdue case', overdue: true }),
          capa({ title: 'closed', closed: true }),
          capa({ title: 'draft case', draft: true }),
        ],
        processes: [
          { process: 'Purchasing', state: 'unscheduled', doc_id: null },
          { process: 'Sales', state: 'planned', doc_id: 'REC-020' },
        ],
      }),
      mr: mr({ last_review: null, due_on: null }),
    })
    expect(items.map((i) => `${i.kind}:${i.title}`)).toEqual([
      'action:a2',
      'capa:overdue case',
      'action:a1',
      'capa:REC-011',
      'review:',
      'audit:Purchasing',
    ])
    expect(items.map((i) => i.home)).toEqual(['audit', 'audit', 'audit', 'audit', 'readiness', 'audit'])
  })

  it.each([
    ['the same name', 'Ada Lovelace', true],
    ['another letter case', 'ada lovelace', false],
    ['no owner', null, false],
  ])('an owner with %s is mine: %s', (_what, owner, mine) => {
    expect(build({ actions: [action({ owner })] })[0].mine).toBe(mine)
    expect(build({ actions: [action({ owner })], me: null })[0].mine).toBe(false)
  })

  it.each([
    ['never held, no draft', mr({ last_review: null, due_on: null }), 1],
    ['never held, a review draft exists', mr({ last_review: null, due_on: null, draft: { doc_id: 'REC-030', branch: 'wip/REC-030' } }), 0],
    ['overdue', mr({ overdue: true, due_on: '2026-01-01' }), 1],
    ['held and not due', mr(), 0],
  ])('the management review (%s) gives %i item', (_what, status, count) => {
    const items = build({ mr: status }).filter((i) => i.kind === 'review')
    expect(items).toHaveLength(count)
    if (count) expect(items[0]).toMatchObject({ title: '', owner: null, mine: false, due: status.due_on })
  })

  it('a case marked draft, and no processes at all, add nothing', () => {
    expect(build({ audit: audit({ capas: [capa({ draft: true })] }) })).toEqual([])
  })

  it('an action of a released record that also has an open draft comes once', () => {
    const items = build({ actions: [action({ text: 'Calibrate' }), action({ text: 'Calibrate', draft: true })] })
    expect(items).toHaveLength(1)
    expect(openActions([action({ text: 'Calibrate' }), action({ text: 'Calibrate', draft: true })], today)).toHaveLength(2)
  })
})

describe('due dates', () => {
  it.each([
    [null, false],
    ['', false],
    ['2026-03-09', true],
    ['2026-03-10', false],
    ['2026-03-11', false],
  ])('%s is past: %s', (due, past) => {
    expect(isPast(due, today)).toBe(past)
  })

  it('open actions leave out done ones and put overdue first, otherwise in the order given', () => {
    const list = openActions(
      [action({ text: 'a' }), action({ text: 'b', due: '' }), action({ text: 'c', due: '2026-01-01' }), action({ text: 'd', done: true })],
      today,
    )
    expect(list.map((a) => [a.text, a.overdue])).toEqual([
      ['c', true],
      ['a', false],
      ['b', false],
    ])
  })
})

describe('programme coverage', () => {
  const p = (state: string) => ({ process: state, state, doc_id: null })
  it.each([
    [[], null],
    [[p('planned'), p('unscheduled'), p('unscheduled')], { covered: 1, total: 3, percent: 33, level: 'low' }],
    [[p('planned'), p('completed'), p('unscheduled')], { covered: 2, total: 3, percent: 67, level: 'mid' }],
    [[p('in_progress'), p('unscheduled')], { covered: 1, total: 2, percent: 50, level: 'mid' }],
    [[p('completed')], { covered: 1, total: 1, percent: 100, level: 'high' }],
  ])('%j gives %j', (processes, expected) => {
    expect(coverage(audit({ processes }))).toEqual(expected)
  })

  it('no processes give no audit items in the inbox', () => {
    expect(build({ audit: audit() }).filter((i) => i.kind === 'audit')).toEqual([])
  })
})
