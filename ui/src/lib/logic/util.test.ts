import { describe, expect, it } from 'vitest'
import { canApprove, canAuthor, canManage, guidanceCount, initials, nextVersion, repoNameOf, roleRank, supersededId, today } from './util'

describe('small rules', () => {
  it.each([
    ['Ada King Lovelace', 'AK'],
    ['  grace   hopper ', 'GH'],
    ['Linus', 'L'],
    ['', ''],
  ])('initials of %s', (name, expected) => expect(initials(name)).toBe(expected))

  it.each([
    ['/srv/qms/acme/', 'acme'],
    ['C:\\QMS\\Acme', 'Acme'],
    ['/', '/'],
    [null, null],
  ])('repository name of %s', (path, expected) => expect(repoNameOf(path)).toBe(expected))

  // The same table as the back end's: a link written with leading white space still names its document.
  it.each([
    ['POL-001 v1.0', 'POL-001'],
    ['  POL-001 v1.0', 'POL-001'],
    ['\u00a0\tPRO-002', 'PRO-002'],
    ['PRO-003\u2003v2.0', 'PRO-003'],
    [' \n ', ''],
    ['', ''],
    [null, ''],
  ])('the id that supersedes %j names', (value, id) => expect(supersededId(value)).toBe(id))

  it('ranks unknown roles as reader', () => {
    expect(['reader', 'author', 'reviewer', 'approver', 'admin', 'Admin', 'owner', null].map(roleRank)).toEqual([0, 1, 2, 3, 4, 0, 0, 0])
    expect(canAuthor('author')).toBe(true)
    expect(canAuthor('toString')).toBe(false)
    expect(canManage('approver')).toBe(false)
  })

  it('takes today as the UTC date', () => {
    expect(today(new Date('2024-03-31T23:30:00-02:00'))).toBe('2024-04-01')
  })

  it('counts guidance lines and every "{{"', () => {
    expect(guidanceCount('> ✎ Fill in\n   > ✎ again\ntext {{a}} {{b}}\n>✎ no')).toBe(4)
  })

  // The same table the back end's version arithmetic is held to, and "2a.5" whose major is unreadable.
  it.each([
    ['1.0', 'minor', '1.1'],
    ['1.9', 'minor', '1.10'],
    ['1.4', 'major', '2.0'],
    ['3', 'minor', '3.1'],
    ['abc', 'minor', '1.1'],
    ['abc', 'major', '2.0'],
    ['', 'major', '2.0'],
    ['0.3', 'minor', '0.4'],
    ['0.3', 'major', '1.0'],
    ['2.x', 'minor', '2.1'],
    ['01.09', 'minor', '1.10'],
    ['2a.5', 'major', '2.0'],
    ['2a.5', 'minor', '1.6'],
    [' 2.5', 'major', '2.0'],
    ['+2.5', 'major', '3.0'],
    ['1.4294967295', 'major', '2.0'],
    ['4294967295.0', 'major', null],
    ['1.4294967295', 'minor', null],
    [null, 'minor', '1.1'],
  ] as const)('next version of %j (%s) is %j', (current, bump, want) => expect(nextVersion(current, bump)).toBe(want))

  it('approves from the approver rank up', () => {
    expect(['reviewer', 'approver', 'admin', 'constructor', null].map(canApprove)).toEqual([false, true, true, false, false])
  })
})
