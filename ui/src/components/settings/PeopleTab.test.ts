import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { catalogue } from '../../i18n'
import PeopleTab from './PeopleTab.vue'
import type { SignerView } from '../../lib/types/repository'

const signer = (name: string, role: string, extra: Partial<SignerView> = {}): SignerView => ({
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
const ada = signer('Ada Lovelace', 'admin', { email: 'ada@example.com', assurance: 'domain_verified' })
const bo = signer('Bo Berg', 'reader')
const cy = signer('Cy Old', 'approver', { valid_until: '2025-12-31' })
const di = signer('Di Gone', 'author', { revoked_at: '2026-01-15' })

function tab(props: Record<string, unknown>) {
  return mount(PeopleTab, { global: { plugins: [catalogue] }, props: { signers: [ada, bo, cy, di], canManage: false, myPublicKey: null, ...props } })
}
const rows = (w: ReturnType<typeof tab>, sel = '.people-list:not(.people-former) .person-row') =>
  w.findAll(sel).map((r) => ({
    avatar: r.find('.person-avatar').text(),
    you: r.find('.person-you').exists(),
    control: r.find('select').exists() ? `list:${(r.find('select').element as HTMLSelectElement).value}` : `badge:${r.find('.role-badge').text()}`,
  }))

describe('people tab', () => {
  it('without an identity shows current signers with badges only, and no "you"', () => {
    const w = tab({})
    expect(rows(w)).toEqual([
      { avatar: 'AL', you: false, control: 'badge:Admin' },
      { avatar: 'BB', you: false, control: 'badge:Reader' },
    ])
    const first = w.find('.person-row')
    expect(first.find('.assurance-badge').text()).toBe('Company domain')
    expect(first.find('.assurance-badge').attributes('title')).toBe('The e-mail address belongs to a verified company domain.')
    expect(first.find('.person-email').text()).toBe('ada@example.com')
    expect(first.find('.person-fingerprint').text()).toBe('SHA256:Ada Lovelace')
  })

  it('gives an admin a role list on every other current signer, never on the own row', () => {
    const w = tab({ canManage: true, myPublicKey: ada.public_key })
    expect(rows(w)).toEqual([
      { avatar: 'AL', you: true, control: 'badge:Admin' },
      { avatar: 'BB', you: false, control: 'list:reader' },
    ])
    expect(
      w
        .find('select')
        .findAll('option')
        .map((o) => o.element.value),
    ).toEqual(['reader', 'author', 'reviewer', 'approver', 'admin'])
  })

  it('keeps former and revoked signers behind their toggle, with badges and no role list', async () => {
    const w = tab({ canManage: true, myPublicKey: ada.public_key })
    const toggle = w.find('.former-toggle')
    expect(toggle.text()).toContain('Former signers (2)')
    expect(toggle.attributes('aria-expanded')).toBe('false')
    expect(w.find('.people-former').exists()).toBe(false)
    await toggle.trigger('click')
    expect(toggle.attributes('aria-expanded')).toBe('true')
    const former = w.findAll('.people-former .person-row')
    expect(former.map((r) => [r.find('.former-badge').text(), r.find('.former-badge').attributes('title')])).toEqual([
      ['Former', 'Signing rights ended on 2025-12-31'],
      ['Revoked', 'Key revoked on 2026-01-15'],
    ])
    expect(w.findAll('.people-former select')).toHaveLength(0)
  })

  it('sends a chosen role at once and returns to the stored role when it is refused', async () => {
    const w = tab({ canManage: true, myPublicKey: ada.public_key })
    const select = w.find('select')
    await select.setValue('approver')
    const [key, role] = w.emitted('setRole')![0] as [string, string]
    expect([key, role]).toEqual([bo.public_key, 'approver'])
    expect((select.element as HTMLSelectElement).value).toBe('approver')
    await w.setProps({ roleChanged: { publicKey: key, role, ok: false } })
    await w.vm.$nextTick()
    expect((select.element as HTMLSelectElement).value).toBe('reader')
    // Accepted: the trust list is reloaded before the outcome arrives.
    await select.setValue('author')
    await w.setProps({ signers: [ada, { ...bo, role: 'author' }, cy, di] })
    await w.setProps({ roleChanged: { publicKey: bo.public_key, role: 'author', ok: true } })
    await w.vm.$nextTick()
    expect((w.find('select').element as HTMLSelectElement).value).toBe('author')
  })
  it('marks look-alike names of different people, current and former, and no one else', () => {
    const w = tab({
      signers: [signer('Ada', 'admin', { lookalike_name: true }), signer('ADA', 'reader', { lookalike_name: true, valid_until: '2026-01-01' }), bo],
    })
    const current = w.findAll('.people-list:not(.people-former) .person-row')
    expect(current.map((r) => r.find('.lookalike-badge').exists())).toEqual([true, false])
    expect(current[0].find('.lookalike-badge').text()).toBe('Same name as another person')
    expect(current[0].find('.lookalike-badge').attributes('title')).toContain('fingerprints')
    const toggle = w.find('.former-toggle')
    return toggle.trigger('click').then(() => {
      expect(w.find('.people-former .person-row .lookalike-badge').exists()).toBe(true)
    })
  })
})
