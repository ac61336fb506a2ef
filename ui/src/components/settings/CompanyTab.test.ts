import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: vi.fn() }
})
import { invoke } from '../../lib/bridge'
import { catalogue } from '../../i18n'
import { useCompanyState } from '../../lib/stores/companyState'
import type { CompanySettings, Domain } from '../../lib/logic/company'
import CompanyTab from './CompanyTab.vue'

const settings = (domains: Domain[]): CompanySettings => ({
  schema: 1,
  name: 'Acme',
  address: '',
  contact: '',
  vat_id: '',
  domains,
  review_policy: {
    default_cadence_months: 12,
    required_approver_role: 'approver',
    required_approver_count: 1,
    management_review_cadence_months: 12,
    audit_cycle_months: 12,
  },
  exclusions: [],
  processes: [],
  accounts: null,
})
const domain = (name: string, d: Partial<Domain> = {}): Domain => ({ domain: name, verified_at: null, token: null, ...d })

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>
async function tab(domains: Domain[], handlers: Handlers = {}, canManage = true) {
  let current = settings(domains)
  const calls: [string, Record<string, unknown>][] = []
  vi.mocked(invoke).mockReset()
  vi.mocked(invoke).mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args])
    if (name === 'read_company') return current as never
    const h = handlers[name]
    if (!h) throw 'not_available'
    return h(args) as never
  })
  const changed = vi.fn()
  const state = useCompanyState(() => '/r', changed)
  await state.load()
  const w = mount(CompanyTab, { global: { plugins: [catalogue] }, props: { state, canManage } })
  calls.length = 0
  return { w, calls, changed, replace: (next: Domain[]) => (current = settings(next)) }
}
const row = (w: Awaited<ReturnType<typeof tab>>['w'], name: string) => w.find(`.domain-row[data-domain="${name}"]`)

afterEach(() => {
  vi.useRealTimers()
})

