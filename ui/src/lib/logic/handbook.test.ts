import { describe, expect, it } from 'vitest'
import {
  clauseLens,
  documentsInForce,
  highlight,
  policies,
  processDocuments,
  processState,
  tiers,
  unlinkedDocuments,
  unregisteredProcesses,
} from './handbook'
import type { DocumentSummary } from '../types/repository'
import type { ClauseInfo, ReadinessReport } from '../types/status'

const doc = (doc_id: string, over: Partial<DocumentSummary> = {}): DocumentSummary => ({
  doc_id,
  title: doc_id,
  status: 'released',
  path: `/r/${doc_id}.md`,
  supersedes: null,
  addresses: [],
  process: null,
  ...over,
})

describe('documents in force', () => {
  it('leave out drafts, retired documents and whatever a released or retired document supersedes', () => {
    const docs = [
      doc('POL-001'),
      doc('POL-002', { supersedes: 'POL-001 v1.0' }),
      doc('PRO-001', { status: 'retired', supersedes: 'PRO-000' }),
      doc('PRO-000'),
      doc('PRO-003', { status: 'draft', supersedes: 'PRO-004' }),
      doc('PRO-004'),
    ]
    expect(documentsInForce(docs).map((d) => d.doc_id)).toEqual(['POL-002', 'PRO-004'])
  })
})

describe('the process landscape', () => {
  const processes = [
    { name: 'Sales', kind: 'core' },
    { name: 'Strategy', kind: 'management' },
    { name: 'Production' },
    { name: 'IT', kind: 'support' },
    { name: 'Lab', kind: 'laboratory' },
  ]
  it('puts processes into the three tiers in settings order, a kind of none in no tier', () => {
    expect(tiers(processes).map((t) => [t.tier, t.processes.map((p) => p.name)])).toEqual([
      ['management', ['Strategy']],
      ['core', ['Sales', 'Production']],
      ['support', ['IT']],
    ])
    expect(tiers([{ name: 'IT', kind: 'support' }]).map((t) => t.tier)).toEqual(['support'])
  })

  it.each([
    [[], { state: 'none', count: 0 }],
    [[doc('PRO-1', { process: 'Sales', next_review: '2026-03-10' }), doc('PRO-2', { process: 'Sales' })], { state: 'ok', count: 2 }],
    [
      [doc('PRO-1', { process: 'Sales', next_review: '2026-03-09' }), doc('PRO-2', { process: 'Sales', next_review: '' })],
      { state: 'due', count: 1 },
    ],
  ])('documents %j give %j', (docs, expected) => {
    expect(processState(docs, 'Sales', '2026-03-10')).toEqual(expected)
  })

  it('names unregistered processes once, and lists unlinked documents that are not policies', () => {
    const inForce = [
      doc('PRO-1', { process: 'Shipping' }),
      doc('PRO-2', { process: 'Shipping' }),
      doc('PRO-3', { process: 'Lab' }),
      doc('PRO-4', { process: 'Sales' }),
      doc('POL-1'),
      doc('REC-1', { doc_type: 'REC', process: '' }),
    ]
    expect(unregisteredProcesses(inForce, processes)).toEqual(['Shipping'])
    expect(unlinkedDocuments(inForce).map((d) => d.doc_id)).toEqual(['REC-1'])
  })
})

describe('the map places', () => {
  it('an audit record under the process it audited, and the policies above the map', () => {
    const inForce = [
      doc('POL-1', { doc_type: 'POL' }),
      doc('PRO-1', { process: 'Purchasing' }),
      doc('REC-1', { doc_type: 'REC', process: null, audit_scope: 'Purchasing' }),
      doc('REC-2', { doc_type: 'REC', process: '', audit_scope: '  ' }),
      doc('REC-3', { doc_type: 'REC', process: 'Sales', audit_scope: 'Purchasing' }),
    ]
    expect(processDocuments(inForce, 'Purchasing').map((d) => d.doc_id)).toEqual(['PRO-1', 'REC-1'])
    expect(processDocuments(inForce, 'Sales').map((d) => d.doc_id)).toEqual(['REC-3'])
    expect(unlinkedDocuments(inForce).map((d) => d.doc_id)).toEqual(['REC-2'])
    expect(policies(inForce).map((d) => d.doc_id)).toEqual(['POL-1'])
    expect(unregisteredProcesses(inForce, [{ name: 'Purchasing' }])).toEqual(['Sales'])
  })
})

