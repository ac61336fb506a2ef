// Calendar arithmetic on "YYYY-MM-DD" dates, without time zones.

function parts(date: string): [number, number, number] | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date)
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0')

export function ymd(y: number, m: number, d: number): string {
  return `${pad(y, 4)}-${pad(m)}-${pad(d)}`
}

function isLeap(y: number): boolean {
  return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0
}

export function daysInMonth(y: number, m: number): number {
  return [31, isLeap(y) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][m - 1]
}

// Three calendar months on, the day kept; a day the month lacks runs on into the next one.
export function threeMonthsAfter(date: string): string {
  const p = parts(date)
  if (!p) return ''
  let [y, m, d] = p
  m += 3
  while (m > 12) {
    m -= 12
    y += 1
  }
  const last = daysInMonth(y, m)
  if (d > last) {
    d -= last
    m += 1
    if (m > 12) {
      m = 1
      y += 1
    }
  }
  return ymd(y, m, d)
}

// Whole days from `from` to `to` (negative when `to` is earlier); null for a text that is no date.
export function daysBetween(from: string, to: string): number | null {
  const a = parts(from)
  const b = parts(to)
  if (!a || !b) return null
  return Math.round((Date.UTC(b[0], b[1] - 1, b[2]) - Date.UTC(a[0], a[1] - 1, a[2])) / 86_400_000)
}

// The calendar date on this computer's clock, for counting days as the user sees them.
export function localToday(now: Date = new Date()): string {
  return ymd(now.getFullYear(), now.getMonth() + 1, now.getDate())
}

// Seconds since the epoch at midnight UTC of a date's first ten characters; null when no date.
export function midnightUtc(date: string): number | null {
  const p = parts(date.slice(0, 10))
  return p ? Date.UTC(p[0], p[1] - 1, p[2]) / 1000 : null
}

export interface ReviewDue {
  last_review?: unknown
  due_on?: string | null
  overdue?: boolean
}

export type DueChip =
  | { tone: 'warning'; key: 'mr.neverHeld' }
  | { tone: 'warning'; key: 'mr.overdueBy'; n: number }
  | { tone: 'info'; key: 'mr.dueOn'; date: string; today: boolean; n: number }

export function dueChip(status: ReviewDue | null | undefined, today: string): DueChip | null {
  if (!status) return null
  if (!status.last_review) return { tone: 'warning', key: 'mr.neverHeld' }
  const due = status.due_on
  if (!due) return null
  const days = daysBetween(today, due) ?? 0
  if (status.overdue) return { tone: 'warning', key: 'mr.overdueBy', n: Math.max(0, -days) }
  return { tone: 'info', key: 'mr.dueOn', date: due, today: days === 0, n: days }
}
