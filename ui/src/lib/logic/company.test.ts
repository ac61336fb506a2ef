import { describe, expect, it } from 'vitest'
import {
  emptyForm,
  formFrom,
  moveProcess,
  newDomain,
  newProcess,
  removeProcess,
  settingsArgument,
  type CompanySettings,
  type Domain,
  type ProcessEntry,
} from './company'

const listed: Domain[] = [{ domain: 'example.com', verified_at: '2026-01-01', token: null }]
const processes: ProcessEntry[] = [
  { name: 'Sales', kind: 'core' },
  { name: 'Purchasing', kind: 'support' },
  { name: 'Leadership', kind: 'management' },
]

describe('adding to the lists', () => {
  it.each([
    [' Example.ORG ', 'example.org'],
    ['\tmail.example.com\n', 'mail.example.com'],
    ['', null],
    ['   ', null],
    ['example.com', null],
    [' EXAMPLE.com ', null],
  ])('a typed domain %j becomes %j', (input, domain) => {
    const entry = newDomain(listed, input)
    expect(entry).toEqual(domain === null ? null : { domain, verified_at: null, token: null })
  })

  it.each([
    ['  Production ', 'Production'],
    ['Sales', null],
    ['sales', 'sales'],
    ['SALES ', 'SALES'],
    [' ', null],
  ])('a typed process %j becomes %j with the chosen tier', (input, name) => {
    const entry = newProcess(processes, input, 'support')
    expect(entry).toEqual(name === null ? null : { name, kind: 'support' })
  })
})

describe('moving and removing processes', () => {
  const names = (list: ProcessEntry[]) => list.map((p) => p.name)

  it.each([
    [0, -1, ['Sales', 'Purchasing', 'Leadership']],
    [2, 1, ['Sales', 'Purchasing', 'Leadership']],
    [0, 1, ['Purchasing', 'Sales', 'Leadership']],
    [2, -1, ['Sales', 'Leadership', 'Purchasing']],
  ] as const)('moving entry %i by %i gives %j', (index, step, expected) => {
    expect(names(moveProcess(processes, index, step))).toEqual(expected)
    expect(names(processes)).toEqual(['Sales', 'Purchasing', 'Leadership'])
  })

  it('removes every entry of the name and no other', () => {
    const twice = [...processes, { name: 'Sales', kind: 'support' }, { name: 'sales', kind: 'core' }]
    expect(names(removeProcess(twice, 'Sales'))).toEqual(['Purchasing', 'Leadership', 'sales'])
  })
})

describe('the settings argument', () => {
  const read: CompanySettings = {
    schema: 7,
    name: 'Acme',
    address: 'Main St 1',
    contact: 'qm@example.com',
    vat_id: 'DE123',
    domains: [{ domain: 'example.com', verified_at: '2026-01-01', token: 'ab' }],
    review_policy: {
      default_cadence_months: 24,
      required_approver_role: 'admin',
      required_approver_count: 2,
      management_review_cadence_months: 6,
      audit_cycle_months: 36,
    },
    exclusions: [{ clause: '8.3', justification: 'No design.', decided_by: null, decided_at: '2025-01-01' }],
    processes: [{ name: 'Sales', kind: 'strategic' }],
    accounts: { company_id: 'co_1', api_base: 'https://accounts.example' },
  }

  it('holds the form in the file order, texts trimmed, exclusions and binding as read', () => {
    const form = formFrom(read)
    form.name = '  Acme Precision  '
    form.vatId = ' DE123 \n'
    form.processes = moveProcess([...form.processes, { name: 'Buy', kind: 'core' }], 1, -1)
    const arg = settingsArgument(form)
    expect(Object.keys(arg)).toEqual([
      'schema',
      'name',
      'address',
      'contact',
      'vat_id',
      'domains',
      'review_policy',
      'exclusions',
      'processes',
      'accounts',
    ])
    expect(Object.keys(arg.review_policy as object)).toEqual([
      'default_cadence_months',
      'required_approver_role',
      'required_approver_count',
      'management_review_cadence_months',
      'audit_cycle_months',
    ])
    expect(arg).toEqual({
      ...read,
      schema: 1,
      name: 'Acme Precision',
      vat_id: 'DE123',
      processes: [
        { name: 'Buy', kind: 'core' },
        { name: 'Sales', kind: 'strategic' },
      ],
    })
    // The form holds copies: editing it leaves what was read alone.
    form.domains[0].domain = 'changed.example'
    expect(read.domains[0].domain).toBe('example.com')
  })

  it('sends an emptied number field and a missing binding as they are', () => {
    const form = emptyForm()
    form.cadence = ''
    form.approverCount = 1.5
    const arg = settingsArgument(form) as { review_policy: Record<string, unknown>; accounts: unknown }
    expect(arg.review_policy.default_cadence_months).toBe('')
    expect(arg.review_policy.required_approver_count).toBe(1.5)
    expect(arg.accounts).toBeNull()
    expect(settingsArgument(formFrom({ ...read, accounts: undefined })).accounts).toBeNull()
  })
})
