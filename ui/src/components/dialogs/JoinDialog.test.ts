import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: vi.fn() }
})
import { invoke } from '../../lib/bridge'
import { catalogue } from '../../i18n'
import { makeStores, withStores } from '../shared/storesFixture'
import JoinDialog from './JoinDialog.vue'

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>
const account = { name: 'Bo Lind', email: 'bo@acme.test', role: 'author', company_id: 'co-1', company_name: 'Acme GmbH', passkeys: 0 }
const fine: Handlers = {
  join_request_code: () => null,
  join_verify_code: () => account,
  join_company: () => ({ folder: '/data/companies/acme-gmbh', trust: { nobody: false, root: null, roots: [] } }),
}

function dialog(handlers: Handlers = {}) {
  const calls: [string, Record<string, unknown>][] = []
  vi.mocked(invoke).mockReset()
  vi.mocked(invoke).mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args])
    const h = { ...fine, ...handlers }[name]
    if (!h) throw 'not_available'
    return h(args) as never
  })
  // Shown on the first screen, before any company is open.
  const stores = makeStores({ repoPath: null })
  const joined = vi.spyOn(stores.workspace, 'finishJoin').mockResolvedValue()
  const cancelled = vi.spyOn(stores.dialogs, 'close')
  const w = mount(JoinDialog, { attachTo: document.body, global: withStores(stores) })
  return { w, calls, joined, cancelled }
}
type W = ReturnType<typeof dialog>['w']
const step = (w: W) => w.find('.join-dialog').attributes('data-step')
async function toCode(w: W, email = '  Bo@Acme.test ') {
  await w.find('.join-email').setValue(email)
  await w.find('.join-send').trigger('click')
  await flushPromises()
}
const pending = () => {
  let settle: (v: unknown) => void = () => {}
  const promise = new Promise((res) => (settle = res))
  return { handler: () => promise, settle }
}

afterEach(() => {
  catalogue.global.locale.value = 'en'
  document.body.innerHTML = ''
})

