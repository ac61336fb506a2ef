// The corrective-action record: what happened, with the source it was raised from, and the
// later stages, each written only once it holds text.
import { SEP, matchHeading } from './managementReview'
import { collected, fill, isPrompt, joinBlocks, lines, prompt, text, type Locale, type TextsByLocale } from './texts'
import type { RecordFacts } from '../types/repository'

export const CAPA_STAGES = ['what', 'correction', 'rootCause', 'actions', 'effectiveness', 'closure'] as const
export type CapaStage = (typeof CAPA_STAGES)[number]

export interface Capa {
  locale: Locale
  title: string
  source: string[]
  stages: Record<CapaStage, string>
}

export function emptyStages(): Record<CapaStage, string> {
  return { what: '', correction: '', rootCause: '', actions: '', effectiveness: '', closure: '' }
}

export function sourceLine(texts: TextsByLocale, locale: Locale, docId: string, title?: string | null): string {
  const ref = title ? `${docId}${SEP}${title}` : docId
  return fill(text(texts, locale, 'capa.sourcePattern'), { ref })
}

export function writeCapa(texts: TextsByLocale, c: Capa): string {
  const blocks = [`# ${c.title}`, `## ${text(texts, c.locale, 'capa.section.what')}`]
  if (c.source.length) blocks.push(c.source.map((l) => `- ${l}`).join('\n'))
  blocks.push(c.stages.what.trim() || prompt(text(texts, c.locale, 'capa.hint.what')))
  for (const stage of CAPA_STAGES.slice(1)) {
    const body = c.stages[stage].trim()
    if (body !== '') blocks.push(`## ${text(texts, c.locale, `capa.section.${stage}`)}`, body)
  }
  return joinBlocks(blocks)
}

// Null when the body is no corrective-action record or when reading it would drop written text.
export function readCapa(texts: TextsByLocale, body: string): Capa | null {
  let locale: Locale | null = null
  let title: string | null = null
  const source: string[] = []
  const collectedLines: Partial<Record<CapaStage, string[]>> = {}
  let stage: CapaStage | null = null
  let whatText = false

  for (const line of lines(body)) {
    if (line.startsWith('# ')) {
      if (title !== null || stage !== null) return null
      title = line.slice(2).trim()
      continue
    }
    if (line.startsWith('## ')) {
      const hit = matchHeading(texts, line.slice(3).trim(), CAPA_STAGES, 'capa.section.')
      if (!hit || collectedLines[hit.key]) return null
      locale ??= hit.locale
      stage = hit.key
      collectedLines[stage] = []
      continue
    }
    if (isPrompt(line)) continue
    if (stage === null) {
      if (line.trim() !== '') return null
      continue
    }
    if (stage === 'what' && !whatText && line.startsWith('- ')) {
      source.push(line.slice(2))
      continue
    }
    if (stage === 'what' && line.trim() !== '') whatText = true
    collectedLines[stage]!.push(line)
  }
  if (locale === null || !collectedLines.what) return null
  const stages = emptyStages()
  for (const s of CAPA_STAGES) stages[s] = collected(collectedLines[s] ?? [])
  return { locale, title: title ?? '', source, stages }
}

export interface CapaDates {
  due: string
  effectivenessOn: string
  closedOn: string
}

export function capaFacts(relatesTo: string[] | undefined | null, d: CapaDates): RecordFacts {
  const orNull = (s: string) => (s.trim() === '' ? null : s.trim())
  return {
    relates_to: [...(relatesTo ?? [])],
    audit_scope: null,
    audit_date: null,
    auditor: null,
    due: orNull(d.due),
    effectiveness_on: orNull(d.effectivenessOn),
    closed_on: orNull(d.closedOn),
  }
}

export function stageDone(stage: CapaStage, c: Capa, d: CapaDates): boolean {
  if (stage === 'effectiveness') return d.effectivenessOn.trim() !== ''
  if (stage === 'closure') return d.closedOn.trim() !== ''
  return c.stages[stage].trim() !== ''
}

export function currentStage(c: Capa, d: CapaDates): CapaStage | null {
  return CAPA_STAGES.find((s) => !stageDone(s, c, d)) ?? null
}
