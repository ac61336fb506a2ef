import { describe, expect, it } from 'vitest'
import { formatLocalDate, parseLocalDate, shownDate } from './localDate'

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
    ['the date as the window shows it, year first', '2027-03-16', 'de', '2027-03-16'],
    ['a year-first date that does not exist', '2027-02-30', 'it', null],
    ['a year of three digits', '0115-12-27', 'de', null],
  ] as const)('reads %s', (_name, text, locale, want) => {
    expect(parseLocalDate(text, locale)).toBe(want)
  })

  it('shows a kept date the language’s way and any other text as it stands', () => {
    expect([shownDate('2027-03-16', 'de'), shownDate('2027-03-16', 'en'), shownDate('soon', 'fr')]).toEqual(['16.03.2027', '2027-03-16', 'soon'])
  })
})
