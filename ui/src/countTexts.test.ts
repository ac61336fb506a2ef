// Texts that carry a count read as a native speaker would say them for one and for several.
import { describe, expect, it } from 'vitest'
import { catalogue, loadAllLocales, supportedLocales, type Locale } from './i18n'

await loadAllLocales()

type Case = { key: string; named?: Record<string, number>; count: number; say: Record<Locale, string> }

const cases: Case[] = [
  {
    key: 'aud.coverageSummary',
    named: { covered: 1, total: 5 },
    count: 1,
    say: {
      en: '1 of 5 processes covered',
      de: '1 von 5 Prozessen abgedeckt',
      fr: '1 processus couvert sur 5',
      it: '1 processo coperto su 5',
      es: '1 de 5 procesos cubiertos',
    },
  },
  {
    key: 'aud.coverageSummary',
    named: { covered: 3, total: 5 },
    count: 3,
    say: {
      en: '3 of 5 processes covered',
      de: '3 von 5 Prozessen abgedeckt',
      fr: '3 processus couverts sur 5',
      it: '3 processi coperti su 5',
      es: '3 de 5 procesos cubiertos',
    },
  },
  {
    key: 'readiness.releasedSummary',
    named: { covered: 1, applicable: 9 },
    count: 1,
    say: {
      en: '1 of 9 required items released',
      de: '1 von 9 geforderten Nachweisen freigegeben',
      fr: '1 exigence documentaire sur 9 publiée',
      it: '1 requisito documentale su 9 pubblicato',
      es: '1 de 9 requisitos documentales publicados',
    },
  },
  {
    key: 'mr.dueIn',
    count: 1,
    say: { en: 'in 1 day', de: 'in 1 Tag', fr: 'dans 1 jour', it: 'tra 1 giorno', es: 'dentro de 1 día' },
  },
  {
    key: 'mr.dueIn',
    count: 4,
    say: { en: 'in 4 days', de: 'in 4 Tagen', fr: 'dans 4 jours', it: 'tra 4 giorni', es: 'dentro de 4 días' },
  },
  {
    key: 'aud.cardMeta',
    count: 1,
    say: {
      en: 'ISO 9.2 · every month',
      de: 'ISO 9.2 · jeden Monat',
      fr: 'ISO 9.2 · tous les mois',
      it: 'ISO 9.2 · ogni mese',
      es: 'ISO 9.2 · cada mes',
    },
  },
  {
    key: 'mr.overdueBy',
    count: 1,
    say: {
      en: 'Overdue by 1 day — an auditor will flag this',
      de: 'Seit 1 Tag überfällig – ein Auditor wird das beanstanden',
      fr: 'En retard de 1 jour — un auditeur le relèvera',
      it: 'In ritardo di 1 giorno: un auditor lo segnalerà',
      es: 'Vencida hace 1 día: un auditor lo señalará',
    },
  },
]

describe('counted texts', () => {
  it.each(cases.flatMap((c) => supportedLocales.map((locale) => [c.key, c.count, locale, c] as const)))(
    '%s for %i in %s',
    (key, count, locale, c) => {
      catalogue.global.locale.value = locale
      const said = c.named ? catalogue.global.t(key, c.named, count) : catalogue.global.t(key, count)
      catalogue.global.locale.value = 'en'
      expect(said).toBe(c.say[locale])
    },
  )
})
