import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: vi.fn() }
})
import { invoke } from '../../lib/bridge'
import { catalogue } from '../../i18n'
import TeamSection, { type SharedCredentialStatus } from './TeamSection.vue'

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>
function backend(handlers: Handlers) {
  const calls: [string, Record<string, unknown>][] = []
  vi.mocked(invoke).mockReset()
  vi.mocked(invoke).mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args])
    const h = handlers[name]
    if (!h) throw 'not_available'
    return h(args) as never
  })
  return calls
}
const stored = (s: Partial<SharedCredentialStatus> = {}): SharedCredentialStatus => ({
  present: true,
  url: 'https://git.example.com/acme/qms.git',
  updated_at: null,
  updated_by: null,
  provider: null,
  provider_token_id: null,
  provider_expires_at: null,
  ...s,
})
const nothing = stored({ present: false, url: null })
const usable = { connected: true, host_matches: true }

const baseProps = {
  repoPath: '/r',
  acctBinding: true,
  adminOnline: true,
  provider: null as { connected: boolean; host_matches: boolean } | null,
  urlPrefill: 'https://remote.example.com/qms.git',
  usernamePrefill: 'ada',
  rotateSignal: 0,
}

async function section(status: SharedCredentialStatus | 'fails', props: Partial<typeof baseProps> = {}, handlers: Handlers = {}) {
  const calls = backend({
    shared_credential_status: () => {
      if (status === 'fails') throw 'backend_unreachable'
      return status
    },
    ...handlers,
  })
  const w = mount(TeamSection, { attachTo: document.body, global: { plugins: [catalogue] }, props: { ...baseProps, ...props } })
  await flushPromises()
  return { w, calls }
}
const texts = (w: Awaited<ReturnType<typeof section>>['w'], selector: string) => w.findAll(selector).map((b) => b.text())

afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('team access', () => {
  it.each([
    [
      'no accounts binding',
      { acctBinding: false, adminOnline: false },
      'Set up pexa accounts first — the team token is delivered through them (see Accounts).',
    ],
    ['not signed in as an admin', { adminOnline: false }, 'Sign in with an administrator account to manage shared access.'],
  ])('%s shows only its hint and reads nothing', async (_name, props, hint) => {
    const { w, calls } = await section(stored(), props)
    expect(w.find('.tab-hint').text()).toBe(hint)
    expect(w.find('.team-status').exists()).toBe(false)
    expect(calls).toEqual([])
  })

  it.each([
    ['nothing stored, no connection', nothing, null, ['Set up shared access'], false],
    ['typed in by hand, no connection', stored(), null, ['Rotate token…', 'Remove'], true],
    ['nothing stored, usable connection', nothing, usable, ['Create team token', 'Enter a token by hand…'], false],
    ['typed in by hand, usable connection', stored(), usable, ['Create team token', 'Replace by hand…', 'Remove'], true],
    ['minted, usable connection', stored({ provider: 'gitlab' }), usable, ['Rotate now', 'Replace by hand…', 'Remove'], true],
    [
      'minted, connection for another host',
      stored({ provider: 'gitlab' }),
      { connected: true, host_matches: false },
      ['Rotate token…', 'Remove'],
      true,
    ],
  ])('%s', async (_name, status, provider, buttons, ok) => {
    const { w } = await section(status, { provider })
    expect(texts(w, '.team-actions button')).toEqual(buttons)
    expect(w.find('.team-status').classes()).toContain(ok ? 'team-ok' : 'team-muted')
    expect(w.find('.settings-error').exists()).toBe(false)
  })

  it('says why the access could not be read instead of saying none is stored, and offers what nothing stored offers', async () => {
    const { w } = await section('fails', { provider: usable })
    expect(texts(w, '.team-actions button')).toEqual(['Create team token', 'Enter a token by hand…'])
    expect(w.find('.team-status').exists()).toBe(false)
    const line = w.get('.team-read-error')
    expect(line.text()).toBe("The accounts service can't be reached. Check your connection and try again.")
    expect(line.attributes('role')).toBe('alert')
  })

  it('names who stored the access last, with a dash for a missing date', async () => {
    const { w } = await section(stored({ updated_by: 'ada@acme.test', updated_at: '' }))
    expect(w.find('.team-status').text()).toBe('Shared access is set up. Last updated by ada@acme.test on —.')
  })

  it.each([
    ['29 days and some hours', 29 * 86_400_000 + 5 * 3_600_000, 'team-warn', 'The team token expires on 2026-03-02. Rotate it soon.'],
    ['exactly 30 days', 30 * 86_400_000, 'team-ok', 'The team token expires on 2026-03-02.'],
    ['already passed', -3_600_000, 'team-warn', 'The team token expires on 2026-03-02. Rotate it soon.'],
  ])('expiry %s away', async (_name, ahead, colour, line) => {
    const expires = Date.parse('2026-03-02T10:00:00Z')
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(expires - ahead)
    const { w } = await section(stored({ provider: 'gitlab', provider_expires_at: '2026-03-02T10:00:00Z' }), { provider: usable })
    expect(w.find('.team-expiry').classes()).toContain(colour)
    expect(w.find('.team-expiry').text()).toBe(line)
  })

  it('a token typed in by hand shows no expiry', async () => {
    const { w } = await section(stored({ provider_expires_at: '2026-03-02T10:00:00Z' }))
    expect(w.find('.team-expiry').exists()).toBe(false)
  })

  it.each([
    ['the stored URL before the remote', stored(), 'https://git.example.com/acme/qms.git'],
    ['the remote when nothing is stored', nothing, 'https://remote.example.com/qms.git'],
  ])('the form takes %s and the remote user name', async (_name, status, url) => {
    const { w } = await section(status)
    await w.find('.team-manual').trigger('click')
    expect((w.find('.team-url').element as HTMLInputElement).value).toBe(url)
    expect((w.find('.team-user').element as HTMLInputElement).value).toBe('ada')
    await w.find('.team-secret').setValue('left over')
    await w.find('.team-cancel').trigger('click')
    await w.find('.team-manual').trigger('click')
    expect((w.find('.team-secret').element as HTMLInputElement).value).toBe('')
  })

  it('refuses an incomplete form without a call, then stores the secret as typed', async () => {
    let status = nothing
    const { w, calls } = await section(
      nothing,
      {},
      {
        shared_credential_status: () => status,
        store_shared_credential: () => {
          status = stored({ updated_by: 'ada@acme.test' })
          return null
        },
      },
    )
    await w.find('.team-manual').trigger('click')
    await w.find('.team-user').setValue('   ')
    await w.find('.team-secret').setValue(' s3cret ')
    await w.find('.team-form').trigger('submit')
    expect(w.find('.settings-error').text()).toBe('Enter the address of the company’s shared copy, the username and the access token.')
    expect(calls.map(([n]) => n)).toEqual(['shared_credential_status'])

    await w.find('.team-url').setValue(' https://git.example.com/acme/qms.git ')
    await w.find('.team-user').setValue(' ada ')
    await w.find('.team-form').trigger('submit')
    await flushPromises()
    expect(calls[1]).toEqual([
      'store_shared_credential',
      { repoPath: '/r', url: 'https://git.example.com/acme/qms.git', username: 'ada', secret: ' s3cret ' },
    ])
    expect(calls.map(([n]) => n)).toEqual(['shared_credential_status', 'store_shared_credential', 'shared_credential_status'])
    expect(w.emitted('connectionChanged')).toHaveLength(1)
    expect(w.find('.team-form').exists()).toBe(false)
    // The person is told that her computer now goes out as the shared user, and the tab shows the
    // address it stored.
    expect(w.find('.team-saved').text()).toBe('Stored. This computer now connects to the company’s shared copy as “ada”, the shared access.')
    expect(w.find('.team-address').text()).toBe('Address: https://git.example.com/acme/qms.git')
    await w.find('.team-manual').trigger('click')
    expect((w.find('.team-secret').element as HTMLInputElement).value).toBe('')
  })

  it('keeps the form and the typed secret when storing fails, with the detail', async () => {
    const { w } = await section(
      nothing,
      {},
      {
        store_shared_credential: () => {
          throw 'remote_url_invalid: http://git.example.com'
        },
      },
    )
    await w.find('.team-manual').trigger('click')
    await w.find('.team-url').setValue('http://git.example.com')
    await w.find('.team-secret').setValue('tok')
    await w.find('.team-form').trigger('submit')
    await flushPromises()
    expect(w.find('.settings-error').text()).toMatch(/ \(http:\/\/git\.example\.com\)$/)
    expect((w.find('.team-secret').element as HTMLInputElement).value).toBe('tok')
    expect(w.emitted('connectionChanged')).toBeUndefined()
  })

  it.each([
    ['mints without a minted credential', nothing, 'create_team_token'],
    ['rotates a minted credential', stored({ provider: 'gitlab' }), 'rotate_team_token'],
  ])('%s', async (_name, status, command) => {
    const { w, calls } = await section(status, { provider: usable }, { [command]: () => ({}) })
    await w.find('.team-mint').trigger('click')
    await flushPromises()
    expect(calls.map(([n]) => n)).toEqual(['shared_credential_status', command, 'shared_credential_status'])
    expect(w.emitted('connectionChanged')).toHaveLength(1)
    expect(w.find('.team-saved').exists()).toBe(true)
  })

  it('a refused rotation shows its text and sends nothing', async () => {
    const { w } = await section(
      stored({ provider: 'gitlab' }),
      { provider: usable },
      {
        rotate_team_token: () => {
          throw 'rotate_manual'
        },
      },
    )
    await w.find('.team-mint').trigger('click')
    await flushPromises()
    expect(w.find('.settings-error').exists()).toBe(true)
    expect(w.find('.settings-error').text()).not.toBe(catalogue.global.t('errors.unknown'))
    expect(w.emitted('connectionChanged')).toBeUndefined()
  })

  it('removes only after the question, then reads the status again without an event', async () => {
    let status = stored()
    const { w, calls } = await section(
      stored(),
      {},
      {
        shared_credential_status: () => status,
        remove_shared_credential: () => {
          status = nothing
          return null
        },
      },
    )
    await w.find('.team-remove').trigger('click')
    expect(w.find('.team-confirm-text').text()).toBe('Remove the stored access?')
    await w.find('.team-remove-cancel').trigger('click')
    expect(w.find('.team-confirm-text').exists()).toBe(false)
    await w.find('.team-remove').trigger('click')
    await w.find('.team-remove-yes').trigger('click')
    await flushPromises()
    expect(calls.map(([n]) => n)).toEqual(['shared_credential_status', 'remove_shared_credential', 'shared_credential_status'])
    expect(w.find('.team-status').text()).toBe('No shared access stored yet.')
    expect(w.find('.team-remove').exists()).toBe(false)
    expect(w.emitted('connectionChanged')).toBeUndefined()
  })

  it.each([
    ['a minted credential rotates once the status is read', stored({ provider: 'gitlab' }), usable, 'rotate'],
    ['a credential typed in by hand opens the form at the secret', stored(), usable, 'form'],
    ['a minted credential without a usable connection opens the form', stored({ provider: 'gitlab' }), null, 'form'],
  ])('a rotate request on opening: %s', async (_name, status, provider, outcome) => {
    const { w, calls } = await section(status, { provider, rotateSignal: 1 }, { rotate_team_token: () => ({}) })
    expect(calls.filter(([n]) => n === 'rotate_team_token')).toHaveLength(outcome === 'rotate' ? 1 : 0)
    expect(w.find('.team-form').exists()).toBe(outcome === 'form')
    if (outcome === 'form') expect(document.activeElement).toBe(w.find('.team-secret').element)
  })

  it('acts on each raised request, and not on a request while signed out', async () => {
    const { w, calls } = await section(stored({ provider: 'gitlab' }), { provider: usable }, { rotate_team_token: () => ({}) })
    expect(calls.map(([n]) => n)).toEqual(['shared_credential_status'])
    await w.setProps({ rotateSignal: 1 })
    await flushPromises()
    await w.setProps({ rotateSignal: 2 })
    await flushPromises()
    expect(calls.filter(([n]) => n === 'rotate_team_token')).toHaveLength(2)
    await w.setProps({ adminOnline: false, rotateSignal: 3 })
    await flushPromises()
    expect(calls.filter(([n]) => n === 'rotate_team_token')).toHaveLength(2)
  })

  it('reads the status once the caller comes online', async () => {
    const { w, calls } = await section(stored(), { adminOnline: false })
    expect(calls).toEqual([])
    await w.setProps({ adminOnline: true })
    await flushPromises()
    expect(calls).toEqual([['shared_credential_status', { repoPath: '/r' }]])
    expect(w.find('.team-status').text()).toBe('Shared access is set up.')
  })
})
