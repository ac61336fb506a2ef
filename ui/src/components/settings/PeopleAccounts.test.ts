import { describe, expect, it, vi } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: vi.fn() }
})
import { binding, openDialog, signedIn, signer, status, type Handlers } from './accountFixtures'
import type { InviteInfo, MemberInfo } from '../../lib/types/accounts'
import { today } from '../../lib/logic/util'
import { catalogue } from '../../i18n'

const ada = signer('Ada Lovelace', 'admin', { email: 'ada@acme.example' })
const bo = signer('Bo Berg', 'author', { email: 'bo@acme.example' })
const fay = signer('Fay Field', 'reviewer', { email: 'fay@acme.example' })
const nemo = signer('Nemo Noemail', 'reader')
const cy = signer('Cy Old', 'approver', { email: 'Cy.Old@Acme.example', valid_until: '2025-12-31' })
const signers = [ada, bo, fay, nemo, cy]

const member = (id: string, name: string, email: string, state = 'active', role = 'author'): MemberInfo => ({ id, name, email, role, status: state })
const members = [
  member('m-ada', 'Ada Lovelace', 'ada@acme.example'),
  member('m-bo', 'Bo Berg', 'BO@acme.example'),
  member('m-cy', 'Cy Old', 'cy.old@acme.example'),
  // A role name of the service's own shows as it stands.
  member('m-dee', 'Dee New', 'dee@acme.example', 'active', 'member'),
  member('m-eve', 'Eve Gone', 'eve@acme.example', 'deactivated'),
]
const invite: InviteInfo = {
  id: 'i-1',
  name: 'Gus Guest',
  email: 'gus@acme.example',
  role: 'reviewer',
  created_at_s: 1_767_225_600,
  expires_at_s: 1_767_830_400,
}

const admin = { canManage: true, signers, myPublicKey: ada.public_key }
const online = (extra: Handlers = {}): Handlers => ({
  accounts_status: () => signedIn(),
  account_credentials: () => ({ passkeys: [], device_keys: [], this_device_fingerprint: null }),
  list_invites: () => [invite],
  list_members: () => members,
  shared_credential_status: () => ({ present: true }),
  ...extra,
})

function seen(w: VueWrapper) {
  return {
    offboard: w.findAll('.people-list:not(.members-pending) .offboard-btn').length,
    pending: w.findAll('.member-row').map((r) => `${r.find('.person-name').text()}: ${r.find('.role-badge').text()}`),
    invites: w.findAll('.invite-row .person-name').map((n) => n.text()),
    signedOutHint: w.find('.invite-signed-out').exists(),
  }
}
const offboardRow = async (w: VueWrapper, name: string) => {
  const row = w.findAll('.person-row').find((r) => r.find('.person-name').text() === name)!
  await row.find('.offboard-btn').trigger('click')
}

