// The message catalogues, the language list and the wordmark addresses: one module, loaded with
// the entry script before the root component is mounted. The catalogues arrive precompiled, so
// looking a text up never compiles anything at run time. English, every language's fallback,
// comes with the entry script; the other languages are loaded when first needed, so the first
// screen does not wait for texts it does not show.
import { createI18n, type I18n } from 'vue-i18n'
import { otherCatalogues, supportedLocales, type Locale } from './languages'
import en from './locales/en.json'
import wordmarkLight from './assets/pexa-wordmark.svg'
import wordmarkDark from './assets/pexa-wordmark-ondark.svg'

export { supportedLocales, supportedLocale, chooseLocale, type Locale } from './languages'

export const localeNames: Record<Locale, string> = {
  en: 'English',
  de: 'Deutsch',
  fr: 'Français',
  it: 'Italiano',
  es: 'Español',
}

export const wordmarks = { light: wordmarkLight, dark: wordmarkDark }

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- messages are nested records of any depth
type Messages = Record<string, any>
// eslint-disable-next-line @typescript-eslint/no-empty-object-type -- vue-i18n's own type for "no date or number formats"
export type Catalogue = I18n<Record<string, Messages>, {}, {}, string, false>

export function createCatalogue(messages: Record<string, Messages>): Catalogue {
  return createI18n<false>({
    legacy: false,
    locale: 'en',
    fallbackLocale: 'en',
    messages,
    // A missing text shows as English, then as its key; neither is worth a console line.
    missingWarn: false,
    fallbackWarn: false,
    warnHtmlMessage: false,
  }) as unknown as Catalogue
}

export const catalogue = createCatalogue({ en } as unknown as Record<string, Messages>)

const loaded = new Set<Locale>(['en'])
const loading = new Map<Locale, Promise<void>>()

// Resolves once the language's texts are in the catalogue; a failed load is tried again when the
// language is next needed.
export function loadLocale(code: Locale): Promise<void> {
  if (code === 'en') return Promise.resolve()
  let done = loading.get(code)
  if (!done) {
    done = otherCatalogues[code]().then((m) => {
      catalogue.global.setLocaleMessage(code, m.default as Messages)
      loaded.add(code)
    })
    // Forgotten, so that the next choice of the language tries again; the caller has the failure.
    done.catch(() => loading.delete(code))
    loading.set(code, done)
  }
  return done
}

// Readers that recognise text written in any language (the records) need every catalogue.
export function loadAllLocales(): Promise<void> {
  return Promise.all(supportedLocales.map(loadLocale)).then(() => undefined)
}

export function currentLocale(): Locale {
  return catalogue.global.locale.value as Locale
}

let wanted: Locale | null = null

// Switches at once when the texts are there, else as soon as they are; of quick successive
// choices the last one wins. Should the texts fail to load, the language is still chosen and
// its texts show in English.
export function applyLocale(code: Locale): Promise<void> {
  wanted = code
  if (loaded.has(code)) {
    catalogue.global.locale.value = code
    return Promise.resolve()
  }
  // Without its texts the language is still chosen: every text then falls back to English.
  return loadLocale(code)
    .catch(() => {})
    .then(() => {
      if (wanted === code) catalogue.global.locale.value = code
    })
}

// A text as the catalogue holds it: plain text, a compiled function, or a precompiled tree.
function isMessage(value: unknown): boolean {
  if (typeof value === 'string' || typeof value === 'function') return true
  return typeof value === 'object' && value !== null && ('b' in value || 'body' in value)
}

function hasOwn(obj: unknown, key: string): obj is Record<string, unknown> {
  return typeof obj === 'object' && obj !== null && Object.prototype.hasOwnProperty.call(obj, key)
}

// Whether a text is stored under `section`.`key` in the language or in English, by the
// catalogue's own properties only: a code such as "constructor" or "__proto__" finds nothing.
export function hasSectionText(i18n: Catalogue, section: string, key: string): boolean {
  const g = i18n.global
  for (const loc of [g.locale.value as string, 'en']) {
    const tree = g.getLocaleMessage(loc) as unknown
    if (!hasOwn(tree, section)) continue
    const group = tree[section]
    if (hasOwn(group, key)) {
      if (isMessage(group[key])) return true
    }
  }
  return false
}
