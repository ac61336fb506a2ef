// The choice between two versions of a draft shows what each side changed before either is kept.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { backend, calls, reject } from '../../lib/stores/testHarness'
import { catalogue } from '../../i18n'
import KeepChoice from './KeepChoice.vue'
import type { RefusedDraft } from '../../lib/types/review'

const refusal: RefusedDraft = { doc_id: 'PRO-001', title: 'Calibration', remote_title: 'Calibration', kind: 'diverged', changed_by: 'Bernd Brandt' }

afterEach(() => {
  catalogue.global.locale.value = 'en'
})

async function choice(locale: 'en' | 'de', versions: unknown) {
  catalogue.global.locale.value = locale
  backend({ compare_draft_sides: versions as never })
  const w = mount(KeepChoice, { props: { refusal, busy: false, repoPath: '/repo' }, global: { plugins: [catalogue] } })
  await flushPromises()
  return w
}

describe('keeping one of two versions', () => {
  const versions = {
    mine: [
      { kind: 'context', text: 'Calibrate yearly.' },
      { kind: 'add', text: 'His sentence.' },
    ],
    theirs: [
      { kind: 'del', text: 'Calibrate yearly.' },
      { kind: 'add', text: 'Her sentence.' },
    ],
  }

  it.each([
    ['en', 'What you changed', 'What Bernd Brandt changed', 'Keep theirs'],
    ['de', 'Was Sie geändert haben', 'Was Bernd Brandt geändert hat', 'Andere Fassung behalten'],
  ] as const)('in %s shows each side’s changes before anything is kept', async (locale, mine, theirs, keepTheirs) => {
    const w = await choice(locale, versions)
    expect(calls).toEqual([['compare_draft_sides', { repoPath: '/repo', docId: 'PRO-001' }]])
    expect(w.find('.keep-mine-side h4').text()).toBe(mine)
    expect(w.find('.keep-theirs-side h4').text()).toBe(theirs)
    expect(w.find('.keep-mine-side .keep-lines').text()).toBe('+ His sentence.')
    expect(w.find('.keep-theirs-side .keep-lines').text()).toBe('− Calibrate yearly.\n+ Her sentence.')
    expect(w.find('.keep-theirs').text()).toBe(keepTheirs)
    // Asking and confirming still keep one side; the comparison stays in view while asked.
    await w.find('.keep-theirs').trigger('click')
    expect(w.find('.keep-versions').exists()).toBe(true)
    await w.find('.keep-yes').trigger('click')
    expect(w.emitted('keepTheirs')).toEqual([['PRO-001']])
    w.unmount()
  })

  it('says so when a side changed nothing, or when the versions do not read', async () => {
    const w = await choice('en', { mine: [], theirs: versions.theirs })
    expect(w.find('.keep-mine-side').text()).toContain('No changes to the text.')
    w.unmount()
    const failed = await choice('de', reject('git_failed'))
    expect(failed.find('.keep-versions').exists()).toBe(false)
    expect(failed.text()).toContain('Die beiden Fassungen konnten nicht gelesen werden')
    failed.unmount()
  })
})
