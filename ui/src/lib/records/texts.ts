// The per-language texts the record writers and readers work with: the `mr`, `aud` and `capa`
// sections of each catalogue, as plain templates. The page builds them from the catalogue, the
// tests from the locale files; the logic here never looks a text up on its own.

export type Section = { [key: string]: string | Section }
export interface RecordTexts {
  mr: Section
  aud: Section
  capa: Section
}
// The catalogue languages in the order in which headings are tried.
export const RECORD_LOCALES = ['en', 'de', 'fr', 'it', 'es'] as const
export type Locale = (typeof RECORD_LOCALES)[number]
export type TextsByLocale = Partial<Record<Locale, RecordTexts>>

// Each `{name}` with a value is replaced; one without a value stays as written.
export function fill(template: string, values: Record<string, string | number | null | undefined> = {}): string {
  return template.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => {
    const v = values[name]
    return v === undefined || v === null ? whole : String(v)
  })
}

function at(tree: Section | undefined, path: string[]): string | undefined {
  let node: string | Section | undefined = tree
  for (const part of path) {
    if (node === undefined || typeof node === 'string') return undefined
    node = Object.prototype.hasOwnProperty.call(node, part) ? node[part] : undefined
  }
  return typeof node === 'string' ? node : undefined
}

// `key` is "mr.section.purpose" and the like. The language's text, else the English one, else the
// last part of the key.
export function text(texts: TextsByLocale, locale: Locale, key: string): string {
  const [section, ...path] = key.split('.')
  const s = section as keyof RecordTexts
  return at(texts[locale]?.[s], path) ?? at(texts.en?.[s], path) ?? path[path.length - 1]
}

// Only the language's own text, for recognising headings and labels.
export function ownText(texts: TextsByLocale, locale: Locale, key: string): string | undefined {
  const [section, ...path] = key.split('.')
  return at(texts[locale]?.[section as keyof RecordTexts], path)
}

export const PROMPT = '> ✎ '

export function prompt(hint: string): string {
  return PROMPT + hint
}

export function isPrompt(line: string): boolean {
  return line.trimStart().startsWith('> ✎')
}

export function lines(body: string): string[] {
  return body.split(/\r?\n/)
}

// Blocks joined by one empty line; the body ends with one line feed.
export function joinBlocks(blocks: string[]): string {
  return blocks.join('\n\n') + '\n'
}

// Collected lines of a section, trimmed as one text.
export function collected(linesOf: string[]): string {
  return linesOf.join('\n').trim()
}
