// The management-review record: a fixed Markdown layout read into a model and written back whole.
import { RECORD_LOCALES, collected, isPrompt, joinBlocks, lines, ownText, prompt, text, type Locale, type TextsByLocale } from './texts'

export const MR_ROW_KEYS = [
  'participants',
  'previous',
  'changes',
  'status',
  'satisfaction',
  'objectives',
  'audits',
  'nonconformities',
  'providers',
  'resources',
  'risks',
  'improvements',
] as const
export type MrRowKey = (typeof MR_ROW_KEYS)[number]

export interface MrRow {
  key: MrRowKey
  heading: string
  hint: string
  auto: string[]
  manual: string
}

export interface ManagementReview {
  locale: Locale
  title: string
  purpose: string
  date: string
  rows: MrRow[]
  decisions: string
  retention: string
}

export const SEP = ' — '

export function mrRow(texts: TextsByLocale, locale: Locale, key: MrRowKey, auto: string[] = [], manual = ''): MrRow {
  return {
    key,
    heading: text(texts, locale, `mr.section.${key}`),
    hint: text(texts, locale, `mr.hint.${key}`),
    auto,
    manual,
  }
}

export function writeManagementReview(texts: TextsByLocale, m: ManagementReview): string {
  const t = (key: string) => text(texts, m.locale, key)
  const blocks = [`# ${m.title}`, `## ${t('mr.section.purpose')}`]
  if (m.purpose.trim() !== '') blocks.push(m.purpose.trim())
  blocks.push(`## ${t('mr.section.review')}${SEP}${m.date}`)
  for (const row of m.rows) {
    blocks.push(`### ${row.heading}`)
    if (row.auto.length) blocks.push(row.auto.map((l) => `- ${l}`).join('\n'))
    blocks.push(row.manual.trim() || prompt(row.hint))
  }
  blocks.push(`## ${t('mr.section.decisions')}`, m.decisions.trim() || prompt(t('mr.hint.decisions')))
  blocks.push(`## ${t('mr.section.retention')}`, m.retention.trim() || prompt(t('mr.hint.retention')))
  return joinBlocks(blocks)
}

// The first language, then the first key, whose heading the text is.
export function matchHeading<K extends string>(
  texts: TextsByLocale,
  rest: string,
  keys: readonly K[],
  prefix: string,
): { locale: Locale; key: K } | null {
  for (const locale of RECORD_LOCALES) for (const key of keys) if (ownText(texts, locale, `${prefix}${key}`) === rest) return { locale, key }
  return null
}

// A heading followed by " — " and a value (the review date, the audit date).
export function matchDated(texts: TextsByLocale, rest: string, key: string): { locale: Locale; date: string } | null {
  for (const locale of RECORD_LOCALES) {
    const heading = ownText(texts, locale, key)
    if (heading !== undefined && rest.startsWith(heading + SEP)) return { locale, date: rest.slice(heading.length + SEP.length).trim() }
  }
  return null
}

type Place = { kind: 'top' } | { kind: 'section'; key: 'purpose' | 'decisions' | 'retention' } | { kind: 'review' } | { kind: 'row'; row: MrRow }

// Null when the body does not read as a review, or when reading it would drop written text: the
// first rewrite would then delete what someone wrote in the plain editor.
export function readManagementReview(texts: TextsByLocale, body: string): ManagementReview | null {
  let locale: Locale | null = null
  let title: string | null = null
  let date: string | null = null
  const sections = { purpose: [] as string[], decisions: [] as string[], retention: [] as string[] }
  const seen = new Set<string>()
  const rows = new Map<MrRowKey, MrRow>()
  let rowLines: string[] = []
  let rowText = false
  let place: Place = { kind: 'top' }

  const endRow = () => {
    if (place.kind === 'row') place.row.manual = collected(rowLines)
  }
  const once = (name: string) => {
    if (seen.has(name)) return false
    seen.add(name)
    return true
  }

  for (const line of lines(body)) {
    if (line.startsWith('# ')) {
      if (title !== null || place.kind !== 'top') return null
      title = line.slice(2).trim()
      continue
    }
    if (line.startsWith('## ')) {
      endRow()
      const rest = line.slice(3).trim()
      const dated = matchDated(texts, rest, 'mr.section.review')
      if (dated) {
        if (!once('review')) return null
        locale ??= dated.locale
        date = dated.date
        place = { kind: 'review' }
        continue
      }
      const hit = matchHeading(texts, rest, ['purpose', 'decisions', 'retention'] as const, 'mr.section.')
      if (!hit || !once(hit.key)) return null
      locale ??= hit.locale
      place = { kind: 'section', key: hit.key }
      continue
    }
    if (line.startsWith('### ')) {
      if (place.kind !== 'review' && place.kind !== 'row') return null
      endRow()
      const hit = matchHeading(texts, line.slice(4).trim(), MR_ROW_KEYS, 'mr.section.')
      if (!hit || rows.has(hit.key)) return null
      locale ??= hit.locale
      const row = mrRow(texts, hit.locale, hit.key)
      rows.set(hit.key, row)
      place = { kind: 'row', row }
      rowLines = []
      rowText = false
      continue
    }
    if (isPrompt(line)) continue
    switch (place.kind) {
      case 'top':
      case 'review':
        if (line.trim() !== '') return null
        break
      case 'section':
        sections[place.key].push(line)
        break
      case 'row':
        if (!rowText && line.startsWith('- ')) place.row.auto.push(line.slice(2))
        else if (rowText || line.trim() !== '') {
          rowText = true
          rowLines.push(line)
        }
        break
    }
  }
  endRow()
  if (locale === null || date === null || date === '' || rows.size === 0) return null
  const found = locale
  return {
    locale: found,
    title: title ?? '',
    purpose: collected(sections.purpose),
    date,
    rows: MR_ROW_KEYS.map((key) => rows.get(key) ?? mrRow(texts, found, key)),
    decisions: collected(sections.decisions),
    retention: collected(sections.retention),
  }
}

export interface Participants {
  names: string[]
  notes: string
}

export function writeParticipants(p: Participants): string {
  const names = p.names.join(', ')
  const notes = p.notes.trim()
  return [names, notes].filter((s) => s !== '').join('\n\n')
}

// The names come first, then the notes after the first run of empty lines; a list that names
// anyone who is not a current signer is taken as notes.
export function readParticipants(textOf: string, signerNames: string[]): Participants {
  const whole = textOf.trim()
  const m = /\n{2,}/.exec(whole.replace(/\r\n/g, '\n'))
  const flat = whole.replace(/\r\n/g, '\n')
  const head = m ? flat.slice(0, m.index) : flat
  const rest = m ? flat.slice(m.index + m[0].length) : ''
  const names = head.split(',').map((n) => n.trim())
  if (head.trim() !== '' && names.every((n) => signerNames.includes(n))) return { names, notes: rest.trim() }
  return { names: [], notes: whole }
}

export function toggleName(names: string[], name: string): string[] {
  return names.includes(name) ? names.filter((n) => n !== name) : [...names, name]
}

export function mrOpenPoints(m: ManagementReview): number {
  return m.rows.filter((r) => r.manual.trim() === '').length + (m.decisions.trim() === '' ? 1 : 0) + (m.retention.trim() === '' ? 1 : 0)
}
