import { describe, expect, it } from 'vitest'
import { canAuthor, canManage, guidanceCount, initials, repoNameOf, roleRank, today } from './util'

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
})