describe('join dialog', () => {
  it('goes from the address to the code to the set-up, trimming what it sends', async () => {
    catalogue.global.locale.value = 'de'
    const { w, calls, joined } = dialog()
    expect(document.activeElement).toBe(w.find('.join-email').element)
    expect(w.find('.join-send').attributes('disabled')).toBeDefined()
    await toCode(w)
    expect(calls[0]).toEqual(['join_request_code', { email: 'Bo@Acme.test', locale: 'de' }])
    expect(step(w)).toBe('code')
    // The e-mail field itself drops surrounding blanks; the letters stay as typed.
    expect(w.find('.join-code-sent').text()).toBe('Ein Anmeldecode wurde an Bo@Acme.test gesendet.')
    await w.find('.join-code').setValue(' 123456 ')
    await w.find('.join-join').trigger('click')
    await flushPromises()
    expect(calls.slice(1)).toEqual([
      ['join_verify_code', { email: 'Bo@Acme.test', code: '123456' }],
      ['join_company', { today: new Date().toISOString().slice(0, 10) }],
    ])
    expect(joined.mock.calls).toEqual([['/data/companies/acme-gmbh']])
    expect(w.find('.join-welcome').text()).toBe('Willkommen, \u2068Bo Lind\u2069 — Sie werden mit \u2068Acme GmbH\u2069 verbunden.')
    expect(w.find('.join-progress').exists()).toBe(true)
    expect(w.find('.foot').exists()).toBe(false)
  })

  it.each([
    ['five digits', '12345', true],
    ['five digits and a blank', '12345 ', true],
    ['six digits', '123456', false],
  ])('the Join button with %s; Enter sends whatever is there', async (_name, typed, disabled) => {
    const { w, calls } = dialog({
      join_verify_code: () => {
        throw 'code_invalid'
      },
    })
    await toCode(w)
    const input = w.find('.join-code')
    expect(input.attributes('maxlength')).toBe('6')
    await input.setValue(typed)
    expect(w.find('.join-join').attributes('disabled') !== undefined).toBe(disabled)
    await input.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(calls.filter(([n]) => n === 'join_verify_code')).toHaveLength(1)
    expect(w.find('.join-error').text()).toBe(catalogue.global.t('errors.code_invalid'))
    expect(step(w)).toBe('code')
  })

  it('Enter in an empty address field still asks, and the answer is shown', async () => {
    const { w, calls } = dialog({
      join_request_code: () => {
        throw 'backend_status_400'
      },
    })
    await w.find('.join-email').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(calls).toEqual([['join_request_code', { email: '', locale: 'en' }]])
    expect(w.find('.join-error').text()).toBe(catalogue.global.t('errors.unknown'))
    expect(step(w)).toBe('email')
  })

  it.each([
    ['a code with a detail', 'backend_unreachable: timed out', 'errors.unknown'],
    ['a rejection that is not a text', { message: 'x' }, 'errors.unknown'],
    ['a known code', 'rate_limited', 'errors.rate_limited'],
  ])('shows %s as the whole-text rule says', async (_name, reason, key) => {
    const { w } = dialog({
      join_request_code: () => {
        throw reason
      },
    })
    await toCode(w)
    expect(w.find('.join-error').text()).toBe(catalogue.global.t(key))
  })

  it('a failed set-up offers retry and cancel; the retry calls only join_company', async () => {
    let attempts = 0
    const { w, calls, joined } = dialog({
      join_company: () => {
        attempts += 1
        if (attempts === 1) throw 'join_folder_exists'
        return { folder: '/data/companies/acme-gmbh', trust: { nobody: false, root: null, roots: [] } }
      },
    })
    await toCode(w)
    await w.find('.join-code').setValue('123456')
    await w.find('.join-code').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(step(w)).toBe('joining')
    expect(w.find('.join-error').text()).toBe('A different folder already exists at the destination — remove it and try again.')
    expect(w.findAll('.foot button').map((b) => b.text())).toEqual(['Cancel', 'Try again'])
    calls.length = 0
    await w.find('.join-retry').trigger('click')
    await flushPromises()
    expect(calls.map(([n]) => n)).toEqual(['join_company'])
    expect(joined.mock.calls).toEqual([['/data/companies/acme-gmbh']])
  })

  it('Back keeps both texts and clears the error', async () => {
    const { w } = dialog({
      join_verify_code: () => {
        throw 'code_invalid'
      },
    })
    await toCode(w, 'bo@acme.test')
    await w.find('.join-code').setValue('99999')
    await w.find('.join-code').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    await w.find('.join-back').trigger('click')
    expect(step(w)).toBe('email')
    expect(w.find('.join-error').exists()).toBe(false)
    expect((w.find('.join-email').element as HTMLInputElement).value).toBe('bo@acme.test')
    await w.find('.join-send').trigger('click')
    await flushPromises()
    expect((w.find('.join-code').element as HTMLInputElement).value).toBe('99999')
  })

  it.each(['request', 'set-up'])('Escape and a click on the overlay are ignored while the %s runs', async (which) => {
    const wait = pending()
    const { w, cancelled } = dialog(which === 'request' ? { join_request_code: wait.handler } : { join_company: wait.handler })
    if (which === 'request') {
      await w.find('.join-email').setValue('bo@acme.test')
      await w.find('.join-send').trigger('click')
    } else {
      await toCode(w)
      await w.find('.join-code').setValue('123456')
      await w.find('.join-join').trigger('click')
      await flushPromises()
    }
    expect(w.find('.join-dialog input').exists() ? w.find('.join-dialog input').attributes('disabled') : 'none').toBeDefined()
    await w.find('.join-dialog').trigger('keydown', { key: 'Escape' })
    await w.find('.join-overlay').trigger('click')
    expect(cancelled).not.toHaveBeenCalled()
    wait.settle(which === 'request' ? null : '/data/companies/acme-gmbh')
    await flushPromises()
    if (which === 'request') {
      await w.find('.join-dialog').trigger('keydown', { key: 'Escape' })
      await w.find('.join-overlay').trigger('click')
      expect(cancelled.mock.calls).toEqual([['join'], ['join']])
    } else {
      // Joined: busy stays until the root closes the dialog.
      await w.find('.join-overlay').trigger('click')
      expect(cancelled).not.toHaveBeenCalled()
    }
  })
})
