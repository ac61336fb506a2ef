import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { baseCompile } from '@intlify/message-compiler'
import { ERROR_CODES, GENERAL_TEXT_CODES } from '../lib/generated/errorCodes'

const LANGS = ['en', 'de', 'fr', 'it', 'es'] as const
type Tree = Record<string, unknown>
const trees = Object.fromEntries(LANGS.map((l) => [l, JSON.parse(readFileSync(resolve(__dirname, `${l}.json`), 'utf8')) as Tree])) as Record<
  (typeof LANGS)[number],
  Tree
>

function flatten(tree: Tree, prefix = '', depth = 0): [string, string][] {
  const out: [string, string][] = []
  for (const [k, v] of Object.entries(tree)) {
    if (typeof v === 'string') out.push([prefix + k, v])
    else if (v && typeof v === 'object' && depth < 2) out.push(...flatten(v as Tree, `${prefix}${k}.`, depth + 1))
    else throw new Error(`unexpected value at ${prefix}${k}`)
  }
  return out
}

const flat = Object.fromEntries(LANGS.map((l) => [l, flatten(trees[l])])) as Record<string, [string, string][]>
const en = new Map(flat.en)

// Literal text such as {'@'} is not a placeholder.
function placeholders(text: string): string[] {
  return [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort()
}
const forms = (text: string) => text.split(' | ').length

describe('message catalogues', () => {
  it('hold the same keys in the same order in every language', () => {
    for (const l of LANGS) expect(flat[l].map(([k]) => k)).toEqual(flat.en.map(([k]) => k))
  })

  it('use the same placeholders and plural forms as English', () => {
    for (const l of LANGS)
      for (const [key, text] of flat[l]) {
        expect(placeholders(text), `${l} ${key}`).toEqual(placeholders(en.get(key)!))
        expect(forms(text), `${l} ${key}`).toBe(forms(en.get(key)!))
      }
  })

  it('have no empty text and no blank at either end', () => {
    for (const l of LANGS)
      for (const [key, text] of flat[l]) {
        expect(text.length, `${l} ${key}`).toBeGreaterThan(0)
        expect(text, `${l} ${key}`).toBe(text.trim())
        for (const form of text.split(' | ')) expect(form, `${l} ${key}`).toBe(form.trim())
      }
  })

  it('compile without error, so nothing needs compiling in the page', () => {
    for (const l of LANGS)
      for (const [key, text] of flat[l]) {
        const errors: string[] = []
        baseCompile(text, { onError: (e) => errors.push(e.message), jit: true })
        expect(errors, `${l} ${key}: ${text}`).toEqual([])
      }
  })

  it('keep "@", "$" and "|" out of plain text', () => {
    for (const l of LANGS)
      for (const [key, text] of flat[l]) {
        const plain = text
          .split(' | ')
          .join('')
          .replace(/\{'[^']*'\}/g, '')
        expect(/[@$|]/.test(plain), `${l} ${key}`).toBe(false)
      }
  })

  it('carry a text for every error code of the system', () => {
    const codes = Object.keys(trees.en.errors as Tree)
    expect(codes).toHaveLength(98)
    for (const code of [
      'unknown',
      'key_storage_failed',
      'provider_denied',
      'cannot_edit',
      'not_available',
      'repository_busy',
      'foreign_lock',
      'git_folder_elsewhere',
      'settings_write_failed',
    ])
      expect(codes).toContain(code)
    expect(codes).not.toContain('closure_without_effectiveness')
    expect((trees.en.errors as Tree).key_storage_failed).toContain('system keyring')
  })

  it('give each code of the table of codes its own text, except those shown with the general text', () => {
    for (const l of LANGS) {
      const errors = trees[l].errors as Tree
      for (const code of ERROR_CODES) expect(code in errors, `${l} errors.${code}`).toBe(!GENERAL_TEXT_CODES.includes(code))
    }
  })
})
