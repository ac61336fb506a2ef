import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { catalogue } from '../../i18n'
import RetireDialog from './RetireDialog.vue'
import IdentitySetup from './IdentitySetup.vue'

describe('retire dialog', () => {
  it.each([
    ['1.3', 'POL-001 · Quality policy · v2.0'],
    ['abc', 'POL-001 · Quality policy · v2.0'],
    ['0.4', 'POL-001 · Quality policy · v1.0'],
    [null, 'POL-001 · Quality policy · v2.0'],
  ])('previews the retirement of v%s', (version, want) => {
    const w = mount(RetireDialog, { global: { plugins: [catalogue] }, props: { docId: 'POL-001', title: 'Quality policy', currentVersion: version } })
    expect(w.find('.retire-doc').text()).toBe(want)
    w.unmount()
  })

  it('needs a reason that is more than blanks and sends it trimmed', async () => {
    const w = mount(RetireDialog, {
      global: { plugins: [catalogue] },
      props: { docId: 'POL-001', title: 'Quality policy', currentVersion: '1.0' },
      attachTo: document.body,
    })
    const confirm = w.find('.retire-confirm')
    await w.find('.retire-reason').setValue('   ')
    expect(confirm.attributes('disabled')).toBeDefined()
    await w.find('.retire-reason').setValue('  Replaced by PRO-007  ')
    await confirm.trigger('click')
    expect(w.emitted('retire')).toEqual([['Replaced by PRO-007']])
    await w.find('.retire-dialog').trigger('keydown', { key: 'Escape' })
    expect(w.emitted('cancel')).toHaveLength(1)
    w.unmount()
  })
})

describe('identity set-up', () => {
  it.each([
    [true, 'You are the first person in this QMS, so you become its admin.'],
    [false, 'New people start as readers; an admin gives you a role in Settings → People.'],
  ])('first signer %s reads its note, and sends the trimmed name on Enter only when there is one', async (first, note) => {
    const w = mount(IdentitySetup, { global: { plugins: [catalogue] }, props: { firstSigner: first }, attachTo: document.body })
    expect(w.find('.identity-note').text()).toBe(note)
    const name = w.find('.identity-name')
    await name.setValue('  ')
    await name.trigger('keydown', { key: 'Enter' })
    expect(w.find('.identity-submit').attributes('disabled')).toBeDefined()
    await name.setValue('  Ada Lovelace ')
    await name.trigger('keydown', { key: 'Enter' })
    expect(w.emitted('setup')).toEqual([['Ada Lovelace']])
    w.unmount()
  })
})
