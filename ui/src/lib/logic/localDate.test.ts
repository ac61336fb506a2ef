import { describe, expect, it } from 'vitest'
import { formatLocalDate, parseLocalDate } from './localDate'

describe('dates in the program language', () => {
  it.each([
    ['en', '2027-03-16'],
    ['de', '16.03.2027'],
    ['fr', '16/03/2027'],
    ['it', '16/03/2027'],
    ['es', '16/03/2027'],
  ] as const)('writes and reads back %s as %s', (locale, shown) => {
    expect(formatLocalDate('2027-03-16', locale)).toBe(shown)
    expect(parseLocalDate(shown, locale)).toBe('2027-03-16')
  })

  it.each([
    ['a short day and month', '6.3.2027', 'de', '2027-03-06'],
    ['another separator', '16-03-2027', 'fr', '2027-03-16'],
    ['a day that does not exist', '31.02.2027', 'de', null],
    ['the wrong order for the language', '03/16/2027', 'de', null],
    ['a two-digit year', '16.03.27', 'de', null],
    ['words', 'next week', 'en', null],
  ] as const)('reads %s', (_name, text, locale, want) => {
    expect(parseLocalDate(text, locale)).toBe(want)
  })
})
