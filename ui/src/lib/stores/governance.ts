// Changes to the trust list and the company settings that no administrator signed, and joins
// whose invited role waits for an administrator: what the people and company tabs warn about,
// the one action that vouches for the changes, and the confirmation of a joined member's role.
import { reactive, shallowRef } from 'vue'
import { call } from '../commands'
import type { Failure } from './companyState'
import type { GovernanceReport, PendingRole } from '../generated/answers'
export type { ChangeItem, GovernanceReport, PendingRole, TrustOrigin, TrustStart, UnsignedChange } from '../generated/answers'

export interface MemberLike {
  email: string
  role: string
  status?: string
}

// The joins an administrator's account already lists with that e-mail and role.
export function rolesToConfirm(report: GovernanceReport | null, members: readonly MemberLike[]): PendingRole[] {
  if (!report) return []
  return report.pending_roles.filter((p) =>
    members.some((m) => (m.status ?? 'active') === 'active' && m.email.toLowerCase() === p.email.toLowerCase() && m.role === p.role),
  )
}

export function useGovernanceChanges(repoPath: () => string | null | undefined, changed: () => void) {
  const report = shallowRef<GovernanceReport | null>(null)
  const busy = shallowRef(false)
  const error = shallowRef<Failure | null>(null)
  // Why the report could not be read: without it no waiting change is shown, which must not read
  // as none waiting.
  const loadError = shallowRef<Failure | null>(null)

  async function load() {
    const path = repoPath()
    if (!path) return
    try {
      report.value = await call('governance_changes', { repoPath: path })
      loadError.value = null
    } catch (e) {
      report.value = null
      loadError.value = { reason: e }
    }
  }

  async function run(change: () => Promise<unknown>) {
    busy.value = true
    error.value = null
    try {
      await change()
      await load()
      changed()
    } catch (e) {
      error.value = { reason: e }
    } finally {
      busy.value = false
    }
  }

  // The buttons show only with a loaded report, so for a repository that is open.
  const accept = () => run(() => call('accept_governance_changes', { repoPath: repoPath() as string }))
  const confirmRole = (publicKey: string) => run(() => call('confirm_signer_role', { repoPath: repoPath() as string, publicKey }))
  // A computer that trusts nobody starts from the root a colleague's People screen shows.
  const pinRoot = (commit: string) => run(() => call('pin_trust_root', { repoPath: repoPath() as string, commit }))
  const pendingRoleOf = (publicKey: string) => report.value?.pending_roles.find((p) => p.public_key === publicKey) ?? null

  return reactive({ report, busy, error, loadError, load, accept, confirmRole, pinRoot, pendingRoleOf })
}

export type GovernanceChanges = ReturnType<typeof useGovernanceChanges>

// After a sync on an administrator's computer: confirms every waiting join whose e-mail and role
// the administrator's account lists. Answers whether anything was confirmed.
export async function confirmListedJoins(repoPath: string): Promise<boolean> {
  let report: GovernanceReport
  try {
    report = await call('governance_changes', { repoPath })
  } catch {
    return false
  }
  if (report.pending_roles.length === 0) return false
  let members: MemberLike[]
  try {
    members = await call('list_members', { repoPath })
  } catch {
    // Signed out or offline: the people tab offers the confirmation instead.
    return false
  }
  let confirmed = false
  for (const p of rolesToConfirm(report, members)) {
    try {
      await call('confirm_signer_role', { repoPath, publicKey: p.public_key })
      confirmed = true
    } catch {
      // Left for the people tab.
    }
  }
  return confirmed
}
