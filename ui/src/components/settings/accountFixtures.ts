// Shared by the account tests: a mocked bridge and the dialog opened on one tab.
import { vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { invoke } from '../../lib/bridge'
import { identityFor, makeStores, withStores } from '../shared/storesFixture'
import SettingsView from './SettingsView.vue'
import type { AccountInfo, AccountsStatus } from '../../lib/types/accounts'
import type { SignerView } from '../../lib/types/repository'

export type Handlers = Record<string, (args: Record<string, unknown>) => unknown>
// The dialog's other opening reads; the account tests leave them out of the recorded calls.
const OTHER_READS = ['remote_status', 'read_company', 'provider_status']

export function backend(handlers: Handlers) {
  const calls: [string, Record<string, unknown>][] = []
  vi.mocked(invoke).mockReset()
  vi.mocked(invoke).mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    if (!OTHER_READS.includes(name)) calls.push([name, args])
    const h = handlers[name]
    if (!h) throw 'not_available'
    return h(args) as never
  })
  return calls
}

export const binding = { company_id: 'c-1', api_base: 'https://accounts.example' }
export const account = (a: Partial<AccountInfo> = {}): AccountInfo => ({
  name: 'Ada Lovelace',
  email: 'ada@acme.example',
  role: 'admin',
  company_id: 'c-1',
  company_name: 'Acme GmbH',
  passkeys: 1,
  ...a,
})
export const status = (s: Partial<AccountsStatus> = {}): AccountsStatus => ({
  binding: null,
  signed_in: false,
  offline: false,
  deactivated: false,
  account: null,
  cached_name: null,
  cached_email: null,
  ...s,
})
export const signedIn = (a: Partial<AccountInfo> = {}) =>
  status({ binding, signed_in: true, account: account(a), cached_name: 'Ada Lovelace', cached_email: 'ada@acme.example' })

export const signer = (name: string, role: string, extra: Partial<SignerView> = {}): SignerView => ({
  name,
  role,
  fingerprint: `SHA256:${name}`,
  public_key: `ssh-ed25519 ${name}`,
  email: null,
  assurance: 'self_asserted',
  valid_until: null,
  revoked_at: null,
  ...extra,
})

// The dialog on one tab for the person `canManage` and `myPublicKey` describe, among `signers`. What
// the dialog hands on to the window (a change to read anew, closing, a deactivated account) is
// recorded in `told` instead of run.
export async function openDialog(
  tab: string,
  handlers: Handlers,
  who: { canManage?: boolean; signers?: SignerView[]; myPublicKey?: string | null } = {},
) {
  const calls = backend(handlers)
  const signers = who.signers ?? []
  const stores = makeStores({ repoPath: '/r', signers, identity: identityFor(who.canManage ?? false, who.myPublicKey ?? null, signers) })
  stores.dialogs.settingsTab.value = tab
  const told = {
    changed: vi.spyOn(stores.workspace, 'settingsChanged').mockResolvedValue(),
    close: vi.spyOn(stores.workspace, 'closeSettings').mockReturnValue(),
    deactivated: vi.spyOn(stores.workspace, 'wipeIfBound').mockResolvedValue(),
  }
  const w = mount(SettingsView, { global: withStores(stores) })
  await flushPromises()
  return { w, calls, names: () => calls.map(([n]) => n), stores, told }
}

// A command answer the test settles later.
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}
