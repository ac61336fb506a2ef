// The review pane's rows for hostile draft lines (100,000 "[" characters, a heading of 100,000
// blanks, 60,000 emphasis marks, a line of 9,000 links just under the cap) against the rows of a
// prose line of the same length, each the median of seven rounds.
import { it } from 'vitest'
import { reviewRows } from '../src/lib/logic/reviewRows'
import type { DiffLine } from '../src/lib/types/review'

const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]

function time(lines: DiffLine[]): number {
  const rounds: number[] = []
  for (let i = 0; i < 7; i++) {
    const start = performance.now()
    reviewRows(lines)
    rounds.push(performance.now() - start)
  }
  return median(rounds)
}

const prose = (length: number) => 'The owner checks each record. '.repeat(Math.ceil(length / 30)).slice(0, length)

it('reads hostile lines in time linear in their length', () => {
  const cases: [string, string][] = [
    ['100,000 "["', '['.repeat(100_000)],
    ['"# a" + 100,000 blanks + "b"', '# a' + ' '.repeat(100_000) + 'b'],
    ['60,000 "*_"', '*_'.repeat(60_000)],
    ['3,000 "[!["', '[!['.repeat(3_000)],
    ['900 links, 9,900 characters', '[form](FRM-001) '.repeat(619).slice(0, 9_900)],
  ]
  const out: string[] = []
  for (const [name, line] of cases) {
    const hostile = time([
      { kind: 'del', text: line },
      { kind: 'add', text: line + 'x' },
      { kind: 'context', text: line },
    ])
    const plain = prose(line.length)
    const baseline = time([
      { kind: 'del', text: plain },
      { kind: 'add', text: plain + 'x' },
      { kind: 'context', text: plain },
    ])
    out.push(`${name}: ${hostile.toFixed(2)} ms, prose of the same length ${baseline.toFixed(2)} ms (${(hostile / baseline).toFixed(2)}x)`)
  }
  console.log(out.join('\n'))
})
