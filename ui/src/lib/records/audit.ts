// The internal-audit record: its plan, six sections and the findings line format.
import { SEP, matchDated, matchHeading } from './managementReview'
import { collected, fill, isPrompt, joinBlocks, lines, prompt, text, type Locale, type TextsByLocale } from './texts'
import type { RecordFacts } from '../types/repository'

export const AUD_ROW_KEYS = ['checked', 'strengths', 'findings', 'followUp', 'reportedTo', 'retention'] as const
export type AudRowKey = (typeof AUD_ROW_KEYS)[number]

export interface AudRow {
  key: AudRowKey
  heading: string
  hint: string
  manual: string
}

export interface Audit {
  locale: Locale
  title: string
  date: string
  plan: string[]
  rows: AudRow[]
}

export function audRow(texts: TextsByLocale, locale: Locale, key: AudRowKey, manual = ''): AudRow {
  return { key, heading: text(texts, locale, `aud.section.${key}`), hint: text(texts, locale, `aud.hint.${key}`), manual }
}

export function planLines(
  texts: TextsByLocale,
  locale: Locale,
  plan: { process?: string | null; auditor?: string | null; impartial?: boolean },
): string[] {
  const out: string[] = []
  const process = plan.process?.trim() ?? ''
  const auditor = plan.auditor?.trim() ?? ''
  if (process !== '') out.push(fill(text(texts, locale, 'aud.plan.process'), { name: process }))
  if (auditor !== '') out.push(fill(text(texts, locale, 'aud.plan.auditor'), { name: auditor }))
  if (plan.impartial) out.push(text(texts, locale, 'aud.plan.impartial'))
  return out
}

export function writeAudit(texts: TextsByLocale, a: Audit): string {
  const blocks = [`# ${a.title}`, `## ${text(texts, a.locale, 'aud.section.audit')}${SEP}${a.date}`]
  if (a.plan.length) blocks.push(a.plan.map((l) => `- ${l}`).join('\n'))
  for (const row of a.rows) blocks.push(`## ${row.heading}`, row.manual.trim() || prompt(row.hint))
  return joinBlocks(blocks)
}

type Place = { kind: 'top' } | { kind: 'plan' } | { kind: 'row'; row: AudRow; lines: string[] }

// Null when the body is no audit record or when reading it would drop written text.
export function readAudit(texts: TextsByLocale, body: string): Audit | null {
  let locale: Locale | null = null
  let title: string | null = null
  let date: string | null = null
  const plan: string[] = []
  let planDone = false
  const rows = new Map<AudRowKey, AudRow>()
  let place: Place = { kind: 'top' }
  const endRow = () => {
    if (place.kind === 'row') place.row.manual = collected(place.lines)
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
      const dated = matchDated(texts, rest, 'aud.section.audit')
      if (dated) {
        if (date !== null) return null
        locale ??= dated.locale
        date = dated.date
        place = { kind: 'plan' }
        continue
      }
      const hit = matchHeading(texts, rest, AUD_ROW_KEYS, 'aud.section.')
      if (!hit || rows.has(hit.key)) return null
      locale ??= hit.locale
      const row = audRow(texts, hit.locale, hit.key)
      rows.set(hit.key, row)
      place = { kind: 'row', row, lines: [] }
      continue
    }
    if (isPrompt(line)) continue
    if (place.kind === 'row') {
      place.lines.push(line)
      continue
    }
    if (line.trim() === '') {
      if (place.kind === 'plan' && plan.length) planDone = true
      continue
    }
    // Only the plan lines have a place in the model; other text here would be lost.
    if (place.kind === 'top' || !line.startsWith('- ') || planDone) return null
    plan.push(line.slice(2))
  }
  endRow()
  if (locale === null || date === null || date === '' || rows.size === 0) return null
  const found = locale
  return {
    locale: found,
    title: title ?? '',
    date,
    plan,
    rows: AUD_ROW_KEYS.map((key) => rows.get(key) ?? audRow(texts, found, key)),
  }
}

export const SEVERITIES = ['observation', 'minor', 'major'] as const
export type Severity = (typeof SEVERITIES)[number]
export interface Finding {
  severity: Severity
  text: string
}

const FINDING = /^- \*\*(.+?)\*\* \u2014 (.+)$/

export function writeFindings(texts: TextsByLocale, locale: Locale, findings: Finding[]): string {
  return findings
    .map((f) => ({ ...f, text: f.text.replace(/[\r\n\t]/g, ' ').trim() }))
    .filter((f) => f.text !== '')
    .map((f) => `- **${text(texts, locale, `aud.severity.${f.severity}`)}**${SEP}${f.text}`)
    .join('\n')
}

// Null when a line is not a finding with a severity label of some language.
export function readFindings(texts: TextsByLocale, body: string): Finding[] | null {
  const out: Finding[] = []
  for (const line of lines(body)) {
    if (line.trim() === '') continue
    const m = FINDING.exec(line.trimEnd())
    if (!m || m[2].trim() === '') return null
    const hit = matchHeading(texts, m[1], SEVERITIES, 'aud.severity.')
    if (!hit) return null
    out.push({ severity: hit.key, text: m[2].trim() })
  }
  return out
}

export function auditFacts(relatesTo: string[] | undefined | null, fields: { process: string; date: string; auditor: string }): RecordFacts {
  const orNull = (s: string) => (s.trim() === '' ? null : s.trim())
  return {
    relates_to: [...(relatesTo ?? [])],
    audit_scope: orNull(fields.process),
    audit_date: orNull(fields.date),
    auditor: orNull(fields.auditor),
    due: null,
    effectiveness_on: null,
    closed_on: null,
  }
}

export function auditTitle(texts: TextsByLocale, locale: Locale, process: string, date: string): string {
  return fill(text(texts, locale, 'aud.recordTitle'), { process: process.trim(), year: date.slice(0, 4) })
}
