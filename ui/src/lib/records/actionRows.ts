// Action rows: the task-list lines of a record that the back end's action collection reads from
// released records and drafts. A row is written so that both readers take it back as written.

export interface ActionRow {
  what: string
  owner: string
  due: string
  done: boolean
}

const OWNER_SEP = ' — '
const DUE_SEP = ' · '
const DATE = /^\d{4}-\d{2}-\d{2}$/
// "- ", an optional box, the text up to the next double asterisk (the back end ends it there
// too), then optionally the owner and the due date.
const ROW = /^- (?:\[([ xX])\] )?\*\*((?:(?!\*\*).)+)\*\*(?: \u2014 (.*?)(?: \u00b7 (.*))?)?$/

function oneLine(text: string): string {
  return text.replace(/[\r\n\t]/g, ' ').trim()
}

// The back end ends the text at its first "**", so none may stand inside, and a final "*" would
// join the closing pair.
export function cleanWhat(what: string): string {
  let s = oneLine(what)
  while (s.includes('**')) s = s.replace(/\*\*+/g, '*')
  while (s.endsWith('*')) s = s.slice(0, -1).trimEnd()
  return s
}

// The owner ends at the first " · ", so it may hold none, nor end where one would begin.
export function cleanOwner(owner: string): string {
  let s = oneLine(owner)
  while (s.includes(DUE_SEP)) s = s.split(DUE_SEP).join(' ')
  while (s.endsWith(' ·')) s = s.slice(0, -2).trimEnd()
  return s
}

export function writeRow(row: ActionRow): string | null {
  const what = cleanWhat(row.what)
  if (what === '') return null
  const owner = cleanOwner(row.owner)
  const due = oneLine(row.due)
  let line = `${row.done ? '- [x]' : '- [ ]'} **${what}**`
  if (owner !== '' && due !== '') line += OWNER_SEP + owner + DUE_SEP + due
  else if (owner !== '' || due !== '') line += OWNER_SEP + (owner || due)
  return line
}

export function writeRows(rows: ActionRow[]): string {
  return rows
    .map(writeRow)
    .filter((l): l is string => l !== null)
    .join('\n')
}

export function readRow(line: string): ActionRow | null {
  const m = ROW.exec(line.trimEnd())
  if (!m) return null
  const done = m[1] === 'x' || m[1] === 'X'
  const what = m[2]
  let owner = (m[3] ?? '').trim()
  let due = (m[4] ?? '').trim()
  if (m[4] === undefined && DATE.test(owner)) {
    due = owner
    owner = ''
  }
  return { what, owner, due, done }
}

// Null when a single non-blank line is not a row: the section is then shown as a text.
export function readRows(text: string): ActionRow[] | null {
  if (text.trim() === '') return []
  const rows: ActionRow[] = []
  for (const line of text.split(/\r?\n/)) {
    if (line.trim() === '') continue
    const row = readRow(line)
    if (!row) return null
    rows.push(row)
  }
  return rows
}

export function emptyRow(): ActionRow {
  return { what: '', owner: '', due: '', done: false }
}
