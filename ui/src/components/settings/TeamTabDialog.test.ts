import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: vi.fn() }
})
import { openDialog, signedIn, status } from './accountFixtures'

const stored = {
  present: true,
  url: 'https://git.example.com/q.git',
  updated_at: null,
  updated_by: null,
  provider: null,
  provider_token_id: null,
  provider_expires_at: null,
}

describe('the team tab inside the settings dialog', () => {
  it.each([
    ['signed in as an admin, bound', signedIn(), true, 'Rotate token…'],
    ['signed in as a member', signedIn({ role: 'author' }), true, null],
    ['unbound', status({}), false, null],
  ])('%s', async (_name, acct, bound, button) => {
    const { w } = await openDialog(
      'team',
      {
        accounts_status: () => acct,
        shared_credential_status: () => stored,
        remote_status: () => ({ url: 'https://git.example.com/q.git', credential_set: true, username: 'team' }),
      },
      { canManage: true },
    )
    expect(w.find('.team-needs-accounts').exists()).toBe(!bound)
    expect(w.find('.team-manual').exists() ? w.find('.team-manual').text() : null).toBe(button)
  })

  it('a rotate request is taken up once; showing the tab again later starts nothing', async () => {
    const { w } = await openDialog(
      'people',
      {
        accounts_status: () => signedIn(),
        shared_credential_status: () => stored,
        account_credentials: () => ({ passkeys: [], device_keys: [], this_device_fingerprint: null }),
        list_invites: () => [],
        list_members: () => [],
        remote_status: () => ({ url: 'https://git.example.com/q.git', credential_set: true, username: 'team' }),
      },
      { canManage: true },
    )
    const vm = w.vm as unknown as { showTab: (id: string) => void; rotateSignal: number }
    vm.showTab('team')
    vm.rotateSignal++
    await flushPromises()
    expect(w.find('.team-form').exists()).toBe(true)
    expect((w.find('.team-user').element as HTMLInputElement).value).toBe('team')
    vm.showTab('company')
    await flushPromises()
    vm.showTab('team')
    await flushPromises()
    expect(w.find('.team-form').exists()).toBe(false)
  })
})
