import { describe, expect, it, vi } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: vi.fn() }
})
import { invoke } from '../../lib/bridge'
import { binding, deferred, openDialog, signedIn, signer, status, type Handlers } from './accountFixtures'
import type { AccountCredentials } from '../../lib/types/accounts'

const THIS = 'a'.repeat(64)
const credentials: AccountCredentials = {
  passkeys: [{ id: 'pk-1', transports: 'internal', created_at: '2026-03-01T10:00:00Z', last_used_at: null }],
  device_keys: [
    { id: 'd-1', label: 'Ada’s laptop (macos)', fingerprint: THIS, created_at: '2026-03-01T10:00:00Z' },
    { id: 'd-2', label: '', fingerprint: 'b'.repeat(64), created_at: null },
  ],
  this_device_fingerprint: THIS,
}
const me = signer('Ada Lovelace', 'admin', { email: 'ada@acme.example' })

function seen(w: VueWrapper) {
  const has = (sel: string) => w.find(sel).exists()
  const textOf = (sel: string) => (has(sel) ? w.find(sel).text() : null)
  return {
    view: ['.account-not-enabled', '.account-register', '.account-sign-in', '.account-code', '.account-card'].find(has) ?? null,
    offline: has('.account-offline'),
    name: textOf('.account-name'),
    email: textOf('.account-email'),
    badge: textOf('.account-role'),
    suggest: has('.account-suggest'),
    passkeys: w.findAll('.passkey-row').length,
    devices: w.findAll('.device-row').map((r) => `${r.find('.device-label').text()}${r.find('.this-device').exists() ? ' *' : ''}`),
    attach: has('.account-attach'),
    signOut: has('.account-sign-out'),
    error: textOf('.account-error'),
  }
}
const nothing = {
  offline: false,
  name: null,
  email: null,
  badge: null,
  suggest: false,
  passkeys: 0,
  devices: [],
  attach: false,
  signOut: false,
  error: null,
}
const card = { ...nothing, name: 'Ada Lovelace', email: 'ada@acme.example', signOut: true }

