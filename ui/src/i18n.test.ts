import { describe, expect, it } from 'vitest'
import { catalogue, chooseLocale, createCatalogue, hasSectionText, supportedLocale } from './i18n'

describe('language choice', () => {
  it.each([
    ['fr', 'de-CH', 'fr'],
    [null, 'de-CH', 'de'],
    ['xx', 'de-CH', 'de'],
    [null, 'pt-BR', 'en'],
    [null, 'zh', 'en'],
    [null, 'de-AT', 'de'],
    ['DE', 'en-US', 'de'],
    ['Fr-ca', 'en-US', 'fr'],
    ['de_CH', 'it-IT', 'it'],
    [null, null, 'en'],
    [42, 'es-MX', 'es'],
  ])('stored %s, system %s gives %s', (stored, system, expected) => {
    expect(chooseLocale(stored, system)).toBe(expected)
  })

  it('recognises only the dash as separator', () => {
    expect(supportedLocale('de_CH')).toBeNull()
    expect(supportedLocale('ES-419')).toBe('es')
    expect(supportedLocale(undefined)).toBeNull()
  })
})

describe('lookup rules', () => {
  const cat = createCatalogue({
    en: {
      only: 'English only',
      both: 'both in English',
      greet: 'Hello {name}',
      progress: '{done} of {total} imported',
      docs: '{n} document | {n} documents',
      cases: 'No open cases | One open case | {count} open cases',
      raw: 'value {value}',
    },
    de: { both: 'beide auf Deutsch', greet: 'Hallo {name}', docs: '{n} Dokument | {n} Dokumente' },
  })
  const t = cat.global.t as (...a: unknown[]) => string
  cat.global.locale.value = 'de'

  it('falls back to English, then to the key', () => {
    expect(t('both')).toBe('beide auf Deutsch')
    expect(t('only')).toBe('English only')
    expect(t('nowhere.at.all')).toBe('nowhere.at.all')
  })

  it('fills named values; an absent one shows as nothing', () => {
    expect(t('greet', { name: 'Ada' })).toBe('Hallo Ada')
    expect(t('progress', { done: 3 })).toBe('3 of  imported')
    expect(t('raw', { value: ['a', 'b'] })).toBe('value [\n  "a",\n  "b"\n]')
  })

  it.each([
    [0, '0 Dokumente'],
    [1, '1 Dokument'],
    [2, '2 Dokumente'],
    [-1, '-1 Dokument'],
  ])('two forms with count %i', (n, text) => {
    expect(t('docs', n)).toBe(text)
    expect(t('docs', { n })).toBe(text)
  })

  it.each([
    [0, 'No open cases'],
    [1, 'One open case'],
    [2, '2 open cases'],
    [7, '7 open cases'],
  ])('three forms with count %i', (n, text) => {
    expect(t('cases', { count: n })).toBe(text)
  })

  it('existence test covers the language and English, by own keys only', () => {
    expect(hasSectionText(catalogue, 'errors', 'read_failed')).toBe(true)
    for (const key of ['constructor', '__proto__', 'toString', 'hasOwnProperty', 'nope', ''])
      expect(hasSectionText(catalogue, 'errors', key)).toBe(false)
  })
})
