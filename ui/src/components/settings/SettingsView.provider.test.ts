import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: vi.fn() }
})
import { invoke } from '../../lib/bridge'
import { applyLocale } from '../../i18n'
import { identityFor, makeStores, withStores } from '../shared/storesFixture'
import SettingsView from './SettingsView.vue'
import type { ProviderStatus } from '../../lib/logic/provider'
import type { RemoteStatus } from '../../lib/types/review'

const provider = (s: Partial<ProviderStatus> = {}): ProviderStatus => ({
  remote_host: 'git.example.com',
  oauth_available: false,
  connected: true,
  username: 'ada',
  method: 'pat',
  host_matches: true,
  ...s,
})
const remote = (s: Partial<RemoteStatus> = {}): RemoteStatus => ({
  url: 'https://git.example.com/acme/qms.git',
  credential_set: true,
  username: 'ada',
  ...s,
})

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>
function backend(handlers: Handlers) {
  const calls: string[] = []
  vi.mocked(invoke).mockReset()
  vi.mocked(invoke).mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push(name)
    const h = handlers[name]
    if (!h) throw 'not_available'
    return h(args) as never
  })
  return calls
}

async function dialog(handlers: Handlers, canManage = true, initialTab = 'provider') {
  const calls = backend({ protection_status: () => null, ...handlers })
  const stores = makeStores({ repoPath: '/r', identity: identityFor(canManage, null) })
  stores.dialogs.settingsTab.value = initialTab
  // A change the dialog reports is the window's to read anew; here it is only recorded.
  vi.spyOn(stores.workspace, 'settingsChanged').mockResolvedValue()
  const w = mount(SettingsView, { global: withStores(stores) })
  await flushPromises()
  return { w, calls }
}
const refuse = (code: string) => () => {
  throw code
}
const reads = (calls: string[]) => calls.filter((n) => n === 'provider_status').length

beforeEach(() => applyLocale('en'))

describe('settings dialog and the provider tab', () => {
  it('reads the provider status for an administrator only and hands it to the tab with the remote state', async () => {
    const admin = await dialog({ remote_status: () => remote(), provider_status: () => provider() })
    expect(reads(admin.calls)).toBe(1)
    expect(admin.w.find('.provider-connected').text()).toBe('Connected to git.example.com as ada. (personal access token)')
    const author = await dialog({ remote_status: () => remote(), provider_status: () => provider() }, false)
    expect(reads(author.calls)).toBe(0)
    expect(author.w.find('[data-tab=provider]').exists()).toBe(false)
  })

  it.each([
    ['the host connection', { remote_status: () => remote(), provider_status: refuse('release_invalid') }],
    ['the remote', { remote_status: refuse('release_invalid'), provider_status: () => provider() }],
  ])('shows why the status of %s could not be read, not a missing remote', async (_name, answers) => {
    const { w } = await dialog(answers)
    const tab = w.find('.provider-tab')
    expect(tab.text()).toBe('The release record isn’t valid.')
    expect(tab.find('[role=alert]').exists()).toBe(true)
  })

  it('takes the status the tab reports', async () => {
    const { w, calls } = await dialog({
      remote_status: () => remote(),
      provider_status: () => provider(),
      disconnect_provider: () => provider({ connected: false, username: null, method: null, host_matches: false }),
    })
    await w.find('.provider-disconnect').trigger('click')
    await flushPromises()
    expect(w.find('.provider-not-connected').text()).toBe('Not connected.')
    expect(reads(calls)).toBe(1)
  })

  it('reads the provider status again when the sync tab reports a new remote status', async () => {
    let current = remote({ url: null, credential_set: false, username: null })
    let status = provider({ remote_host: null, connected: false, host_matches: false })
    const { w, calls } = await dialog(
      {
        remote_status: () => current,
        provider_status: () => status,
        connect_remote: () => {
          current = remote()
          status = provider({ connected: false, username: null, method: null, host_matches: false })
          return null
        },
      },
      true,
      'sync',
    )
    // The sync tab's first read says what the dialog already knows.
    expect(reads(calls)).toBe(1)
    await w.find('.sync-url-input').setValue('https://git.example.com/acme/qms.git')
    await w.find('.sync-user-input').setValue('ada')
    await w.find('.sync-token-input').setValue('tok')
    await w.find('.sync-form').trigger('submit')
    await flushPromises()
    expect(reads(calls)).toBe(2)
    await w.find('[data-tab=provider]').trigger('click')
    await flushPromises()
    expect(w.find('.provider-not-connected').text()).toBe('Not connected.')
    expect(w.find('.provider-use-pat').exists()).toBe(true)
  })
})
