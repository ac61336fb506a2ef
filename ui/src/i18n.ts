// The message catalogues, the language list and the wordmark addresses: one module, loaded with
// the entry script before the root component is mounted. The catalogues arrive precompiled, so
// looking a text up never compiles anything at run time.
import { createI18n, type I18n } from 'vue-i18n'
import en from './locales/en.json'
import de from './locales/de.json'
import fr from './locales/fr.json'
import it from './locales/it.json'
import es from './locales/es.json'
import wordmarkLight from './assets/pexa-wordmark.svg'
import wordmarkDark from './assets/pexa-wordmark-ondark.svg'

export const supportedLocales = ['en', 'de', 'fr', 'it', 'es'] as const
export type Locale = (typeof supportedLocales)[number]

export const localeNames: Record<Locale, string> = {
  en: 'English',
  de: 'Deutsch',
  fr: 'Français',
  it: 'Italiano',
  es: 'Español',
}

export const wordmarks = { light: wordmarkLight, dark: wordmarkDark }

// Lower-cased and cut before the first "-"; an underscore is not a separator, so "de_CH" is no
// language of ours.
export function supportedLocale(tag: string | null | undefined): Locale | null {
  if (tag === null || tag === undefined || typeof tag !== 'string') return null
  const lowered = tag.toLowerCase()
  const dash = lowered.indexOf('-')
  const base = dash < 0 ? lowered : lowered.slice(0, dash)
  return (supportedLocales as readonly string[]).includes(base) ? (base as Locale) : null
}

// Stored choice first, then the system's language, then English.
export function chooseLocale(stored: unknown, system: string | null | undefined): Locale {
  return supportedLocale(typeof stored === 'string' ? stored : null) ?? supportedLocale(system) ?? 'en'
}

type Messages = Record<string, any>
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

export const catalogue = createCatalogue({ en, de, fr, it, es } as unknown as Record<string, Messages>)

export function currentLocale(): Locale {
  return catalogue.global.locale.value as Locale
}

export function applyLocale(code: Locale): void {
  catalogue.global.locale.value = code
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
