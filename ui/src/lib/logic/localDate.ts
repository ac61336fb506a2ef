// A calendar date written as the program's language writes it, whatever the system's regional
// settings: the browser's own date field follows the system, so a German dialog showed
// "03/16/2027". The value kept and sent stays the ISO text.
import type { Locale } from '../../languages'

type Pattern = { order: 'dmy' | 'ymd'; sep: string; hint: string }
const PATTERNS: Record<Locale, Pattern> = {
  en: { order: 'ymd', sep: '-', hint: 'YYYY-MM-DD' },
  de: { order: 'dmy', sep: '.', hint: 'TT.MM.JJJJ' },
  fr: { order: 'dmy', sep: '/', hint: 'JJ/MM/AAAA' },
  it: { order: 'dmy', sep: '/', hint: 'GG/MM/AAAA' },
  es: { order: 'dmy', sep: '/', hint: 'DD/MM/AAAA' },
}

export const dateHint = (locale: Locale) => PATTERNS[locale].hint

export function formatLocalDate(iso: string, locale: Locale): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso)
  if (!m) return ''
  const [, y, mo, d] = m
  const p = PATTERNS[locale]
  return p.order === 'ymd' ? [y, mo, d].join(p.sep) : [d, mo, y].join(p.sep)
}

// A date as the window shows it in `locale`: an ISO date in the language's way, any other text as
// it stands.
export function shownDate(text: string, locale: Locale): string {
  return formatLocalDate(text, locale) || text
}

const pad = (n: number) => String(n).padStart(2, '0')

// The calendar day of a moment on this computer's clock, as `locale` writes dates.
export function shownDay(at: Date, locale: Locale): string {
  return formatLocalDate(`${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`, locale)
}

// A moment as a day and a time of this computer's clock: the day as above, the time as the
// language writes hours and minutes.
export function shownMoment(at: Date, locale: Locale): string {
  return `${shownDay(at, locale)} ${new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' }).format(at)}`
}

// The ISO text of a date typed in the language's order (any of . / - between the parts, a short
// day or month allowed), or null when it is no real date. A date that begins with its four-digit
// year is read year first in every language: the window shows dates that way too, and no order
// of day and month begins so.
export function parseLocalDate(text: string, locale: Locale): string | null {
  const parts = text.trim().split(/[./-]/)
  if (parts.length !== 3 || parts.some((x) => !/^\d+$/.test(x))) return null
  const [a, b, c] = parts.map(Number)
  const yearFirst = PATTERNS[locale].order === 'ymd' || /^\d{4}$/.test(parts[0])
  const [y, mo, d] = yearFirst ? [a, b, c] : [c, b, a]
  if (y < 1000 || y > 9999) return null
  const date = new Date(Date.UTC(y, mo - 1, d))
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== mo - 1 || date.getUTCDate() !== d) return null
  return `${String(y).padStart(4, '0')}-${String(mo).padStart(2, '0')}-${String(d).padStart(2, '0')}`
}
