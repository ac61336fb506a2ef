// The texts people read on the main road (opening, reading, writing, reviewing and starting a
// quality system, and the sync tab) speak of drafts, released versions, the company folder and its history, never in
// the words of the version-control tool underneath.
import { describe, expect, it } from 'vitest'
import en from './en.json'
import de from './de.json'
import fr from './fr.json'
import it_ from './it.json'
import es from './es.json'

const words: Record<string, RegExp> = {
  en: /\b(branch(es)?|repositor(y|ies)|commits?|git)\b/i,
  de: /(branch|zweig|repository|repositorys|commit|\bgit\b)/i,
  fr: /(branche|dépôt|commit|\bgit\b)/i,
  it: /(\bbranch|\bramo\b|repository|commit|\bgit\b)/i,
  es: /(\brama\b|repositorio|commit|\bgit\b)/i,
}
const catalogues: Record<string, Record<string, unknown>> = { en, de, fr, it: it_, es }
const sections = ['reader', 'tree', 'branch', 'newVersion', 'start', 'unsaved', 'identity', 'drafts', 'history', 'review', 'controls', 'settings.connection']

function texts(node: unknown, at: string, out: [string, string][]) {
  if (typeof node === 'string') out.push([at, node])
  else if (node && typeof node === 'object') for (const [k, v] of Object.entries(node)) texts(v, `${at}.${k}`, out)
}

describe('texts people read', () => {
  it.each(Object.keys(words))('use no version-control words (%s)', (lang) => {
    const found: [string, string][] = []
    for (const section of sections) {
      const node = section.split('.').reduce<unknown>((at, key) => (at as Record<string, unknown> | undefined)?.[key], catalogues[lang])
      texts(node, section, found)
    }
    expect(found.length).toBeGreaterThan(100)
    expect(found.filter(([, text]) => words[lang].test(text)).map(([key]) => key)).toEqual([])
  })
})