describe('people tab, account parts', () => {
  it.each<[string, Handlers, Record<string, unknown>, object]>([
    ['the company admin, signed in', online(), admin, { offboard: 2, pending: ['Dee New: member'], invites: ['Gus Guest'], signedOutHint: false }],
    [
      'a repository admin signed out of a bound company',
      { accounts_status: () => status({ binding }) },
      admin,
      { offboard: 0, pending: [], invites: [], signedOutHint: true },
    ],
    [
      'a repository admin of an unbound company',
      { accounts_status: () => status() },
      admin,
      { offboard: 0, pending: [], invites: [], signedOutHint: false },
    ],
    [
      'a signed-in company admin without admin role here',
      online(),
      { ...admin, canManage: false },
      { offboard: 0, pending: [], invites: [], signedOutHint: false },
    ],
  ])('%s', async (_name, handlers, props, expected) => {
    const { w } = await openDialog('people', handlers, props)
    expect(seen(w)).toEqual(expected)
  })

  it.each([
    ['a signer with a member account in other letter case', 'Bo Berg', 'm-bo', 'bo@acme.example'],
    ['a signer without a member account', 'Fay Field', null, 'fay@acme.example'],
    ['a member who has not joined', 'Dee New', 'm-dee', 'dee@acme.example'],
  ])('offboarding %s sends its account id', async (_name, who, accountId, email) => {
    const { w, calls } = await openDialog('people', online({ offboard_account: () => true }), admin)
    await offboardRow(w, who)
    expect(w.find('.offboard-panel').text()).toContain(`Remove ${who}`)
    await w.find('.offboard-confirm').trigger('click')
    await flushPromises()
    expect(calls.find(([n]) => n === 'offboard_account')![1]).toEqual({
      repoPath: '/r',
      accountId,
      email,
      name: who,
      effective: today(),
      forCause: false,
    })
  })

  // Each typed in the window's language; a date that cannot be the compromise's is refused beside
  // the field, and nothing is sent until it is mended, never replaced by today unasked.
  const later = '2999-01-01'
  it.each<[string, 'en' | 'de', (string | boolean)[], string | null, boolean, string | null]>([
    ['left the company', 'en', [], today(), false, null],
    ['for cause, from an earlier date', 'en', [true, '2025-05-04'], '2025-05-04', true, null],
    ['for cause, from an earlier date written in German', 'de', [true, '4.5.2025'], '2025-05-04', true, null],
    ['for cause, with a date after today', 'en', [true, later], null, true, 'The date cannot be later than today.'],
    ['for cause, with a date after today in German', 'de', [true, '01.01.2999'], null, true, 'Das Datum darf nicht nach dem heutigen Tag liegen.'],
    ['for cause, with a text that is no date', 'de', [true, '2025-05-04x'], null, true, 'Kein gültiges Datum: bitte als TT.MM.JJJJ eingeben.'],
    ['for cause, with a day the month lacks', 'en', [true, '2025-02-30'], null, true, 'Not a date: write it as YYYY-MM-DD.'],
    ['for cause emptied', 'en', [true, ''], null, true, null],
    ['for cause with a date, then left after all', 'en', [true, '2025-05-04', false], today(), false, null],
    ['for cause with a later date, then left after all', 'en', [true, later, false], today(), false, null],
  ])('the effective date when %s', async (_name, lang, steps, effective, forCause, refusal) => {
    catalogue.global.locale.value = lang
    try {
      const { w, calls } = await openDialog('people', online({ offboard_account: () => true }), admin)
      await offboardRow(w, 'Bo Berg')
      for (const step of steps) {
        if (typeof step === 'boolean') await w.find(step ? '.offboard-cause' : '.offboard-left').setValue(true)
        else await w.find('.offboard-since').setValue(step)
      }
      expect(w.find('.offboard-panel [role="alert"]').exists() ? w.find('.offboard-panel [role="alert"]').text() : null).toBe(refusal)
      await w.find('.offboard-confirm').trigger('click')
      await flushPromises()
      const sent = calls.find(([n]) => n === 'offboard_account')
      if (effective === null) {
        expect(w.find('.offboard-confirm').attributes('disabled')).toBeDefined()
        expect(sent).toBeUndefined()
      } else expect(sent![1]).toMatchObject({ effective, forCause })
    } finally {
      catalogue.global.locale.value = 'en'
    }
  })

  it('reopening the panel starts again from today and the left-the-company choice', async () => {
    const { w } = await openDialog('people', online(), admin)
    await offboardRow(w, 'Bo Berg')
    await w.find('.offboard-cause').setValue(true)
    await w.find('.offboard-since').setValue('2025-05-04')
    await offboardRow(w, 'Fay Field')
    expect(w.find('.offboard-panel').text()).toContain('Remove Fay Field')
    expect(w.find('.offboard-since').exists()).toBe(false)
    await w.find('.offboard-cause').setValue(true)
    expect((w.find('.offboard-since').element as HTMLInputElement).value).toBe(today())
  })

  it('after offboarding shows the rotate reminder, which lands on the team tab with a raised signal', async () => {
    const { w, names, told } = await openDialog('people', online({ offboard_account: () => true }), admin)
    await offboardRow(w, 'Bo Berg')
    await w.find('.offboard-confirm').trigger('click')
    await flushPromises()
    expect(w.find('.offboard-panel').exists()).toBe(false)
    expect(names().slice(-3)).toEqual(['offboard_account', 'list_invites', 'list_members'])
    expect(told.changed).toHaveBeenCalledTimes(1)
    const vm = w.vm as unknown as { selected: string; rotateSignal: number }
    expect(vm.rotateSignal).toBe(0)
    await w.find('.rotate-now').trigger('click')
    expect(vm.selected).toBe('team')
    expect(vm.rotateSignal).toBe(1)
    expect(w.find('[data-tab="team"]').attributes('aria-current')).toBe('page')
  })

  it('re-invites a former signer with their role, and a blank name keeps the send button off', async () => {
    const { w, calls } = await openDialog(
      'people',
      online({ invite_member: () => null, shared_credential_status: () => ({ present: false }) }),
      admin,
    )
    await w.find('.former-toggle').trigger('click')
    await w.find('.reinvite-btn').trigger('click')
    expect(w.find('.invite-no-credential').exists()).toBe(true)
    expect((w.find('.invite-role').element as HTMLSelectElement).value).toBe('approver')
    await w.find('.invite-name').setValue('   ')
    expect(w.find('.invite-send').attributes('disabled')).toBeDefined()
    await w.find('.invite-name').setValue(' Cy Old ')
    await w.find('.invite-form').trigger('submit')
    await flushPromises()
    expect(calls.find(([n]) => n === 'invite_member')![1]).toEqual({
      repoPath: '/r',
      name: 'Cy Old',
      email: 'Cy.Old@Acme.example',
      role: 'approver',
      locale: 'en',
    })
    expect(calls.at(-1)![0]).toBe('list_members')
    expect(w.find('.invite-form').exists()).toBe(false)
    await w.find('.invite-open').trigger('click')
    expect((w.find('.invite-role').element as HTMLSelectElement).value).toBe('author')
  })

  it('a failed list_invites ends the load before list_members and keeps the lists', async () => {
    let fail = false
    const { w, names } = await openDialog(
      'people',
      online({ list_invites: () => (fail ? Promise.reject('backend_status_502') : [invite]), cancel_invite: () => null }),
      admin,
    )
    fail = true
    await w.find('.invite-cancel').trigger('click')
    await flushPromises()
    expect(names().slice(-2)).toEqual(['cancel_invite', 'list_invites'])
    expect(seen(w)).toMatchObject({ pending: ['Dee New: member'], invites: ['Gus Guest'] })
    expect(w.find('.people-error').text()).toBe('Something went wrong.')
    // Opening the panel clears the error.
    await offboardRow(w, 'Bo Berg')
    expect(w.find('.people-error').exists()).toBe(false)
  })
})
