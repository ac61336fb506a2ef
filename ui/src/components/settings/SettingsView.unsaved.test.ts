import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: vi.fn() }
})
import { openDialog, signedIn, signer, type Handlers } from './accountFixtures'
import { applyLocale } from '../../i18n'

beforeEach(() => applyLocale('en'))

const ada = signer('Ada Lovelace', 'admin', { email: 'ada@acme.example' })

// Each form typed into, with the command that sends it and what must still show when that fails.
interface FormCase {
  tab: string
  handlers: Handlers
  props: Record<string, unknown>
  fill: (w: VueWrapper) => Promise<void>
  send: string
  sent: Record<string, unknown>
  kept: [string, string]
}
const cases: [string, FormCase][] = [
  [
    'the sync connection',
    {
      tab: 'sync',
      handlers: { remote_status: () => ({ url: null, credential_set: false, username: null }) },
      props: { canManage: true },
      fill: async (w) => {
        await w.find('.sync-url-input').setValue('https://git.example.com/acme/qms.git')
        await w.find('.sync-user-input').setValue('ada')
        await w.find('.sync-token-input').setValue('glpat-secret')
      },
      send: 'connect_remote',
      sent: { url: 'https://git.example.com/acme/qms.git', username: 'ada', token: 'glpat-secret' },
      kept: ['.sync-url-input', 'https://git.example.com/acme/qms.git'],
    },
  ],
  [
    'an invitation',
    {
      tab: 'people',
      handlers: {
        accounts_status: () => signedIn(),
        account_credentials: () => ({ passkeys: [], device_keys: [], this_device_fingerprint: null }),
        list_invites: () => [],
        list_members: () => [],
        shared_credential_status: () => ({ present: true }),
      },
      props: { canManage: true, signers: [ada], myPublicKey: ada.public_key },
      fill: async (w) => {
        await w.find('.invite-open').trigger('click')
        await w.find('.invite-name').setValue('Gus Guest')
        await w.find('.invite-email').setValue('gus@acme.example')
      },
      send: 'invite_member',
      sent: { name: 'Gus Guest', email: 'gus@acme.example', role: 'author' },
      kept: ['.invite-email', 'gus@acme.example'],
    },
  ],
]

async function open(c: FormCase, refuse = false) {
  const handlers = { ...c.handlers, [c.send]: () => (refuse ? Promise.reject('backend_status_502') : null) }
  const dialog = await openDialog(c.tab, handlers, c.props)
  return { ...dialog, close: () => dialog.w.find('.settings-close').trigger('click') }
}
const asking = (w: VueWrapper) => w.find('.dialog .actions').exists()
const press = async (w: VueWrapper, button: 'ghost' | 'danger' | 'primary') => {
  await w.find(`.dialog .actions .${button}`).trigger('click')
  await flushPromises()
}

describe('closing the settings with a form typed into', () => {
  it.each(cases)('%s closes at once while nothing is typed', async (_name, c) => {
    const { w, close, told } = await open(c)
    await close()
    expect(asking(w)).toBe(false)
    expect(told.close).toHaveBeenCalledTimes(1)
  })

  it.each(cases)('%s asks first; keep editing keeps the text, discard closes unsent', async (_name, c) => {
    const { w, close, names, told } = await open(c)
    await c.fill(w)
    await close()
    expect(asking(w)).toBe(true)
    await press(w, 'ghost')
    expect(asking(w)).toBe(false)
    expect(told.close).not.toHaveBeenCalled()
    expect((w.find(c.kept[0]).element as HTMLInputElement).value).toBe(c.kept[1])
    await close()
    await press(w, 'danger')
    expect(told.close).toHaveBeenCalledTimes(1)
    expect(names()).not.toContain(c.send)
  })

  it.each(cases)('%s is sent by save, and a refused send keeps the dialog open with the text', async (_name, c) => {
    const refused = await open(c, true)
    await c.fill(refused.w)
    await refused.close()
    await press(refused.w, 'primary')
    expect(refused.names()).toContain(c.send)
    expect(refused.told.close).not.toHaveBeenCalled()
    expect((refused.w.find(c.kept[0]).element as HTMLInputElement).value).toBe(c.kept[1])

    const { w, close, calls, told } = await open(c)
    await c.fill(w)
    await close()
    await press(w, 'primary')
    expect(calls.find(([n]) => n === c.send)?.[1]).toMatchObject(c.sent)
    expect(told.close).toHaveBeenCalledTimes(1)
  })
})
