import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: vi.fn() }
})
import { invoke } from '../../lib/bridge'
import { catalogue } from '../../i18n'
import { confirmListedJoins, rolesToConfirm, useGovernanceChanges, type GovernanceReport } from '../../lib/stores/governance'
import GovernanceNotice from './GovernanceNotice.vue'
import TrustStartNotice from './TrustStartNotice.vue'
import PeopleTab from './PeopleTab.vue'

const report: GovernanceReport = {
  changes: [
    {
      commit: 'a1b2c3d4e5',
      short_ref: 'a1b2c3d',
      author: 'Eve',
      date: '2026-03-01',
      file: '.pexa-signers.json',
      what: [{ kind: 'role', name: 'Eve', from: 'reader', to: 'admin' }],
    },
    {
      commit: 'f0f0f0f0f0',
      short_ref: 'f0f0f0f',
      author: 'Eve',
      date: '2026-03-02',
      file: '.pexa-company.json',
      what: [{ kind: 'review_policy', name: '', from: '', to: '' }],
    },
  ],
  pending_roles: [{ public_key: 'ssh-ed25519 DAN', name: 'Dan', email: 'Dan@Acme.example', role: 'approver' }],
  trust: { nobody: false, root: null, roots: [] },
}
const mocked = vi.mocked(invoke)
function answer(handlers: Record<string, (args: unknown) => unknown>) {
  mocked.mockReset()
  mocked.mockImplementation(async (name: string, args?: unknown) => {
    const h = handlers[name]
    if (!h) throw new Error(`unexpected ${name}`)
    return h(args) as never
  })
}

async function loaded(changed = vi.fn()) {
  const g = useGovernanceChanges(() => '/r', changed)
  await g.load()
  return g
}

describe('changes no administrator signed', () => {
  it('lists each change for an administrator and accepts them all with one call', async () => {
    let accepted = false
    answer({
      governance_changes: () => (accepted ? { ...report, changes: [], pending_roles: [] } : report),
      accept_governance_changes: () => (accepted = true),
    })
    const changed = vi.fn()
    const g = await loaded(changed)
    const w = mount(GovernanceNotice, { global: { plugins: [catalogue] }, props: { governance: g, canManage: true, file: '.pexa-company.json' } })
    const rows = w.findAll('.unsigned-row').map((r) => r.text())
    expect(rows[0]).toContain('f0f0f0f')
    expect(rows[0]).toContain('review and approval policy')
    expect(rows[1]).toContain('by \u2068Eve\u2069, 2026-03-01')
    expect(rows[1]).toContain('role of Eve: Reader → Admin')
    await w.find('.unsigned-accept').trigger('click')
    await flushPromises()
    expect(mocked.mock.calls.map(([n]) => n)).toEqual(['governance_changes', 'accept_governance_changes', 'governance_changes'])
    expect(changed).toHaveBeenCalledTimes(1)
    expect(w.find('.unsigned-changes').exists()).toBe(false)
  })

  it('tells anyone else only that such changes exist', async () => {
    answer({ governance_changes: () => report })
    const w = mount(GovernanceNotice, { global: { plugins: [catalogue] }, props: { governance: await loaded(), canManage: false } })
    expect(w.find('.unsigned-row').exists()).toBe(false)
    expect(w.find('.unsigned-accept').exists()).toBe(false)
    expect(w.find('.unsigned-notice').text()).toContain('no administrator has signed')
  })

  it('says the waiting changes could not be read rather than showing none, to everyone', async () => {
    answer({
      governance_changes: () => {
        throw 'git_failed'
      },
    })
    for (const canManage of [true, false]) {
      const w = mount(GovernanceNotice, { global: { plugins: [catalogue] }, props: { governance: await loaded(), canManage } })
      expect(w.find('.unsigned-changes').exists()).toBe(false)
      const line = w.get('.governance-read-error')
      expect(line.text()).toBe(
        "Whether the people list or the company settings contain changes without an administrator's signature could not be determined. The company folder couldn’t be read.",
      )
      expect(line.attributes('role')).toBe('alert')
    }
  })

  it('offers "Confirm role" on the row of a join that waits, to administrators only', async () => {
    answer({ governance_changes: () => report, confirm_signer_role: () => true })
    const dan = {
      name: 'Dan',
      role: 'author',
      fingerprint: 'SHA256:d',
      public_key: 'ssh-ed25519 DAN',
      email: 'dan@acme.example',
      assurance: 'attested',
      valid_until: null,
      revoked_at: null,
    }
    const g = await loaded()
    const props = { signers: [dan], myPublicKey: null, governance: g }
    expect(
      mount(PeopleTab, { global: { plugins: [catalogue] }, props: { ...props, canManage: false } })
        .find('.confirm-role-btn')
        .exists(),
    ).toBe(false)
    const w = mount(PeopleTab, { global: { plugins: [catalogue] }, props: { ...props, canManage: true } })
    await w.find('.confirm-role-btn').trigger('click')
    await flushPromises()
    expect(mocked.mock.calls.find(([n]) => n === 'confirm_signer_role')).toEqual([
      'confirm_signer_role',
      { repoPath: '/r', publicKey: 'ssh-ed25519 DAN' },
    ])
  })

  it('confirms after a sync only the joins the account lists with the same e-mail and role', async () => {
    const members = [
      { email: 'dan@acme.example', role: 'approver', status: 'active' },
      { email: 'gus@acme.example', role: 'admin', status: 'active' },
    ]
    expect(rolesToConfirm(report, [{ ...members[0], role: 'reviewer' }])).toEqual([])
    expect(rolesToConfirm(report, [{ ...members[0], status: 'deactivated' }])).toEqual([])
    answer({ governance_changes: () => report, list_members: () => members, confirm_signer_role: () => true })
    expect(await confirmListedJoins('/r')).toBe(true)
    expect(mocked.mock.calls.filter(([n]) => n === 'confirm_signer_role')).toEqual([
      ['confirm_signer_role', { repoPath: '/r', publicKey: 'ssh-ed25519 DAN' }],
    ])
    answer({ governance_changes: () => report, list_members: () => Promise.reject('not_signed_in') })
    expect(await confirmListedJoins('/r')).toBe(false)
  })
})