describe('the clause lens', () => {
  const overview: ClauseInfo[] = [
    { clause: '4', title: 'Context of the organization', node_id: null, node_title: null },
    {
      clause: '4.1',
      title: 'Understanding the organization and its context',
      node_id: 'organizational-context',
      node_title: 'The company and its environment',
    },
    { clause: '4.3', title: 'Scope', node_id: 'scope', node_title: null },
    { clause: '5', title: 'Leadership', node_id: null, node_title: null },
    { clause: '5.1', title: 'Leadership and commitment', node_id: 'leadership', node_title: 'Leadership' },
    { clause: '5.1.1', title: 'General', node_id: 'leadership', node_title: null },
    { clause: '5.2.1', title: 'Establishing the policy', node_id: 'policy', node_title: null },
  ]
  const report = {
    requirements: [
      { clause: '4.3', state: 'covered' },
      { clause: '5.2.1', state: 'missing' },
    ],
  } as unknown as ReadinessReport
  const inForce = [doc('POL-1', { addresses: ['4.3'] }), doc('POL-2', { addresses: ['4.1'] })]

  it('groups by chapter, joins requirements and their documents, indents sub-clauses without one', () => {
    const groups = clauseLens(overview, report, inForce, 'all')
    expect(
      groups.map((g) => [
        g.group,
        g.rows.map((r) => `${r.info.clause}${r.indented ? '>' : ''}:${r.requirement?.state ?? '-'}:${r.documents.map((d) => d.doc_id)}`),
      ]),
    ).toEqual([
      ['4', ['4.1:-:', '4.3:covered:POL-1']],
      ['5', ['5.1:-:', '5.1.1>:-:', '5.2.1:missing:']],
    ])
  })

  it('keeps only requirement rows for certification and drops emptied groups', () => {
    const groups = clauseLens(overview, { requirements: [{ clause: '4.3', state: 'covered' }] } as unknown as ReadinessReport, inForce, 'certify')
    expect(groups.map((g) => [g.group, g.rows.map((r) => r.info.clause)])).toEqual([['4', ['4.3']]])
  })

  it('shows no states without a report', () => {
    expect(
      clauseLens(overview, null, inForce, 'all')
        .flatMap((g) => g.rows)
        .every((r) => r.requirement === null && r.documents.length === 0),
    ).toBe(true)
  })
})

describe('search highlighting', () => {
  const marked = (text: string, query: string) =>
    highlight(text, query)
      .map((s) => (s.mark ? `[${s.text}]` : s.text))
      .join('')
  it.each([
    ['Quality policy', 'policy', 'Quality [policy]'],
    ['Quality policy', 'POLICY quality', '[Quality] [policy]'],
    ['Supplier evaluation', 'sup supplier', '[Sup]plier evaluation'],
    ['Supplier evaluation', 'supplier sup', '[Supplier] evaluation'],
    ['aaaa', 'aa', '[aa][aa]'],
    ['Cost (a+b) review', '(a+b)', 'Cost [(a+b)] review'],
    ['no match here', 'xyz', 'no match here'],
    ['Anything', '   ', 'Anything'],
    ['Größe und GRÖSSE', 'größe', '[Größe] und GRÖSSE'],
  ])('%s with %j', (text, query, expected) => {
    expect(marked(text, query)).toBe(expected)
  })

  it('returns plain and marked segments in order', () => {
    expect(highlight('<img src=x onerror=alert(1)> policy', 'policy')).toEqual([
      { text: '<img src=x onerror=alert(1)> ', mark: false },
      { text: 'policy', mark: true },
    ])
    expect(highlight('', 'a')).toEqual([])
  })
})
