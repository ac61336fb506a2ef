import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { catalogue } from '../../i18n'
import DateField from './DateField.vue'

afterEach(() => {
  catalogue.global.locale.value = 'en'
})

// The field as a form holds it: the kept ISO date and whether the text is no date.
function field(locale: 'en' | 'de', kept: string) {
  catalogue.global.locale.value = locale
  const w = mount(DateField, { props: { modelValue: kept }, global: { plugins: [catalogue] } })
  const emitted = () => (w.emitted('update:modelValue') ?? []).map((e) => e[0])
  const invalid = () => (w.emitted('update:invalid') ?? []).map((e) => e[0]).at(-1) ?? false
  return { w, input: w.find('input'), emitted, invalid }
}

describe('the date field', () => {
  it.each([
    // Each language takes its own order, and says so when the text is no date.
    ['de', '27.12.2026', '2026-12-27', null],
    ['de', '1.2.2027', '2027-02-01', null],
    ['de', '2026-12-27', '2026-12-27', null],
    ['de', '12/27/0115', null, 'Kein gültiges Datum: bitte als TT.MM.JJJJ eingeben.'],
    ['de', '31.02.2026', null, 'Kein gültiges Datum: bitte als TT.MM.JJJJ eingeben.'],
    ['en', '2026-12-27', '2026-12-27', null],
    ['en', '12/27/0115', null, 'Not a date: write it as YYYY-MM-DD.'],
  ] as const)('in %s reads "%s" as %s', async (locale, typed, iso, message) => {
    const { w, input, emitted, invalid } = field(locale, '2026-06-30')
    expect((input.element as HTMLInputElement).value).toBe(locale === 'de' ? '30.06.2026' : '2026-06-30')
    await input.setValue(typed)
    if (iso) {
      expect(emitted()).toEqual([iso])
      expect(w.find('[role="alert"]').exists()).toBe(false)
    } else {
      // The date kept stays: a slip is said, never saved as no date.
      expect(emitted()).toEqual([])
      expect(w.find('[role="alert"]').text()).toBe(message)
      expect(input.attributes('aria-invalid')).toBe('true')
    }
    expect(invalid()).toBe(iso === null)
    w.unmount()
  })

  it('clears the date only when the text is cleared', async () => {
    const { w, input, emitted, invalid } = field('de', '2026-06-30')
    await input.setValue('  ')
    expect(emitted()).toEqual([''])
    expect(invalid()).toBe(false)
    w.unmount()
  })
})