describe('where trust begins', () => {
  const ada = { commit: 'a'.repeat(40), name: 'Ada', fingerprint: 'SHA256:ada', date: '2024-01-01' }
  const mallory = { commit: 'b'.repeat(40), name: 'Mallory', fingerprint: 'SHA256:mal', date: '2026-03-01' }

  it('shows everyone the first administrator, her key and the date, to compare with a colleague', async () => {
    answer({ governance_changes: () => ({ ...report, changes: [], trust: { nobody: false, root: ada, roots: [] } }) })
    const w = mount(TrustStartNotice, { global: { plugins: [catalogue] }, props: { governance: await loaded() } })
    expect(w.find('.trust-start').text()).toBe(
      `Trust begins with \u2068Ada\u2069 (SHA256:ada) on 2024-01-01, history entry ${ada.commit}. Compare this with a colleague’s People screen.`,
    )
    expect(w.find('.trust-nobody').exists()).toBe(false)
  })

  it('says a computer trusts nobody, lists each root with its first administrator, and pins the one chosen', async () => {
    let pinned: unknown = null
    answer({
      governance_changes: () => ({
        ...report,
        changes: [],
        trust: pinned ? { nobody: false, root: ada, roots: [] } : { nobody: true, root: null, roots: [mallory, ada] },
      }),
      pin_trust_root: (args) => {
        pinned = args
        return ada
      },
    })
    const changed = vi.fn()
    const g = await loaded(changed)
    const w = mount(TrustStartNotice, { global: { plugins: [catalogue] }, props: { governance: g } })
    expect(w.find('.trust-nobody').text()).toContain('This computer trusts nobody yet')
    expect(w.findAll('.trust-root-text').map((r) => r.text())).toEqual([
      `Starts with \u2068Mallory\u2069 (SHA256:mal) on 2026-03-01, history entry ${mallory.commit}`,
      `Starts with \u2068Ada\u2069 (SHA256:ada) on 2024-01-01, history entry ${ada.commit}`,
    ])
    await w.findAll('.trust-pin')[1].trigger('click')
    await flushPromises()
    expect(pinned).toEqual({ repoPath: '/r', commit: ada.commit })
    expect(changed).toHaveBeenCalled()
    expect(w.find('.trust-start').exists()).toBe(true)
  })
})

describe('dates on the People tab', () => {
  const root = { commit: 'a'.repeat(40), name: 'Ada', fingerprint: 'SHA256:ada', date: '2026-12-24' }
  const former = { name: 'Cy', role: 'author', fingerprint: 'SHA256:c', public_key: 'ssh-ed25519 CY', email: null, assurance: 'self_asserted' }

  it.each([
    ['en', 'on 2026-12-24,', 'by \u2068Eve\u2069, 2026-03-01', 'Key revoked on 2026-03-05', 'Signing rights ended on 2026-12-31'],
    ['de', 'am 24.12.2026,', 'von \u2068Eve\u2069, 01.03.2026', 'Schlüssel widerrufen am 05.03.2026', 'Zeichnungsrecht endete am 31.12.2026'],
  ] as const)('are written as the %s window writes every date', async (lang, start, unsigned, revoked, until) => {
    catalogue.global.locale.value = lang
    try {
      answer({ governance_changes: () => ({ ...report, trust: { nobody: false, root, roots: [root] } }) })
      const g = await loaded()
      const trust = mount(TrustStartNotice, { global: { plugins: [catalogue] }, props: { governance: g } })
      expect(trust.find('.trust-start').text()).toContain(start)
      const notice = mount(GovernanceNotice, { global: { plugins: [catalogue] }, props: { governance: g, canManage: true } })
      expect(notice.findAll('.unsigned-who').map((r) => r.text())).toContain(unsigned)
      const people = mount(PeopleTab, {
        global: { plugins: [catalogue] },
        props: {
          canManage: false,
          myPublicKey: null,
          signers: [
            { ...former, revoked_at: '2026-03-05', valid_until: null },
            { ...former, name: 'Di', public_key: 'ssh-ed25519 DI', valid_until: '2026-12-31', revoked_at: null },
          ],
        },
      })
      await people.find('.former-toggle').trigger('click')
      expect(people.find('.former-badge.revoked').attributes('title')).toBe(revoked)
      expect(people.find('.former-badge:not(.revoked)').attributes('title')).toBe(until)
    } finally {
      catalogue.global.locale.value = 'en'
    }
  })
})
