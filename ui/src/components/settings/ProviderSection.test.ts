import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: vi.fn() }
})
import { invoke } from '../../lib/bridge'
import { applyLocale, catalogue } from '../../i18n'
import ProviderSection from './ProviderSection.vue'
import type { ProtectionStatus, ProviderStatus } from '../../lib/logic/provider'

const HOSTED = '127.0.0.1:47444'
const SELF = 'git.example.com:8443'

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

const status = (s: Partial<ProviderStatus> = {}): ProviderStatus => ({
  remote_host: SELF,
  oauth_available: false,
  connected: false,
  username: null,
  method: null,
  host_matches: false,
  ...s,
})
const linked = (s: Partial<ProviderStatus> = {}) => status({ connected: true, username: 'ada', method: 'oauth', host_matches: true, ...s })
const guarded = (p: Partial<ProtectionStatus> = {}): ProtectionStatus => ({
  protected: true,
  developers_can_push: true,
  force_push_blocked: true,
  ...p,
})

function setHostedHost(host: string) {
  document.head.innerHTML = `<meta name="pexa-gitlab-host" content="${host}">`
}

async function tab(provider: ProviderStatus | null, handlers: Handlers = {}, connected = true) {
  const calls = backend(handlers)
  const w = mount(ProviderSection, { global: { plugins: [catalogue] }, props: { repoPath: '/r', connected, provider } })
  await flushPromises()
  return { w, calls }
}
const texts = (w: ReturnType<typeof mount>, sel: string) => w.findAll(sel).map((e) => e.text())
const buttons = (w: ReturnType<typeof mount>) =>
  w.findAll('button').map((b) => [b.text(), b.classes().includes('new-btn') ? 'primary' : 'secondary', b.attributes('disabled') !== undefined])

beforeEach(async () => {
  setHostedHost(HOSTED)
  await applyLocale('en')
})

