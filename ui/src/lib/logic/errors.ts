// How a rejected command becomes the text a screen shows.
import { currentLocale } from '../../i18n'
import { formatLocalDate, shownDay } from './localDate'

// A rejection is normally the command's error text; anything else counts as "unknown".
export function rejectionCode(reason: unknown): string {
  return typeof reason === 'string' ? reason : 'unknown'
}

export interface ErrorCatalogue {
  t: (key: string) => string
  has: (code: string) => boolean
}

// Codes whose detail is written for the person (which file another program holds locked), shown
// after the text wherever it appears.
const SHOWN_DETAIL = ['foreign_lock']

// The banner looks up the whole stored text, so a code with a detail shows the general text,
// unless the detail is a cause with a text of its own ("export_failed:memory") or one meant to be
// shown.
export function errorText(cat: ErrorCatalogue, code: string): string {
  if (cat.has(code)) return cat.t(`errors.${code}`)
  if (SHOWN_DETAIL.some((c) => code.startsWith(`${c}:`))) return errorTextWithDetail(cat, code)
  const cause = /^([a-z_]+):([a-z_]+)$/.exec(code)
  const key = cause ? `${cause[1]}_${cause[2]}` : null
  return key && cat.has(key) ? cat.t(`errors.${key}`) : cat.t('errors.unknown')
}

// The settings tabs' form: the part before the first ":" is the code, the rest the detail.
export function errorTextWithDetail(cat: ErrorCatalogue, stored: string): string {
  const pieces = stored.split(':')
  const code = pieces[0]
  const detail = pieces.slice(1).join(':').trim()
  const text = errorText(cat, code)
  return detail ? `${text} (${detail})` : text
}

// The settings error line for any rejection: a text as above, anything else the general text.
export function failureText(cat: ErrorCatalogue, reason: unknown): string {
  return typeof reason === 'string' ? errorTextWithDetail(cat, reason) : cat.t('errors.unknown')
}

// A time stamp (milliseconds, or a text the service sent) or a calendar date as a date in the
// program's language, whatever the system's regional settings, written as every other screen
// writes it (see localDate). A bare "YYYY-MM-DD" is that day, never shifted by the time zone.
export function formatDate(value: string | number | null | undefined): string {
  if (value === null || value === undefined || value === '' || value === 0) return '—'
  const locale = currentLocale()
  if (typeof value === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(value)) return formatLocalDate(value, locale) || '—'
  const date = new Date(value)
  if (Number.isNaN(date.getTime())) return '—'
  return shownDay(date, locale)
}
