import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import RetireDialog from './RetireDialog.vue'
import IdentitySetup from './IdentitySetup.vue'
import { docOf, makeStores, withStores } from '../shared/storesFixture'

// The stores with POL-001 in view at `version`, the retirement and closing recorded, not run.
function retiring(version: string | null) {
  const stores = makeStores()
  stores.document.doc.value = docOf({ doc_id: 'POL-001', title: 'Quality policy', version })
  return { stores, retire: vi.spyOn(stores.review, 'retireShownDocument').mockResolvedValue(), close: vi.spyOn(stores.dialogs, 'close') }
}

describe('retire dialog', () => {
  it.each([
    ['1.3', 'POL-001 · Quality policy · v1.3 in force', 'The retirement is recorded as the next major version, v2.0.'],
    ['abc', 'POL-001 · Quality policy · vabc in force', 'The retirement is recorded as the next major version, v2.0.'],
    ['0.4', 'POL-001 · Quality policy · v0.4 in force', 'The retirement is recorded as the next major version, v1.0.'],
    [null, 'POL-001 · Quality policy', 'The retirement is recorded as the next major version, v2.0.'],
  ])('names v%s as in force and the version the retirement is recorded as', (version, doc, recorded) => {
    const w = mount(RetireDialog, { global: withStores(retiring(version).stores) })
    expect(w.find('.retire-doc').text()).toBe(doc)
    expect(w.find('.retire-version').text()).toBe(recorded)
    w.unmount()
  })

  it('needs a reason that is more than blanks and sends it trimmed', async () => {
    const { stores, retire, close } = retiring('1.0')
    const w = mount(RetireDialog, { global: withStores(stores), attachTo: document.body })
    const confirm = w.find('.retire-confirm')
    await w.find('.retire-reason').setValue('   ')
    expect(confirm.attributes('disabled')).toBeDefined()
    await w.find('.retire-reason').setValue('  Replaced by PRO-007  ')
    await confirm.trigger('click')
    expect(retire.mock.calls).toEqual([['Replaced by PRO-007']])
    await w.find('.retire-dialog').trigger('keydown', { key: 'Escape' })
    expect(close.mock.calls).toEqual([['retire']])
    w.unmount()
  })
})

describe('identity set-up', () => {
  it.each([
    [true, 'You are the first person in this QMS, so you become its admin.'],
    [false, 'New people start as readers; an admin gives you a role in Settings → People.'],
  ])('first signer %s reads its note, and sends the trimmed name on Enter only when there is one', async (first, note) => {
    // The first signer is one in a repository that lists nobody yet.
    const stores = makeStores({ signers: first ? [] : [{ name: 'Bo Berg', role: 'admin', public_key: 'ssh-ed25519 bo' }] })
    const setup = vi.spyOn(stores.people, 'completeIdentitySetup').mockResolvedValue()
    const w = mount(IdentitySetup, { global: withStores(stores), attachTo: document.body })
    expect(w.find('.identity-note').text()).toBe(note)
    const name = w.find('.identity-name')
    await name.setValue('  ')
    await name.trigger('keydown', { key: 'Enter' })
    expect(w.find('.identity-submit').attributes('disabled')).toBeDefined()
    await name.setValue('  Ada Lovelace ')
    await name.trigger('keydown', { key: 'Enter' })
    expect(setup.mock.calls).toEqual([['Ada Lovelace']])
    w.unmount()
  })
})
