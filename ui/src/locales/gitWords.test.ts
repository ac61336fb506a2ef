// The texts people read speak of drafts, released versions, the company folder and its history,
// never in the words of the version-control tool underneath: most people who keep a quality
// system have never used it.
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'

const words: Record<string, RegExp> = {
  en: /\b(branch(es)?|repositor(y|ies)|commit(s|ted)?|git)\b/i,
  de: /(branch|zweig|repositor|commit|\bgit\b)/i,
  fr: /(\bbranches?\b|dépôt|commit|\bgit\b)/i,
  it: /(\bbranch|\bram[oi]\b|repositor|commit|\bgit\b)/i,
  es: /(\bramas?\b|repositorio|commit|\bgit\b)/i,
}
// The catalogue files as written, not as the build compiles them.
const catalogue = (lang: string) => JSON.parse(readFileSync(resolve(__dirname, `${lang}.json`), 'utf8')) as unknown

// Where the words are the point, or are someone else's to change:
// the export annex tells an auditor how to check a release with git itself, commands included.
const exempt = [/^export\./]

function texts(node: unknown, at: string, out: [string, string][]) {
  if (typeof node === 'string') out.push([at, node])
  else if (node && typeof node === 'object') for (const [k, v] of Object.entries(node)) texts(v, at ? `${at}.${k}` : k, out)
}

describe('texts people read', () => {
  it.each(Object.keys(words))('use no version-control words (%s)', (lang) => {
    const found: [string, string][] = []
    texts(catalogue(lang), '', found)
    expect(found.length).toBeGreaterThan(800)
    const offending = found.filter(([key, text]) => !exempt.some((e) => e.test(key)) && words[lang].test(text))
    expect(offending).toEqual([])
  })
})
