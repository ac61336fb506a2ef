// The company settings as the settings screens hold them: the form read from `read_company`, the
// list edits of the company and processes tabs, and the `settings` argument of `save_company`.
// Pure functions; the screens keep the state.

import type * as Answer from '../generated/answers'
import type { AccountsBinding, Domain, Exclusion, ProcessEntry } from '../generated/answers'
export type { AccountsBinding, Domain, Exclusion, ProcessEntry, ReviewPolicy } from '../generated/answers'

// The answer of `read_company`; a form may also hold `accounts` as null.
export type CompanySettings = Omit<Answer.CompanySettings, 'accounts'> & { accounts?: Answer.AccountsBinding | null }

export const TIERS = ['management', 'core', 'support'] as const
export const ROLES = ['reader', 'author', 'reviewer', 'approver', 'admin'] as const

// A number field holds what its input holds: an emptied field is "" and travels as such, so the
// back end's reader, not the form, decides what is a count.
export type NumberField = number | string

export interface CompanyForm {
  name: string
  address: string
  contact: string
  vatId: string
  domains: Domain[]
  cadence: NumberField
  mrCadence: NumberField
  auditCycle: NumberField
  approverRole: string
  approverCount: NumberField
  exclusions: Exclusion[]
  processes: ProcessEntry[]
  accounts: AccountsBinding | null
}

export function emptyForm(): CompanyForm {
  return {
    name: '',
    address: '',
    contact: '',
    vatId: '',
    domains: [],
    cadence: 12,
    mrCadence: 12,
    auditCycle: 12,
    approverRole: 'approver',
    approverCount: 1,
    exclusions: [],
    processes: [],
    accounts: null,
  }
}

// Every value of the answer replaces the form's; the lists are copied so edits stay local.
export function formFrom(settings: CompanySettings): CompanyForm {
  const policy = settings.review_policy
  return {
    name: settings.name,
    address: settings.address,
    contact: settings.contact,
    vatId: settings.vat_id,
    domains: settings.domains.map((d) => ({ ...d })),
    cadence: policy.default_cadence_months,
    mrCadence: policy.management_review_cadence_months,
    auditCycle: policy.audit_cycle_months,
    approverRole: policy.required_approver_role,
    approverCount: policy.required_approver_count,
    exclusions: settings.exclusions.map((e) => ({ ...e })),
    processes: settings.processes.map((p) => ({ ...p })),
    accounts: settings.accounts ? { ...settings.accounts } : null,
  }
}

// The `settings` argument, members in the file's order.
export function settingsArgument(form: CompanyForm): Record<string, unknown> {
  return {
    schema: 1,
    name: form.name.trim(),
    address: form.address.trim(),
    contact: form.contact.trim(),
    vat_id: form.vatId.trim(),
    domains: form.domains.map((d) => ({ domain: d.domain, verified_at: d.verified_at, token: d.token })),
    review_policy: {
      default_cadence_months: form.cadence,
      required_approver_role: form.approverRole,
      required_approver_count: form.approverCount,
      management_review_cadence_months: form.mrCadence,
      audit_cycle_months: form.auditCycle,
    },
    exclusions: form.exclusions.map((e) => ({ ...e })),
    processes: form.processes.map((p) => ({ name: p.name, kind: p.kind })),
    accounts: form.accounts ? { ...form.accounts } : null,
  }
}

// The typed domain trimmed and in lower case, or null when it is empty or listed already.
export function newDomain(domains: readonly Domain[], input: string): Domain | null {
  const domain = input.trim().toLowerCase()
  if (domain === '' || domains.some((d) => d.domain === domain)) return null
  return { domain, verified_at: null, token: null }
}

// The typed process trimmed, or null when it is empty or a name of the list (case counts).
export function newProcess(processes: readonly ProcessEntry[], input: string, kind: string): ProcessEntry | null {
  const name = input.trim()
  if (name === '' || processes.some((p) => p.name === name)) return null
  return { name, kind }
}

// The entry at `index` swapped with its neighbour above (-1) or below (+1); unchanged at the ends.
export function moveProcess(processes: readonly ProcessEntry[], index: number, step: -1 | 1): ProcessEntry[] {
  const other = index + step
  const out = [...processes]
  if (index < 0 || index >= out.length || other < 0 || other >= out.length) return out
  ;[out[index], out[other]] = [out[other], out[index]]
  return out
}

// Every entry of the name goes, so a list read with repeated names is cleaned in one step.
export function removeProcess(processes: readonly ProcessEntry[], name: string): ProcessEntry[] {
  return processes.filter((p) => p.name !== name)
}

export function removeDomain(domains: readonly Domain[], index: number): Domain[] {
  return domains.filter((_, i) => i !== index)
}
