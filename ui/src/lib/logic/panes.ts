// The widths of the tree and the controls pane, and whether either is folded away: set by the
// person with the splitters beside the middle pane and kept in the web view's storage, so the
// cockpit looks the same the next time.
export type PaneSide = 'tree' | 'controls'
export interface PaneState {
  // Null until the person drags: the pane then follows the window's width (the stylesheet's).
  width: number | null
  // Null until the person folds or unfolds it: the pane then follows the window (`folded`).
  collapsed: boolean | null
}
export type Panes = Record<PaneSide, PaneState>

export const PANE_LIMITS: Record<PaneSide, { min: number; max: number }> = {
  tree: { min: 160, max: 480 },
  controls: { min: 200, max: 480 },
}
const KEY = 'pexa.panes'

export function clampWidth(side: PaneSide, width: number): number {
  const { min, max } = PANE_LIMITS[side]
  return Math.round(Math.min(max, Math.max(min, width)))
}

export function initialPanes(): Panes {
  return {
    tree: { width: null, collapsed: null },
    controls: { width: null, collapsed: null },
  }
}

// Whatever was stored by hand or by an older build falls back side by side to the initial layout.
export function loadPanes(storage: Pick<Storage, 'getItem'> | null): Panes {
  const panes = initialPanes()
  let stored: unknown
  try {
    stored = JSON.parse(storage?.getItem(KEY) ?? 'null')
  } catch {
    return panes
  }
  if (!stored || typeof stored !== 'object') return panes
  for (const side of ['tree', 'controls'] as const) {
    const entry = (stored as Record<string, unknown>)[side]
    if (!entry || typeof entry !== 'object') continue
    const { width, collapsed } = entry as Record<string, unknown>
    if (typeof width === 'number' && Number.isFinite(width)) panes[side].width = clampWidth(side, width)
    if (typeof collapsed === 'boolean') panes[side].collapsed = collapsed
  }
  return panes
}

// Below this window width one side pane starts folded, so that the middle keeps at least half of
// the window: the tree while a draft is being written (the writing area), the controls beside a
// home screen (where they have nothing to show). A pane the person folded or unfolded stays so.
export const NARROW_WINDOW = 960
export type MiddleView = 'home' | 'writing' | 'reading'

export function folded(panes: Panes, side: PaneSide, windowWidth: number, middle: MiddleView): boolean {
  const chosen = panes[side].collapsed
  if (chosen !== null) return chosen
  if (windowWidth >= NARROW_WINDOW) return false
  return side === 'tree' ? middle === 'writing' : middle === 'home'
}

export function savePanes(storage: Pick<Storage, 'setItem'> | null, panes: Panes): void {
  try {
    storage?.setItem(KEY, JSON.stringify(panes))
  } catch {
    // A full or refused store only forgets the layout.
  }
}
