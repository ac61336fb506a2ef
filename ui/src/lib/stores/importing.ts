// The import wizard's files: picked in the system's chooser or dropped on the window, then
// converted or adopted row by row (the rows' logic lives with the wizard).
import { invoke } from '../platform'
import { runImport, type ImportDeps, type ImportRow, type PickedImportFile, type RunState } from '../logic/importRows'

export const pickImportFiles = () => invoke<PickedImportFile[] | null>('pick_import_files', {})
export const statImportFiles = (args: { paths: unknown[] }) => invoke<PickedImportFile[]>('stat_import_files', args)

export function runImportRows(rows: ImportRow[], repoPath: string, state: RunState, deps: Omit<ImportDeps, 'invoke'>): Promise<void> {
  return runImport(rows, repoPath, state, { invoke, ...deps })
}
