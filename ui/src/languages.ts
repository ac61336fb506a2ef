// Which language the interface speaks, and where each language's texts come from. Plain functions
// with no framework behind them: the start-up script uses them before the rest of the interface
// has loaded.

export const supportedLocales = ['en', 'de', 'fr', 'it', 'es'] as const
export type Locale = (typeof supportedLocales)[number]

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

// English comes with the entry script; the other languages are chunks of their own.
export const otherCatalogues: Record<Exclude<Locale, 'en'>, () => Promise<{ default: unknown }>> = {
  de: () => import('./locales/de.json'),
  fr: () => import('./locales/fr.json'),
  it: () => import('./locales/it.json'),
  es: () => import('./locales/es.json'),
}
