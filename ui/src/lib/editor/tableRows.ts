// A new table row takes the cursor, as in any word processor: the toolbar's "add row" puts it in
// the same column of the new row, and Tab in the last cell adds a row and moves to its first cell.
import type { Ctx, MilkdownPlugin } from '@milkdown/kit/ctx'
import { addRowWithAlignment } from '@milkdown/kit/preset/gfm'
import { keymap } from '@milkdown/kit/prose/keymap'
import { TextSelection, type Command } from '@milkdown/kit/prose/state'
import { isInTable, selectedRect } from '@milkdown/kit/prose/tables'
import { $prose } from '@milkdown/kit/utils'

export function addRowBelow(ctx: Ctx, column: 'same' | 'first'): Command {
  return (state, dispatch) => {
    if (!isInTable(state)) return false
    if (!dispatch) return true
    const rect = selectedRect(state)
    const tr = addRowWithAlignment(ctx, state.tr, rect, rect.bottom)
    const table = tr.doc.nodeAt(rect.tableStart - 1)
    if (!table) return false
    let at = rect.tableStart
    for (let i = 0; i < rect.bottom; i++) at += table.child(i).nodeSize
    const row = table.child(rect.bottom)
    const col = column === 'first' ? 0 : Math.min(rect.left, row.childCount - 1)
    at += 1
    for (let c = 0; c < col; c++) at += row.child(c).nodeSize
    tr.setSelection(TextSelection.near(tr.doc.resolve(at + 1)))
    dispatch(tr.scrollIntoView())
    return true
  }
}

export const tableRowPlugins: MilkdownPlugin[] = [
  $prose((ctx) =>
    keymap({
      Tab: (state, dispatch) => {
        if (!isInTable(state)) return false
        const rect = selectedRect(state)
        if (rect.bottom !== rect.map.height || rect.right !== rect.map.width) return false
        return addRowBelow(ctx, 'first')(state, dispatch)
      },
    }),
  ),
].flat()
