// The import wizard's files: picked in the system's chooser or dropped on the window, then
// converted or adopted row by row (the rows' logic lives with the wizard).
import { call } from '../commands'
import { runImport, type ImportDeps, type ImportRow, type RunState } from '../logic/importRows'

export const pickImportFiles = () => call('pick_import_files')
export const statImportFiles = (args: { paths: string[] }) => call('stat_import_files', args)

export function runImportRows(rows: ImportRow[], repoPath: string, state: RunState, deps: Omit<ImportDeps, 'call'>): Promise<void> {
  return runImport(rows, repoPath, state, { call, ...deps })
}
