import { describe, expect, it } from 'vitest'
import { catalogue, hasSectionText } from '../../i18n'
import { CommandRejection } from '../bridge'
import { commandRejectionCode, errorText, errorTextWithDetail, failureOf, failureText, formatDate, rejectionCode } from './errors'

const cat = {
  t: (k: string) => (catalogue.global.t as (k: string) => string)(k),
  has: (code: string) => hasSectionText(catalogue, 'errors', code),
}
const UNKNOWN = 'Something went wrong.'

describe('error texts', () => {
  it.each([
    ['read_failed', 'The document couldn’t be read.'],
    ['closure_without_effectiveness', UNKNOWN],
    ['backend_status_503', UNKNOWN],
    ['provider_error: 500 upstream', UNKNOWN],
    ['invalid args `path` for command `open_document`', UNKNOWN],
    ['constructor', UNKNOWN],
    ['__proto__', UNKNOWN],
    ['errors.read_failed', UNKNOWN],
    ['not_available', 'This function isn’t available in this version yet.'],
    [
      'export_failed:memory',
      'The PDF export failed: the document needs more memory than the export may use. Shorten it or split it into several documents.',
    ],
    ['export_failed:asset_invalid', 'The PDF export failed: a picture in the document is too large to be used. Replace it with a smaller one.'],
    ['export_failed:other', UNKNOWN],
    ['export_failed:memory extra', UNKNOWN],
    [
      'foreign_lock:/c/.git/packed-refs.lock, 3 min',
      'Another program holds a lock file in the company folder or on the company’s shared copy, so nothing was changed. If no such program is still running, delete the file named here, then try again. (/c/.git/packed-refs.lock, 3 min)',
    ],
  ])('the banner shows %s as its own text or the general one', (code, text) => {
    expect(errorText(cat, code)).toBe(text)
  })

  it.each([
    ['read_failed', null, 'The document couldn’t be read.'],
    [
      'export_failed',
      'memory',
      'The PDF export failed: the document needs more memory than the export may use. Shorten it or split it into several documents.',
    ],
    ['export_failed', 'other', UNKNOWN],
    ['remote_auth', 'x', UNKNOWN],
    ['foreign_lock', '/c/.git/index.lock', expect.stringMatching(/^Another program holds .* \(\/c\/\.git\/index\.lock\)$/)],
  ])('the banner words a rejection %s with detail %s from its fields as it words the stored text', (code, detail, text) => {
    expect(errorText(cat, new CommandRejection(code, detail))).toEqual(text)
    expect(errorText(cat, detail === null ? code : `${code}:${detail}`)).toEqual(text)
  })

  it.each([
    [new CommandRejection('provider_error', ' Bad gateway '), 'GitLab reported an error. (Bad gateway)'],
    [new CommandRejection('provider_error', null), 'GitLab reported an error.'],
    [new CommandRejection('provider_error', ''), 'GitLab reported an error.'],
    [new CommandRejection('backend_status_503', ' "down"'), `${UNKNOWN} ("down")`],
    // Free text passed on shows only its reason, after its first colon.
    [
      new CommandRejection('invalid_arguments', 'invalid args `settings` for command `save_company`: missing field `x`'),
      `${UNKNOWN} (missing field \`x\`)`,
    ],
    [new CommandRejection('command_failed', 'error decoding response body'), UNKNOWN],
    [new CommandRejection('command_failed', null), UNKNOWN],
    [new Error('provider_error'), UNKNOWN],
    [undefined, UNKNOWN],
  ])('the settings line words %s', (reason, text) => {
    expect(failureText(cat, reason)).toBe(text)
  })

  it('reads code and detail from a rejection, a stored text or nothing of either', () => {
    expect(failureOf(new CommandRejection('foreign_lock', 'a:b'))).toEqual({ code: 'foreign_lock', detail: 'a:b' })
    expect(failureOf('foreign_lock:a:b')).toEqual({ code: 'foreign_lock', detail: 'a:b' })
    expect(failureOf('read_failed')).toEqual({ code: 'read_failed', detail: null })
    expect(failureOf(new Error('read_failed'))).toEqual({ code: 'unknown', detail: null })
    expect(failureOf({ code: 'read_failed', detail: 4 })).toEqual({ code: 'unknown', detail: null })
  })

  it('answers only codes of the table, and of a command only the codes it answers', () => {
    expect(rejectionCode(new CommandRejection('draft_changed_meanwhile', null))).toBe('draft_changed_meanwhile')
    expect(rejectionCode(new CommandRejection('foreign_lock', '/c/x.lock'))).toBe('foreign_lock')
    expect(rejectionCode(new CommandRejection('backend_status_503', null))).toBe('unknown')
    expect(commandRejectionCode('save_document', new CommandRejection('draft_changed_meanwhile', null))).toBe('draft_changed_meanwhile')
    expect(commandRejectionCode('core_version', new CommandRejection('draft_changed_meanwhile', null))).toBe('unknown')
  })

  it('turns a rejection that is not text into unknown', () => {
    expect(rejectionCode({ message: 'x' })).toBe('unknown')
    expect(rejectionCode(new Error('x'))).toBe('unknown')
    expect(rejectionCode('remote_auth')).toBe('remote_auth')
    expect(errorText(cat, rejectionCode(42))).toBe(UNKNOWN)
  })

  it.each([
    ['provider_error:Bad gateway', 'GitLab reported an error. (Bad gateway)'],
    ['provider_error: a: b : c ', 'GitLab reported an error. (a: b : c)'],
    ['provider_error:', 'GitLab reported an error.'],
    ['provider_error :x', `${UNKNOWN} (x)`],
    [
      'remote_auth',
      "Sync couldn't authenticate — check your username and that the access token is valid and may read and write the company’s shared copy.",
    ],
  ])('settings tabs show %s with its detail', (stored, text) => {
    expect(errorTextWithDetail(cat, stored)).toBe(text)
  })

  it('follows the language, falling back to English', () => {
    catalogue.global.locale.value = 'de'
    try {
      expect(errorText(cat, 'read_failed')).toBe('Das Dokument konnte nicht gelesen werden.')
      expect(errorText(cat, 'closure_without_effectiveness')).toBe('Es ist ein Fehler aufgetreten.')
    } finally {
      catalogue.global.locale.value = 'en'
    }
  })

  it('shows a missing time stamp as a dash', () => {
    expect(formatDate(undefined)).toBe('—')
    expect(formatDate(null)).toBe('—')
    expect(formatDate('')).toBe('—')
    expect(formatDate(0)).toBe('—')
    expect(formatDate(Date.UTC(2024, 4, 17, 12))).not.toBe('—')
  })

  it('writes a date in the program language, not the system one', () => {
    const day = Date.UTC(2026, 11, 16, 12)
    try {
      for (const [lang, text] of [
        ['en', '2026-12-16'],
        ['de', '16.12.2026'],
        ['fr', '16/12/2026'],
      ] as const) {
        catalogue.global.locale.value = lang
        expect(formatDate(day)).toBe(text)
        // A calendar date is that day in every time zone, written the same way.
        expect(formatDate('2026-12-16')).toBe(text)
      }
    } finally {
      catalogue.global.locale.value = 'en'
    }
  })
})