describe('accounts tab', () => {
  it.each<[string, Handlers, Record<string, unknown>, object]>([
    ['unbound, for a non-admin', { accounts_status: () => status() }, {}, { ...nothing, view: '.account-not-enabled' }],
    [
      'unread status, for an admin',
      { accounts_status: () => Promise.reject('backend_unreachable') },
      { canManage: true },
      { ...nothing, view: '.account-register', error: "The accounts service can't be reached. Check your connection and try again." },
    ],
    ['bound, signed out', { accounts_status: () => status({ binding }) }, {}, { ...nothing, view: '.account-sign-in' }],
    [
      'signed in',
      { accounts_status: () => signedIn(), account_credentials: () => credentials },
      { signers: [me], myPublicKey: me.public_key },
      { ...card, view: '.account-card', badge: 'Admin', passkeys: 1, devices: ['Ada’s laptop (macos) *', 'Unnamed device'], attach: true },
    ],
    [
      'offline, with the cached name',
      {
        accounts_status: () => status({ binding, signed_in: true, offline: true, cached_name: 'Ada Lovelace', cached_email: 'ada@acme.example' }),
        account_credentials: () => credentials,
      },
      { signers: [me], myPublicKey: me.public_key },
      { ...card, view: '.account-card', offline: true },
    ],
    [
      'signed in, the passkeys and devices unread',
      { accounts_status: () => signedIn(), account_credentials: () => Promise.reject('backend_unreachable') },
      { signers: [me], myPublicKey: me.public_key },
      {
        ...card,
        view: '.account-card',
        badge: 'Admin',
        attach: true,
        error: "The accounts service can't be reached. Check your connection and try again.",
      },
    ],
    [
      'no passkey yet',
      { accounts_status: () => signedIn({ passkeys: 0, role: 'author' }), account_credentials: () => credentials },
      { signers: [{ ...me, assurance: 'attested' }], myPublicKey: me.public_key },
      { ...card, view: '.account-card', badge: 'Author', suggest: true },
    ],
  ])('%s', async (_name, handlers, props, expected) => {
    const { w } = await openDialog('accounts', handlers, props)
    expect(seen(w)).toEqual(expected)
  })

  it.each<[string, object, string[], boolean]>([
    ['deactivated', status({ binding, deactivated: true }), ['accounts_status'], true],
    ['offline', status({ binding, signed_in: true, offline: true }), ['accounts_status'], false],
    ['signed in, not the company admin', signedIn({ role: 'author' }), ['accounts_status', 'account_credentials'], false],
    [
      'signed in as the company admin',
      signedIn(),
      ['accounts_status', 'account_credentials', 'list_invites', 'shared_credential_status', 'list_members'],
      false,
    ],
  ])('opening reads for %s', async (_name, answer, names, deactivated) => {
    const { names: called, told } = await openDialog(
      'accounts',
      { accounts_status: () => answer, list_invites: () => [], list_members: () => [] },
      { canManage: true },
    )
    expect(called()).toEqual(names)
    expect(told.deactivated.mock.calls).toEqual(deactivated ? [[answer]] : [])
  })

  it('registers the company, then signs in with the code and reloads the company settings', async () => {
    let current = status()
    const { w, calls, names, told } = await openDialog(
      'accounts',
      {
        accounts_status: () => current,
        enable_accounts: () => null,
        verify_login_code: () => {
          current = signedIn()
          return null
        },
        account_credentials: () => credentials,
        list_invites: () => [],
        list_members: () => [],
      },
      { canManage: true },
    )
    await w.find('.account-email-input').setValue('  Ada@Acme.example ')
    await w.find('.account-enable').trigger('click')
    await flushPromises()
    expect(calls.at(-1)).toEqual(['enable_accounts', { repoPath: '/r', email: 'Ada@Acme.example', locale: 'en' }])
    // An e-mail field drops surrounding blanks itself; the letter case stays as typed.
    expect(w.find('.account-code-sent').text()).toBe('We sent a six-digit code to Ada@Acme.example. It is valid for a few minutes.')
    const verify = w.find('.account-verify')
    await w.find('.account-code-input').setValue('12345')
    expect(verify.attributes('disabled')).toBeDefined()
    await w.find('.account-code-input').setValue(' 123456 ')
    expect(verify.attributes('disabled')).toBeUndefined()
    const companyReads = () => vi.mocked(invoke).mock.calls.filter(([n]) => n === 'read_company').length
    const reads = companyReads()
    await verify.trigger('click')
    await flushPromises()
    expect(calls.find(([n]) => n === 'verify_login_code')).toEqual([
      'verify_login_code',
      { repoPath: '/r', email: 'Ada@Acme.example', code: '123456' },
    ])
    expect(names().slice(2, 4)).toEqual(['verify_login_code', 'accounts_status'])
    expect(companyReads()).toBe(reads + 1)
    expect(told.changed).toHaveBeenCalledTimes(1)
    expect(w.find('.account-name').text()).toBe('Ada Lovelace')
  })

  // A sign-in that binds the company goes to the released view before anything is mailed; an
  // account made before signs in from the same screen.
  it.each([
    ['stays on the draft', false, ['accounts_status'], 'This is done on the released view. Return to it and try again.'],
    ['goes to the released view', true, ['accounts_status', 'request_login_code'], null],
  ])('signing in with a draft open: the person %s', async (_name, leaves, sent, error) => {
    const { w, names, stores } = await openDialog(
      'accounts',
      { accounts_status: () => status(), request_login_code: () => null },
      { canManage: true },
    )
    stores.repository.currentBranch.value = 'wip/POL-001'
    const back = vi.spyOn(stores.workspace, 'returnToReleased').mockImplementation(async () => {
      if (leaves) stores.repository.currentBranch.value = 'main'
    })
    await w.find('.account-email-input').setValue('ada@acme.example')
    await w.find('.account-register .account-send-code').trigger('click')
    await flushPromises()
    expect(back).toHaveBeenCalledTimes(1)
    expect(names()).toEqual(sent)
    expect(w.find('.account-error').exists() ? w.find('.account-error').text() : null).toBe(error)
  })

  it.each([
    ['abandoned', true, null],
    ['awaited', false, 'The browser sign-in timed out. Try again.'],
  ])('a passkey step that fails after being %s', async (_name, cancel, message) => {
    const step = deferred()
    const { w, told } = await openDialog('accounts', { accounts_status: () => status({ binding }), begin_passkey_signin: () => step.promise })
    await w.find('.account-passkey-sign-in').trigger('click')
    expect(w.find('.account-waiting').exists()).toBe(true)
    expect(w.find('.account-passkey-sign-in').attributes('disabled')).toBeDefined()
    if (cancel) {
      await w.find('.account-cancel-browser').trigger('click')
      expect(w.find('.account-waiting').exists()).toBe(false)
      expect(w.find('.account-passkey-sign-in').attributes('disabled')).toBeUndefined()
    }
    step.reject('browser_timeout')
    await flushPromises()
    expect(w.find('.account-error').exists() ? w.find('.account-error').text() : null).toBe(message)
    expect(w.find('.account-waiting').exists()).toBe(false)
    expect(told.changed).not.toHaveBeenCalled()
  })

  it.each([
    [true, 1],
    [false, 0],
  ])('attaching the identity answered %s reports a change %i times', async (answer, changes) => {
    const { w, names, told } = await openDialog(
      'accounts',
      { accounts_status: () => signedIn(), account_credentials: () => credentials, attest_identity: () => answer },
      { signers: [me], myPublicKey: me.public_key },
    )
    await w.find('.account-attach-btn').trigger('click')
    await flushPromises()
    expect(names().slice(-3)).toEqual(['attest_identity', 'accounts_status', 'account_credentials'])
    expect(told.changed).toHaveBeenCalledTimes(changes)
  })

  it('removes a passkey only after the confirmation, then reloads credentials and status', async () => {
    const { w, calls, names } = await openDialog('accounts', {
      accounts_status: () => signedIn(),
      account_credentials: () => credentials,
      remove_passkey: () => null,
    })
    await w.find('.passkey-remove').trigger('click')
    expect(w.find('.passkey-row').text()).toContain('Remove this passkey?')
    await w.find('.passkey-remove-no').trigger('click')
    await w.find('.passkey-remove').trigger('click')
    expect(names()).not.toContain('remove_passkey')
    await w.find('.passkey-remove-yes').trigger('click')
    await flushPromises()
    expect(calls.find(([n]) => n === 'remove_passkey')![1]).toEqual({ repoPath: '/r', credentialId: 'pk-1' })
    expect(names().slice(-4)).toEqual(['remove_passkey', 'account_credentials', 'accounts_status', 'account_credentials'])
    expect(w.find('.passkey-remove-yes').exists()).toBe(false)
  })

  it.each([
    ['backend_status_503', 'Something went wrong.'],
    ['email_taken: ada@acme.example', 'An account with this email already exists. (ada@acme.example)'],
    [
      'backend_unreachable: connection refused: port 443',
      "The accounts service can't be reached. Check your connection and try again. (connection refused: port 443)",
    ],
    [{ not: 'text' }, 'Something went wrong.'],
  ])('shows the rejection %j as a message and keeps the form', async (rejection, message) => {
    const { w } = await openDialog('accounts', { accounts_status: () => status({ binding }), request_login_code: () => Promise.reject(rejection) })
    await w.find('.account-email-input').setValue('ada@acme.example')
    await w.find('.account-send-code').trigger('click')
    await flushPromises()
    expect(w.find('.account-error').text()).toBe(message)
    expect((w.find('.account-email-input').element as HTMLInputElement).value).toBe('ada@acme.example')
  })
})
