// The record texts straight from the locale files, for tests (the page reads the catalogue).
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { RECORD_LOCALES, type RecordTexts, type TextsByLocale } from './texts'

export function localeTexts(): TextsByLocale {
  const out: TextsByLocale = {}
  for (const l of RECORD_LOCALES) {
    const tree = JSON.parse(readFileSync(resolve(__dirname, '../../locales', `${l}.json`), 'utf8'))
    out[l] = { mr: tree.mr, aud: tree.aud, capa: tree.capa } as RecordTexts
  }
  return out
}
