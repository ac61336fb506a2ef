import { describe, expect, it, vi } from 'vitest'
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

// A fresh module: only English is there, as at the start of the page.
async function freshCatalogues() {
  vi.resetModules()
  const i18n = await import('./i18n')
  const records = await import('./lib/records/catalogueTexts')
  return { ...i18n, ...records }
}

describe('languages loaded when needed', () => {
  it('switches once the texts are there, and at once when they already are', async () => {
    const { applyLocale, catalogue: fresh, currentLocale } = await freshCatalogues()
    const t = fresh.global.t as (key: string) => string
    expect(fresh.global.availableLocales).toEqual(['en'])
    const pending = applyLocale('de')
    expect(currentLocale()).toBe('en')
    await pending
    expect(currentLocale()).toBe('de')
    expect(t('history.close')).toBe('Schließen')
    void applyLocale('en')
    expect(currentLocale()).toBe('en')
    void applyLocale('de')
    expect(currentLocale()).toBe('de')
  })

  it('keeps the last of quick successive choices', async () => {
    const { applyLocale, currentLocale } = await freshCatalogues()
    const fr = applyLocale('fr')
    const it = applyLocale('it')
    await applyLocale('en')
    await Promise.all([fr, it])
    expect(currentLocale()).toBe('en')
  })

  it('gives the record readers every language', async () => {
    const { loadedRecordTexts } = await freshCatalogues()
    const texts = await loadedRecordTexts()
    expect(Object.keys(texts)).toEqual(['en', 'de', 'fr', 'it', 'es'])
    for (const lang of ['de', 'fr', 'it', 'es'] as const) expect(texts[lang]?.mr.section).not.toEqual(texts.en?.mr.section)
  })
})
