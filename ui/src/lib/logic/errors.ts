// How a rejected command becomes the text a screen shows.
import { currentLocale } from '../../i18n'
import { COMMAND_ERROR_CODES, type ErrorCodeOf } from '../generated/commandErrors'
import type { CommandName } from '../generated/commands'
import { ERROR_CODES, type ErrorCode } from '../generated/errorCodes'
import { formatLocalDate, shownDay } from './localDate'

export type { ErrorCode, ErrorCodeOf }

// A refusal as the screens keep it: its code and the detail that came with it (null for none).
// A command's rejection (bridge.ts) has this shape.
export interface Failure {
  code: string
  detail: string | null
}

const KNOWN: ReadonlySet<string> = new Set(ERROR_CODES)

export function isErrorCode(code: string): code is ErrorCode {
  return KNOWN.has(code)
}

function isFailure(reason: unknown): reason is Failure {
  if (reason === null || typeof reason !== 'object') return false
  const { code, detail } = reason as { code?: unknown; detail?: unknown }
  return typeof code === 'string' && (detail === null || typeof detail === 'string')
}

// A failure kept as text: a code the interface names itself ('not_on_released_branch'), or a
// failure stored in that form on disk, "<code>" or "<code>:<detail>".
function storedFailure(stored: string): Failure {
  const colon = stored.indexOf(':')
  return colon < 0 ? { code: stored, detail: null } : { code: stored.slice(0, colon), detail: stored.slice(colon + 1) }
}

// The code and detail of any rejection: a command's as it crossed, or a text as above. Anything
// else (an exception inside the interface) is "unknown".
export function failureOf(reason: unknown): Failure {
  if (isFailure(reason)) return { code: reason.code, detail: reason.detail }
  if (typeof reason === 'string') return storedFailure(reason)
  return { code: 'unknown', detail: null }
}

// The code of a rejection, for a store to branch on; a code outside the table (a status the
// accounts service answered, a transport failure) is "unknown".
export function rejectionCode(reason: unknown): ErrorCode | 'unknown' {
  const { code } = failureOf(reason)
  return isErrorCode(code) ? code : 'unknown'
}

// The same for a rejection of the command `name`: only the codes that command answers, so a
// branch on a code it never answers does not compile.
export function commandRejectionCode<N extends CommandName>(name: N, reason: unknown): ErrorCodeOf<N> | 'unknown' {
  const code = rejectionCode(reason)
  return (COMMAND_ERROR_CODES[name] as readonly string[]).includes(code) ? (code as ErrorCodeOf<N>) : 'unknown'
}

export interface ErrorCatalogue {
  t: (key: string) => string
  has: (code: string) => boolean
}

// Codes whose detail is written for the person (which file another program holds locked), shown
// after the text wherever it appears.
const SHOWN_DETAIL = ['foreign_lock']
// Codes whose detail is free text in English ("invalid args `settings` for command `save_company`:
// missing field `x`", a library's message): only what follows its first colon, the reason, is
// shown; the words before name the command and key.
const FREE_TEXT = ['invalid_arguments', 'command_not_found', 'command_failed']

function shownDetail({ code, detail }: Failure): string {
  if (detail === null) return ''
  if (!FREE_TEXT.includes(code)) return detail.trim()
  const colon = detail.indexOf(':')
  return colon < 0 ? '' : detail.slice(colon + 1).trim()
}

// The banner's form: a code with a detail shows the general text, unless the detail is a cause
// with a text of its own ("export_failed" with "memory") or one meant to be shown.
export function errorText(cat: ErrorCatalogue, failure: string | Failure): string {
  const { code, detail } = typeof failure === 'string' ? storedFailure(failure) : failure
  if (detail === null) return cat.has(code) ? cat.t(`errors.${code}`) : cat.t('errors.unknown')
  if (SHOWN_DETAIL.includes(code)) return errorTextWithDetail(cat, { code, detail })
  const key = /^[a-z_]+$/.test(code) && /^[a-z_]+$/.test(detail) ? `${code}_${detail}` : null
  return key && cat.has(key) ? cat.t(`errors.${key}`) : cat.t('errors.unknown')
}

// The settings tabs' form: the code's text, followed by the detail in brackets when there is one.
export function errorTextWithDetail(cat: ErrorCatalogue, failure: string | Failure): string {
  const { code, detail } = typeof failure === 'string' ? storedFailure(failure) : failure
  const text = errorText(cat, { code, detail: null })
  const shown = shownDetail({ code, detail })
  return shown ? `${text} (${shown})` : text
}

// The settings error line for any rejection: its text with its detail, the general text for
// anything that is no rejection.
export function failureText(cat: ErrorCatalogue, reason: unknown): string {
  return errorTextWithDetail(cat, failureOf(reason))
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
