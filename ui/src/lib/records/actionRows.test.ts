import { describe, expect, it } from 'vitest'
import { readRow, readRows, writeRow, writeRows, type ActionRow } from './actionRows'

const row = (what: string, owner = '', due = '', done = false): ActionRow => ({ what, owner, due, done })

describe('action rows', () => {
  it.each<[string, ActionRow | null]>([
    ['- [ ] **Renew calibration** — Ada · 2025-03-01', row('Renew calibration', 'Ada', '2025-03-01')],
    ['- [x] **Train staff** — Bob', row('Train staff', 'Bob', '', true)],
    ['- [X] **Train staff**', row('Train staff', '', '', true)],
    ['- [ ] **Order gauge** — 2025-03-01', row('Order gauge', '', '2025-03-01')],
    ['- [ ] **Order gauge** — 2025-3-1', row('Order gauge', '2025-3-1', '')],
    ['- **No box** — Ada', row('No box', 'Ada')],
    ['- [ ] **a** — Ada Lovelace — QA · 2025-01-01', row('a', 'Ada Lovelace — QA', '2025-01-01')],
    ['- [ ] **a** — Ada · 2025-01-01 · late', row('a', 'Ada', '2025-01-01 · late')],
    ['- [ ] **shortest** text** — Ada', null],
    ['- [ ] ****', null],
    ['- [ ] ***lead** — Ada', row('*lead', 'Ada')],
    ['- [?] **x**', null],
    ['* [ ] **x**', null],
    ['Decided to hire', null],
  ])('%s', (line, expected) => {
    expect(readRow(line)).toEqual(expected)
  })

  it('reads a whole section only when every non-blank line is a row', () => {
    expect(readRows('  \n ')).toEqual([])
    expect(readRows('- [ ] **a**\n\n- [x] **b** — Bo')).toEqual([row('a'), row('b', 'Bo', '', true)])
    expect(readRows('- [ ] **a**\nWe decided to hire.')).toBeNull()
  })

  it.each<[ActionRow, string | null]>([
    [row('  Fix seal  ', ' Ada ', '2025-04-01'), '- [ ] **Fix seal** — Ada · 2025-04-01'],
    [row('Fix', '', '2025-04-01', true), '- [x] **Fix** — 2025-04-01'],
    [row('Fix', 'Ada'), '- [ ] **Fix** — Ada'],
    [row('Fix'), '- [ ] **Fix**'],
    [row('   ', 'Ada', '2025-04-01'), null],
    // One row stays one action wherever it is read.
    [row('fix **seal** now', 'Ada'), '- [ ] **fix *seal* now** — Ada'],
    [row('check *', 'Ada'), '- [ ] **check** — Ada'],
    [row('**', 'Ada'), null],
    [row('first\nsecond\tthird', 'Ada\nLovelace'), '- [ ] **first second third** — Ada Lovelace'],
    [row('x', 'QA · Ada', '2025-04-01'), '- [ ] **x** — QA Ada · 2025-04-01'],
    [row('x', 'Ada ·', '2025-04-01'), '- [ ] **x** — Ada · 2025-04-01'],
  ])('writes %j', (input, expected) => {
    expect(writeRow(input)).toBe(expected)
  })

  it('reads back every written row as written', () => {
    const rows = [
      row('fix **seal** now', 'QA · Ada', '2025-04-01'),
      row('a*', 'b', ''),
      row('multi\nline', '', '2025-04-01', true),
      row('*lead', 'x ·  · y', '2026-01-31'),
    ]
    const text = writeRows(rows)
    expect(text.split('\n')).toHaveLength(4)
    expect(readRows(text)).toEqual([
      row('fix *seal* now', 'QA Ada', '2025-04-01'),
      row('a', 'b'),
      row('multi line', '', '2025-04-01', true),
      row('*lead', 'x  y', '2026-01-31'),
    ])
  })
})
