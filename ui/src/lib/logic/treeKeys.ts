// The document tree as one list of the rows a person can reach, in screen order, and what each
// key of the usual tree pattern does on it: the tree is one Tab stop, the arrows move and open and
// close, Home and End go to the ends, and typing jumps to the next title that starts so.
export interface TreeRow {
  key: string
  level: number
  parent: string | null
  // Set for a section or group heading: its collapse key and whether it is open.
  toggle?: string
  open?: boolean
  // What type-ahead matches: the title, and the id for a document.
  label: string
  id?: string
}

export type TreeMove = { focus: string } | { toggle: string } | null

export function treeKeyMove(rows: TreeRow[], at: string | null, key: string): TreeMove {
  if (rows.length === 0) return null
  const i = Math.max(
    0,
    rows.findIndex((r) => r.key === at),
  )
  const row = rows[i]
  switch (key) {
    case 'ArrowDown':
      return i + 1 < rows.length ? { focus: rows[i + 1].key } : null
    case 'ArrowUp':
      return i > 0 ? { focus: rows[i - 1].key } : null
    case 'Home':
      return { focus: rows[0].key }
    case 'End':
      return { focus: rows[rows.length - 1].key }
    case 'ArrowRight':
      if (row.toggle === undefined) return null
      if (!row.open) return { toggle: row.toggle }
      return rows[i + 1]?.parent === row.key ? { focus: rows[i + 1].key } : null
    case 'ArrowLeft':
      if (row.toggle !== undefined && row.open) return { toggle: row.toggle }
      return row.parent !== null ? { focus: row.parent } : null
    default:
      return null
  }
}

// The next row after `at` (wrapping) whose title or id begins with the typed text.
export function typeAhead(rows: TreeRow[], at: string | null, typed: string): string | null {
  const wanted = typed.toLocaleLowerCase()
  if (wanted === '' || rows.length === 0) return null
  const from = rows.findIndex((r) => r.key === at)
  // A first letter looks from the next row on; a longer text may stay on the row it matched.
  const offset = wanted.length === 1 ? 1 : 0
  for (let n = 0; n < rows.length; n++) {
    const r = rows[(from + offset + n + rows.length) % rows.length]
    if (r.label.toLocaleLowerCase().startsWith(wanted) || (r.id ?? '').toLocaleLowerCase().startsWith(wanted)) return r.key
  }
  return null
}
