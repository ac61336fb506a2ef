import { describe, expect, it } from 'vitest'
import { localeTexts } from './localeTexts'
import { RECORD_LOCALES, text, type Locale } from './texts'
import {
  MR_ROW_KEYS,
  mrRow,
  readManagementReview,
  readParticipants,
  writeManagementReview,
  writeParticipants,
  type ManagementReview,
} from './managementReview'
import { AUD_ROW_KEYS, audRow, planLines, readAudit, readFindings, writeAudit, writeFindings, type Audit } from './audit'
import { CAPA_STAGES, emptyStages, readCapa, sourceLine, writeCapa, type Capa } from './capa'
import { readRows, writeRows } from './actionRows'
import { recordKind } from './kind'

const texts = localeTexts()

function review(locale: Locale): ManagementReview {
  const rows = MR_ROW_KEYS.map((k) => mrRow(texts, locale, k))
  rows[0].manual = writeParticipants({ names: ['Ada Lovelace', 'Bo Chen'], notes: 'Guest: auditor of the certification body' })
  rows[1].auto = ['REC-0001 v1.0', 'second line']
  rows[1].manual = 'All actions closed.\n\nOne was late.'
  rows[3].auto = ['Readiness: 80 %']
  return {
    locale,
    title: 'Management review 2026',
    purpose: 'Why we meet.',
    date: '2026-02-10',
    rows,
    decisions: writeRows([
      { what: 'Hire a second welder', owner: 'Ada Lovelace', due: '2026-06-30', done: false },
      { what: 'Replace the oven', owner: '', due: '', done: true },
    ]),
    retention: 'Kept in the QMS repository for ten years.',
  }
}

function audit(locale: Locale): Audit {
  const rows = AUD_ROW_KEYS.map((k) => audRow(texts, locale, k))
  rows[0].manual = 'Purchase orders of March.'
  rows[2].manual = writeFindings(texts, locale, [
    { severity: 'observation', text: 'Labels faded' },
    { severity: 'minor', text: 'One order unsigned' },
    { severity: 'major', text: 'No supplier evaluation' },
  ])
  rows[3].manual = writeRows([{ what: 'Evaluate suppliers', owner: 'Bo Chen', due: '2026-05-01', done: false }])
  return {
    locale,
    title: 'Internal audit — Purchasing 2026',
    date: '2026-05-12',
    plan: planLines(texts, locale, { process: 'Purchasing', auditor: 'Bo Chen', impartial: true }),
    rows,
  }
}

function capa(locale: Locale): Capa {
  const stages = emptyStages()
  stages.what = 'Seal leaked at customer.'
  stages.rootCause = 'Wrong torque.'
  stages.actions = writeRows([{ what: 'Torque wrench per station', owner: 'Ada', due: '2026-04-01', done: false }])
  return { locale, title: 'Leaking seal', source: [sourceLine(texts, locale, 'REC-0007', 'Internal audit — Assembly 2026')], stages }
}

