// The record texts of every language, read from the message catalogue. The catalogue holds
// compiled messages, not their source, so each text is rendered with every placeholder filled
// by its own name in braces, which gives the template back as written.
import { catalogue, loadAllLocales, type Catalogue } from '../../i18n'
import { RECORD_LOCALES, type RecordTexts, type Section, type TextsByLocale } from './texts'

// Every placeholder name the record texts use.
const NAMES = ['name', 'id', 'version', 'date', 'percent', 'covered', 'applicable', 'n', 'clauses', 'refs', 'ref', 'process', 'year', 'company']
const asWritten = Object.fromEntries(NAMES.map((n) => [n, `{${n}}`]))

function walk(i18n: Catalogue, locale: string, tree: unknown, path: string): Section {
  const out: Section = {}
  if (typeof tree !== 'object' || tree === null) return out
  for (const [key, value] of Object.entries(tree as Record<string, unknown>)) {
    const full = `${path}.${key}`
    const isGroup = typeof value === 'object' && value !== null && !('b' in value) && !('body' in value) && !('type' in value)
    out[key] = isGroup ? walk(i18n, locale, value, full) : i18n.global.t(full, asWritten, { locale })
  }
  return out
}

// Every language's catalogue must be loaded first (`loadAllLocales`, or `loadedRecordTexts`).
export function recordTexts(i18n: Catalogue = catalogue): TextsByLocale {
  const texts: TextsByLocale = {}
  for (const locale of RECORD_LOCALES) {
    const tree = i18n.global.getLocaleMessage(locale) as Record<string, unknown>
    texts[locale] = {
      mr: walk(i18n, locale, tree.mr, 'mr'),
      aud: walk(i18n, locale, tree.aud, 'aud'),
      capa: walk(i18n, locale, tree.capa, 'capa'),
    } satisfies RecordTexts
  }
  return texts
}

export async function loadedRecordTexts(): Promise<TextsByLocale> {
  await loadAllLocales()
  return recordTexts()
}