describe('provider tab', () => {
  it.each([
    ['a remote without a stored token', linked(), false, ['Connect the company’s shared copy first (see Document sync).'], []],
    ['no status loaded', null, true, [], []],
    [
      'an SSH or http remote',
      status({ remote_host: null }),
      true,
      ['Provider (GitLab)', 'These actions need the company’s shared copy on GitLab, reached over HTTPS.'],
      [],
    ],
    [
      'a self-managed remote',
      status(),
      true,
      [
        'Provider (GitLab)',
        'Not connected.',
        'Self-managed GitLab: create a personal access token with the api scope in your GitLab profile and connect with it — everything works the same.',
      ],
      [['Use a personal access token…', 'primary', false]],
    ],
    [
      'the hosted service in a build without an application id',
      status({ remote_host: HOSTED }),
      true,
      [
        'Provider (GitLab)',
        'Not connected.',
        'Signing in with GitLab is not configured in this build — connect with a personal access token instead.',
      ],
      [['Use a personal access token…', 'primary', false]],
    ],
    [
      'the hosted service with the browser available',
      status({ remote_host: HOSTED, oauth_available: true }),
      true,
      [
        'Provider (GitLab)',
        'Not connected.',
        `Your browser opens at ${HOSTED} to approve pexa (api scope — pexa acts as you to create or rotate the team token and protect the released history). Tokens are stored only on this device.`,
      ],
      [
        ['Connect GitLab', 'primary', false],
        ['Use a personal access token…', 'secondary', false],
      ],
    ],
    [
      'connected with a personal access token',
      linked({ method: 'pat' }),
      true,
      [
        'Provider (GitLab)',
        `Connected to ${SELF} as ada. (personal access token)`,
        'Released history',
        'The released history is not protected at the provider.',
      ],
      [
        ['Disconnect from GitLab', 'secondary', false],
        ['Protect released history', 'primary', false],
      ],
    ],
    [
      'connected for another host',
      linked({ host_matches: false, username: null }),
      true,
      [
        'Provider (GitLab)',
        `Connected to ${SELF} as .`,
        `This connection belongs to a different host than the company’s shared copy (${SELF}) — reconnect here.`,
      ],
      [['Disconnect from GitLab', 'secondary', false]],
    ],
  ])('%s', async (_name, provider, connected, lines, shownButtons) => {
    const { w, calls } = await tab(provider, { protection_status: () => null }, connected)
    expect(texts(w, 'h3, h4, .provider-line, .tab-hint')).toEqual(lines)
    expect(buttons(w)).toEqual(shownButtons)
    const readsProtection = connected && provider?.connected === true && provider.host_matches
    expect(calls).toEqual(readsProtection ? [['protection_status', { repoPath: '/r' }]] : [])
    const alert = w.find('.provider-mismatch')
    expect(alert.exists() ? alert.attributes('role') : null).toBe(_name === 'connected for another host' ? 'alert' : null)
  })

  it.each([
    ['not protected', () => null, ['The released history is not protected at the provider.'], false],
    ['protected as recommended', () => guarded(), ['The released history is protected at the provider.'], false],
    [
      'developers cannot push',
      () => guarded({ developers_can_push: false }),
      ["The released history is protected at the provider. The current settings differ from pexa's recommendation — Protect re-applies it."],
      false,
    ],
    [
      'force pushes allowed',
      () => guarded({ force_push_blocked: false }),
      ["The released history is protected at the provider. The current settings differ from pexa's recommendation — Protect re-applies it."],
      false,
    ],
    [
      'a failed read, shown as its failure',
      () => {
        throw 'provider_unreachable'
      },
      ['GitLab could not be reached — check your connection.'],
      true,
    ],
  ])('protection: %s', async (_name, answer, lines, alert) => {
    const { w } = await tab(linked(), { protection_status: answer })
    expect(texts(w, '.provider-protection .provider-line')).toEqual(lines)
    expect(w.find('[role=alert]').exists()).toBe(alert)
  })

  it('reads the protection once at creation, not for a status that arrives later', async () => {
    const { w, calls } = await tab(status(), { protection_status: () => guarded() })
    await w.setProps({ provider: linked() })
    await flushPromises()
    expect(calls).toEqual([])
    expect(w.find('.provider-protected').exists()).toBe(false)
  })

  it('connects through the browser: waits with every button disabled, then reports and reads the protection', async () => {
    let finish: (s: ProviderStatus) => void = () => {}
    await applyLocale('de')
    const { w, calls } = await tab(status({ remote_host: HOSTED, oauth_available: true }), {
      connect_gitlab: () => new Promise<ProviderStatus>((r) => (finish = r)),
      protection_status: () => null,
    })
    await w.find('.provider-use-pat').trigger('click')
    await w.find('.provider-connect').trigger('click')
    expect(buttons(w).map(([, , disabled]) => disabled)).toEqual([true, true, true])
    expect(w.find('.provider-connect').text()).toBe('Warten auf den Browser…')
    expect((w.find('.provider-token').element as HTMLInputElement).disabled).toBe(true)
    finish(linked({ remote_host: HOSTED }))
    await flushPromises()
    expect(calls).toEqual([
      ['connect_gitlab', { repoPath: '/r', locale: 'de' }],
      ['protection_status', { repoPath: '/r' }],
    ])
    expect(w.emitted('update:provider')).toEqual([[linked({ remote_host: HOSTED })]])
    expect(w.find('.provider-pat-form').exists()).toBe(false)
  })

  it('keeps Connect disabled for blanks, sends the token as typed, and keeps it when refused', async () => {
    let answer: () => unknown = () => {
      throw 'provider_denied: 401 Unauthorized'
    }
    const { w, calls } = await tab(status(), { connect_gitlab_pat: () => answer(), protection_status: () => guarded() })
    await w.find('.provider-use-pat').trigger('click')
    expect(w.find('.provider-use-pat').exists()).toBe(false)
    const input = w.find('.provider-token')
    expect([input.attributes('type'), input.attributes('autocomplete')]).toEqual(['password', 'off'])
    await input.setValue('   ')
    expect(w.find('.provider-connect-pat').attributes('disabled')).toBeDefined()
    await input.setValue(' glpat-123 ')
    await w.find('.provider-pat-form').trigger('submit')
    await flushPromises()
    expect(w.find('.provider-error').text()).toBe(
      `GitLab declined this. Common causes: you need at least the Maintainer role on the project; on ${HOSTED}, project tokens require a paid plan (Premium/Ultimate); or the group disallows token creation (Group → Settings → General → Permissions and group features). (401 Unauthorized)`,
    )
    expect((input.element as HTMLInputElement).value).toBe(' glpat-123 ')
    expect(w.emitted('update:provider')).toBeUndefined()

    answer = () => linked({ method: 'pat' })
    await w.find('.provider-pat-form').trigger('submit')
    await flushPromises()
    expect(calls.map(([n, a]) => [n, a.token])).toEqual([
      ['connect_gitlab_pat', ' glpat-123 '],
      ['connect_gitlab_pat', ' glpat-123 '],
      ['protection_status', undefined],
    ])
    expect(w.emitted('update:provider')).toEqual([[linked({ method: 'pat' })]])
    expect(w.find('.provider-error').exists()).toBe(false)
    expect(w.find('.provider-pat-form').exists()).toBe(false)
    // Reopened, the form starts empty.
    await w.find('.provider-use-pat').trigger('click')
    expect((w.find('.provider-token').element as HTMLInputElement).value).toBe('')
  })

  it('cancel closes the token form and keeps what was typed', async () => {
    const { w } = await tab(status())
    await w.find('.provider-use-pat').trigger('click')
    await w.find('.provider-token').setValue('half')
    await w.find('.provider-cancel').trigger('click')
    expect(w.find('.provider-pat-form').exists()).toBe(false)
    await w.find('.provider-use-pat').trigger('click')
    expect((w.find('.provider-token').element as HTMLInputElement).value).toBe('half')
  })

  it.each([
    ['provider_error: 500 Internal', 'GitLab reported an error. (500 Internal)'],
    ['no_such_code: a: b', 'Something went wrong. (a: b)'],
    ['key_storage_failed:', 'Couldn’t access the secure key store (system keyring). Approve the prompt, then try again.'],
    [{ not: 'text' }, 'Something went wrong.'],
  ])('a refused disconnect %j shows its text and reports nothing', async (reason, line) => {
    const { w } = await tab(linked(), {
      protection_status: () => guarded(),
      disconnect_provider: () => {
        throw reason
      },
    })
    await w.find('.provider-disconnect').trigger('click')
    await flushPromises()
    expect(w.find('.provider-error').text()).toBe(line)
    expect(w.emitted('update:provider')).toBeUndefined()
    expect(w.find('.provider-protected').exists()).toBe(true)
    expect(w.find('.provider-disconnect').attributes('disabled')).toBeUndefined()
  })

  it('disconnects without confirmation and forgets the protection', async () => {
    const { w, calls } = await tab(linked(), { protection_status: () => guarded(), disconnect_provider: () => status() })
    await w.find('.provider-disconnect').trigger('click')
    await flushPromises()
    expect(calls.map(([n]) => n)).toEqual(['protection_status', 'disconnect_provider'])
    expect(w.emitted('update:provider')).toEqual([[status()]])
    await w.setProps({ provider: linked() })
    expect(w.find('.provider-protection .provider-line').exists()).toBe(false)
  })

  it('protects: the flag has its own button state, the note stays until the next attempt, a refusal keeps the shown protection', async () => {
    let protect: () => unknown = () => guarded()
    let finish: () => void = () => {}
    const { w } = await tab(linked(), {
      protection_status: () => guarded({ force_push_blocked: false }),
      protect_main: () =>
        new Promise((resolve, reject) => {
          finish = () => {
            try {
              resolve(protect())
            } catch (e) {
              reject(e)
            }
          }
        }),
    })
    await w.find('.provider-protect').trigger('click')
    expect([w.find('.provider-protect').text(), w.find('.provider-protect').attributes('disabled')]).toEqual(['Protecting…', ''])
    expect(w.find('.provider-disconnect').attributes('disabled')).toBeUndefined()
    finish()
    await flushPromises()
    expect(texts(w, '.provider-protection .provider-line')).toEqual(['The released history is protected at the provider.'])
    expect(w.find('.provider-protect-done').text()).toBe('Applied — the protection above is what GitLab enforces now.')

    protect = () => {
      throw 'provider_not_found'
    }
    await w.find('.provider-protect').trigger('click')
    expect(w.find('.provider-protect-done').exists()).toBe(false)
    finish()
    await flushPromises()
    expect(w.find('.provider-protect-error').text()).toBe(
      'GitLab could not find the project — check the address of the company’s shared copy and your access.',
    )
    expect(w.find('.provider-protect-error').attributes('role')).toBe('alert')
    expect(texts(w, '.provider-protection .provider-line')[0]).toBe('The released history is protected at the provider.')
  })

  it('an answer that arrives after the tab was left is dropped', async () => {
    let finish: (s: ProviderStatus) => void = () => {}
    const { w } = await tab(status({ remote_host: HOSTED, oauth_available: true }), {
      connect_gitlab: () => new Promise<ProviderStatus>((r) => (finish = r)),
    })
    await w.find('.provider-connect').trigger('click')
    const emitted = w.emitted()
    w.unmount()
    finish(linked())
    await flushPromises()
    expect(emitted['update:provider']).toBeUndefined()
  })

  it('names the hosted host of the program it runs in', async () => {
    setHostedHost('gitlab.example.org')
    const hosted = await tab(status({ remote_host: 'gitlab.example.org' }), {
      connect_gitlab: () => {
        throw 'oauth_hosted_only'
      },
    })
    expect(hosted.w.find('.provider-hint').text()).toBe(
      'Signing in with GitLab is not configured in this build — connect with a personal access token instead.',
    )
    // The test build's host is an ordinary self-managed one here.
    const other = await tab(status({ remote_host: HOSTED }))
    expect(other.w.find('.provider-hint').text()).toMatch(/^Self-managed GitLab:/)

    const offered = await tab(status({ remote_host: 'gitlab.example.org', oauth_available: true }), {
      connect_gitlab: () => {
        throw 'oauth_hosted_only'
      },
    })
    expect(offered.w.find('.provider-hint').text()).toMatch(/^Your browser opens at gitlab\.example\.org to approve pexa/)
    await offered.w.find('.provider-connect').trigger('click')
    await flushPromises()
    expect(offered.w.find('.provider-error').text()).toBe(
      'Signing in with GitLab works for gitlab.example.org — connect a self-managed instance with a personal access token.',
    )
    await applyLocale('fr')
    await offered.w.vm.$nextTick()
    expect(offered.w.find('.provider-hint').text()).toMatch(/^Votre navigateur s’ouvre sur gitlab\.example\.org /)
    expect(offered.w.find('.provider-error').text()).toContain('gitlab.example.org')
  })
})