describe('domain verification controls', () => {
  it.each([
    ['unverified, not started', domain('acme.test'), 'Unverified', 'Verify domain', false],
    ['verified', domain('acme.test', { verified_at: '2026-01-05' }), 'Verified', 'Re-verify', false],
    ['pending', domain('acme.test', { token: 'ab12' }), 'Unverified', null, true],
  ])('%s', async (_name, d, badge, start, pending) => {
    const { w } = await tab([d])
    const r = row(w, 'acme.test')
    expect(r.find('.domain-badge').text()).toBe(badge)
    expect(r.find('.domain-start').exists() ? r.find('.domain-start').text() : null).toBe(start)
    expect(r.find('.domain-txt').exists() ? r.find('.domain-txt').text() : null).toBe(pending ? 'pexa-domain-verification=ab12' : null)
    const reader = await tab([d], {}, false)
    expect(row(reader.w, 'acme.test').find('.domain-start').exists() || row(reader.w, 'acme.test').find('.domain-pending').exists()).toBe(false)
  })

  it('starts, then shows the value of the reloaded settings', async () => {
    const { w, calls, changed, replace } = await tab([domain('acme.test')], {
      start_domain_verification: () => {
        replace([domain('acme.test', { token: 'f00d' })])
        return 'not-this-one'
      },
    })
    await row(w, 'acme.test').find('.domain-start').trigger('click')
    await flushPromises()
    expect(calls).toEqual([
      ['start_domain_verification', { repoPath: '/r', domain: 'acme.test' }],
      ['read_company', { repoPath: '/r' }],
    ])
    expect(changed).toHaveBeenCalledTimes(1)
    expect(row(w, 'acme.test').find('.domain-txt').text()).toBe('pexa-domain-verification=f00d')
  })

  it('a failed start shows on the company error line and reloads nothing', async () => {
    const { w, calls, changed } = await tab([domain('acme.test')], {
      start_domain_verification: () => {
        throw 'cannot_manage'
      },
    })
    await row(w, 'acme.test').find('.domain-start').trigger('click')
    await flushPromises()
    expect(calls.map(([n]) => n)).toEqual(['start_domain_verification'])
    expect(w.find('.settings-error').text()).toBe(catalogue.global.t('errors.cannot_manage'))
    expect(changed).not.toHaveBeenCalled()
  })

  it('checks with today’s UTC date; a found record reloads the row as verified', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2026-03-01T23:59:30Z'))
    const { w, calls, changed, replace } = await tab([domain('acme.test', { token: 'ab12' })], {
      verify_domain: () => {
        replace([domain('acme.test', { verified_at: '2026-03-01' })])
        return true
      },
    })
    await row(w, 'acme.test').find('.domain-check').trigger('click')
    await flushPromises()
    expect(calls[0]).toEqual(['verify_domain', { repoPath: '/r', domain: 'acme.test', verifiedOn: '2026-03-01' }])
    expect(calls[1][0]).toBe('read_company')
    expect(changed).toHaveBeenCalledTimes(1)
    expect(row(w, 'acme.test').find('.domain-badge').text()).toBe('Verified')
    expect(row(w, 'acme.test').find('.domain-start').text()).toBe('Re-verify')
  })

  it('two pending domains: a running check disables only its own button; not found names one domain', async () => {
    let answer: (found: boolean) => void = () => {}
    const { w, calls } = await tab([domain('acme.test', { token: 'a1' }), domain('acme.example', { token: 'b2' })], {
      verify_domain: ({ domain: d }) => (d === 'acme.test' ? new Promise((res) => (answer = res)) : false),
    })
    await row(w, 'acme.test').find('.domain-check').trigger('click')
    expect(row(w, 'acme.test').find('.domain-check').attributes('disabled')).toBeDefined()
    expect(row(w, 'acme.test').find('.domain-check').text()).toBe('Checking…')
    expect(row(w, 'acme.example').find('.domain-check').attributes('disabled')).toBeUndefined()
    await row(w, 'acme.example').find('.domain-check').trigger('click')
    await flushPromises()
    expect(row(w, 'acme.example').find('.domain-not-found').exists()).toBe(true)
    answer(false)
    await flushPromises()
    expect(w.findAll('.domain-not-found')).toHaveLength(1)
    expect(row(w, 'acme.test').find('.domain-not-found').text()).toBe('Not found yet — give DNS a few minutes to propagate, then check again.')
    expect(row(w, 'acme.test').find('.domain-check').attributes('disabled')).toBeUndefined()
    expect(calls.filter(([n]) => n === 'read_company')).toEqual([])
  })

  it('a failed check shows its code and detail, and the row stays as read', async () => {
    const { w } = await tab([domain('acme.test', { token: 'a1' })], {
      verify_domain: () => {
        throw 'dns_failed: SERVFAIL'
      },
    })
    await row(w, 'acme.test').find('.domain-check').trigger('click')
    await flushPromises()
    expect(w.find('.settings-error').text()).toBe(`${catalogue.global.t('errors.dns_failed')} (SERVFAIL)`)
    expect(row(w, 'acme.test').find('.domain-txt').exists()).toBe(true)
    expect(row(w, 'acme.test').find('.domain-check').attributes('disabled')).toBeUndefined()
  })

  it('copies the TXT value and clears the mark after 2,000 ms; a refused clipboard shows nothing', async () => {
    vi.useFakeTimers()
    const writeText = vi.fn(async (_text: string) => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    const { w } = await tab([domain('acme.test', { token: 'a1' }), domain('acme.example', { token: 'b2' })])
    await row(w, 'acme.test').find('.domain-copy').trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith('pexa-domain-verification=a1')
    expect(row(w, 'acme.test').find('.domain-copy').text()).toBe('Copied')
    vi.advanceTimersByTime(1000)
    await row(w, 'acme.example').find('.domain-copy').trigger('click')
    await flushPromises()
    expect(w.findAll('.domain-copy').map((b) => b.text())).toEqual(['Copy', 'Copied'])
    vi.advanceTimersByTime(1000)
    await flushPromises()
    // The first copy's timer must not clear the second domain's mark.
    expect(row(w, 'acme.example').find('.domain-copy').text()).toBe('Copied')
    vi.advanceTimersByTime(1000)
    await flushPromises()
    expect(row(w, 'acme.example').find('.domain-copy').text()).toBe('Copy')

    writeText.mockRejectedValueOnce(new Error('denied'))
    await row(w, 'acme.test').find('.domain-copy').trigger('click')
    await flushPromises()
    expect(row(w, 'acme.test').find('.domain-copy').text()).toBe('Copy')
    expect(w.find('.settings-error').exists()).toBe(false)
  })
})