describe('record layouts', () => {
  it.each(RECORD_LOCALES)('read back as written in %s', (locale) => {
    const mr = review(locale)
    const mrBody = writeManagementReview(texts, mr)
    expect(readManagementReview(texts, mrBody)).toEqual(mr)
    expect(writeManagementReview(texts, readManagementReview(texts, mrBody)!)).toBe(mrBody)

    const a = audit(locale)
    const aBody = writeAudit(texts, a)
    const aRead = readAudit(texts, aBody)!
    expect(aRead).toEqual(a)
    expect(readFindings(texts, aRead.rows[2].manual)!.map((f) => f.severity)).toEqual(['observation', 'minor', 'major'])
    expect(readRows(aRead.rows[3].manual)).toHaveLength(1)

    const c = capa(locale)
    const cBody = writeCapa(texts, c)
    expect(readCapa(texts, cBody)).toEqual(c)
    expect(cBody).not.toContain(text(texts, locale, 'capa.section.closure'))
  })

  it('write the fixed layout, prompts for empty sections', () => {
    const body = writeCapa(texts, { locale: 'en', title: 'T', source: [], stages: emptyStages() })
    expect(body).toBe('# T\n\n## What happened\n\n> ✎ Describe what happened, where and when, and how it was noticed.\n')
    const withSource = writeCapa(texts, { locale: 'en', title: 'T', source: [sourceLine(texts, 'en', 'REC-0003')], stages: emptyStages() })
    expect(withSource.split('\n\n')).toHaveLength(4)
    expect(withSource).toContain('\n- Raised from REC-0003\n')
  })

  it('take the locale and hints from the first heading recognised', () => {
    const de = writeManagementReview(texts, review('de'))
    const read = readManagementReview(texts, de)!
    expect(read.locale).toBe('de')
    read.rows[2].manual = ''
    expect(writeManagementReview(texts, read)).toContain(`> ✎ ${text(texts, 'de', 'mr.hint.changes')}`)
  })

  it('read "- " lines under a heading as evidence, and free decisions as text', () => {
    const mr = review('en')
    mr.rows[5].manual = '- target met\n- on track'
    mr.decisions = 'We decided to hire.'
    const read = readManagementReview(texts, writeManagementReview(texts, mr))!
    expect(read.rows[5].auto).toEqual(['target met', 'on track'])
    expect(read.rows[5].manual).toBe('')
    expect(readRows(read.decisions)).toBeNull()
    expect(read.decisions).toBe('We decided to hire.')
  })

  it('fill missing rows and drop prompt lines', () => {
    const body = '# R\n\n## Review — 2026-01-01\n\n### Quality objectives\n\n> ✎ anything\n\nMet.\n'
    const read = readManagementReview(texts, body)!
    expect(read.rows.map((r) => r.key)).toEqual([...MR_ROW_KEYS])
    expect(read.rows[5].manual).toBe('Met.')
  })

  it('split the participants into signers and notes', () => {
    const signers = ['Ada Lovelace', 'Bo Chen']
    expect(readParticipants('Ada Lovelace, Bo Chen\n\n\nGuests', signers)).toEqual({ names: ['Ada Lovelace', 'Bo Chen'], notes: 'Guests' })
    expect(readParticipants('Ada Lovelace, Eve\n\nGuests', signers)).toEqual({ names: [], notes: 'Ada Lovelace, Eve\n\nGuests' })
    expect(readParticipants('Bo Chen', signers)).toEqual({ names: ['Bo Chen'], notes: '' })
    expect(writeParticipants({ names: [], notes: ' notes ' })).toBe('notes')
  })

  it('take severity labels of any language and nothing else', () => {
    expect(readFindings(texts, '- **Hauptabweichung** — Kein Lieferantenaudit')).toEqual([{ severity: 'major', text: 'Kein Lieferantenaudit' }])
    expect(readFindings(texts, '- **Critical** — Fire exit blocked')).toBeNull()
    expect(readFindings(texts, '- **Minor** — ')).toBeNull()
    expect(writeFindings(texts, 'en', [{ severity: 'minor', text: '  ' }])).toBe('')
  })

  // A rewrite from the model must never delete what someone wrote in the plain editor.
  it.each([
    ['an unknown heading', '# R\n\n## Agenda\n\nx\n'],
    ['text between title and first heading', '# R\n\nIntro text.\n\n## Review — 2026-01-01\n\n### Quality objectives\n'],
    ['a second title', '# R\n\n## Review — 2026-01-01\n\n### Quality objectives\n\n# Other\n'],
    ['review text outside any row', '# R\n\n## Review — 2026-01-01\n\nLoose text.\n\n### Quality objectives\n'],
    ['a repeated heading', '# R\n\n## Review — 2026-01-01\n\n### Quality objectives\n\nA\n\n### Quality objectives\n\nB\n'],
    ['a row outside the review', '# R\n\n## Purpose\n\n### Quality objectives\n'],
    ['no date', '# R\n\n## Review — \n\n### Quality objectives\n'],
    ['no row', '# R\n\n## Review — 2026-01-01\n'],
  ])('management review with %s is unreadable', (_name, body) => {
    expect(readManagementReview(texts, body)).toBeNull()
  })

  it.each([
    ['plan text after the plan lines', '# A\n\n## Internal audit — 2026-05-12\n\n- Process: X\n\nextra line\n\n## Findings\n'],
    ['plan lines after a gap', '# A\n\n## Internal audit — 2026-05-12\n\n- Process: X\n\n- late line\n\n## Findings\n'],
    ['a repeated heading', '# A\n\n## Internal audit — 2026-05-12\n\n## Findings\n\n## Findings\n'],
    ['text before the first heading', '# A\n\nIntro\n\n## Internal audit — 2026-05-12\n\n## Findings\n'],
    ['no row', '# A\n\n## Internal audit — 2026-05-12\n'],
  ])('audit with %s is unreadable', (_name, body) => {
    expect(readAudit(texts, body)).toBeNull()
  })

  it.each([
    ['an unknown heading', '# C\n\n## What happened\n\nx\n\n## Notes\n\ny\n'],
    ['no what section', '# C\n\n## Root cause\n\nx\n'],
    ['text before the first heading', '# C\n\nLoose\n\n## What happened\n'],
    ['a second title', '# C\n\n## What happened\n\n# C2\n'],
  ])('corrective action with %s is unreadable', (_name, body) => {
    expect(readCapa(texts, body)).toBeNull()
  })

  it.each([
    [{ addresses: ['9.2'], audit_date: '2026-01-01' }, 'aud'],
    [{ addresses: ['9.2', '10.2'], due: '2026-01-01' }, 'capa'],
    [{ addresses: ['10.2'], relates_to: ['REC-0001'] }, 'capa'],
    [{ addresses: ['10.2'] }, 'mr'],
    [{ addresses: ['9.3'], audit_scope: 'X' }, 'mr'],
    [null, 'mr'],
  ] as const)('kind of %j is %s', (head, kind) => {
    expect(recordKind(head as never)).toBe(kind)
  })
})

// The reader takes the locale from the first heading it knows, so a heading text may stand for
// one key in one language only, and a severity label for one severity only.
describe('headings and labels of the five catalogues', () => {
  const unique = (keys: string[]) => {
    const seen = new Map<string, string>()
    for (const locale of RECORD_LOCALES)
      for (const key of keys) {
        const t = text(texts, locale, key)
        expect(seen.get(t), `${locale} ${key} "${t}"`).toBeUndefined()
        seen.set(t, `${locale} ${key}`)
      }
  }
  it('management review', () => unique(['purpose', 'review', 'decisions', 'retention', ...MR_ROW_KEYS].map((k) => `mr.section.${k}`)))
  it('audit', () => unique(['audit', ...AUD_ROW_KEYS].map((k) => `aud.section.${k}`)))
  it('corrective action', () => unique(CAPA_STAGES.map((k) => `capa.section.${k}`)))
  it('severities', () => unique(['observation', 'minor', 'major'].map((k) => `aud.severity.${k}`)))
  it('no review heading begins another heading of the layout followed by the date separator', () => {
    for (const l of RECORD_LOCALES)
      for (const m of RECORD_LOCALES) {
        const review = text(texts, l, 'mr.section.review') + ' — '
        for (const k of ['purpose', 'decisions', 'retention', ...MR_ROW_KEYS])
          expect(text(texts, m, `mr.section.${k}`).startsWith(review)).toBe(false)
      }
  })
})
