// The import wizard's rows and run, apart from the view: each listed file, its defaults, the
// cover page of an adopted file and the one-after-another import.
import { importKind, type ConversionNote, type ConvertImagePayload } from '../convert/kind'
import type { PickedImportFile } from '../generated/answers'
import type { DocumentSummary } from '../types/repository'
import { supersededId } from './util'
import { CommandRejection } from '../bridge'

export const IMPORT_MAX_BYTES = 26_214_400
export const LARGE_FILE_BYTES = 2_097_152
export const DOC_TYPES = ['POL', 'PRO', 'SPEC', 'REC'] as const

export type Route = 'convert' | 'adopt'
export type RowStatus = 'ready' | 'adopting' | 'done' | 'failed'

export type { PickedImportFile }

export interface ImportRow {
  path: string
  name: string
  size: number
  sha256: string | null
  route: Route
  docType: string
  title: string
  legacyId: string
  supersedes: string | null
  status: RowStatus
  docId: string | null
  error: string | null
  notes: ConversionNote[]
  tooLarge: boolean
  large: boolean
}

export type Translate = (key: string, params?: Record<string, unknown>) => string

export function defaultRoute(name: string): Route {
  return importKind(name) ? 'convert' : 'adopt'
}

export function titleFromFileName(name: string): string {
  const title = name
    .replace(/\.[^.]+$/, '')
    .replace(/[_.-]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
  return title === '' ? name : title
}

// The earlier import of the very same file, unless a released document already replaces it.
export function proposedSupersedes(sha256: string | null, documents: DocumentSummary[]): string | null {
  if (!sha256) return null
  const replaced = new Set<string>()
  for (const d of documents) {
    if (d.status === 'released' && supersededId(d.supersedes) !== '') {
      replaced.add(supersededId(d.supersedes))
    }
  }
  const match = documents.find((d) => d.imported_sha256 === sha256 && !replaced.has(d.doc_id))
  return match ? match.doc_id : null
}

export function sizeText(size: number): string {
  if (size < 1_048_576) return `${Math.max(1, Math.round(size / 1024))} KB`
  return `${(size / 1_048_576).toFixed(1)} MB`
}

export function isRunnable(row: ImportRow): boolean {
  return !row.tooLarge && row.status !== 'done' && row.title.trim() !== ''
}

export function newRow(file: PickedImportFile, documents: DocumentSummary[]): ImportRow {
  return {
    path: file.path,
    name: file.name,
    size: file.size,
    sha256: file.sha256 ?? null,
    route: defaultRoute(file.name),
    docType: 'PRO',
    title: titleFromFileName(file.name),
    legacyId: '',
    supersedes: proposedSupersedes(file.sha256 ?? null, documents),
    status: 'ready',
    docId: null,
    error: null,
    notes: [],
    tooLarge: file.size > IMPORT_MAX_BYTES,
    large: file.size > LARGE_FILE_BYTES && file.size <= IMPORT_MAX_BYTES,
  }
}

// Appends the files whose path is not listed yet, in their order.
export function addCandidates(rows: ImportRow[], files: PickedImportFile[], documents: DocumentSummary[]): void {
  for (const file of files) {
    if (rows.some((r) => r.path === file.path)) continue
    rows.push(newRow(file, documents))
  }
}

// A title or file name written into Markdown as plain text: it can add no heading, link, HTML
// or placeholder, and stays on its line.
export function literalText(text: string): string {
  return text.replace(/[\r\n]+/g, ' ').replace(/[\\`*_{}[\]()#+\-.!|<>&~]/g, '\\$&')
}

export function coverPage(title: string, fileName: string, t: Translate): string {
  return (
    `# ${literalText(title.trim())}\n\n` +
    `${t('import.coverIntro', { file: literalText(fileName) })}\n\n` +
    `**${t('import.attachmentLabel')}:** {{attachment}}\n`
  )
}

export function noteText(note: ConversionNote, t: Translate): string {
  switch (note.kind) {
    case 'converter':
      return note.detail ?? ''
    case 'imageSkipped':
      return t('import.noteImageSkipped', { type: note.detail ?? '?' })
    case 'imagesDropped':
      return t('import.noteImagesDropped')
    case 'mergedCells':
      return t('import.noteMergedCells')
    case 'encoding':
      return t('import.noteEncoding', { encoding: note.detail ?? '?' })
    case 'frontmatter':
      return t('import.noteFrontmatter')
  }
}

export type { ConvertFile } from '../convert/client'
import type { ConvertFile } from '../convert/client'
import type { call } from '../commands'

export interface ImportDeps {
  call: typeof call
  loadConverter: () => Promise<ConvertFile>
  t: Translate
  today: () => string
}

// A rejection of a command names its code (free text passed on names itself); anything thrown
// inside the interface (the converter, the bridge itself) counts as a failed conversion, but for
// a package too large to unpack, which the person should hear as such.
function failureOf(reason: unknown): string {
  if (reason instanceof CommandRejection) return reason.code === 'command_failed' && reason.detail !== null ? reason.detail : reason.code
  if (typeof reason === 'string') return reason
  if (!(reason instanceof Error)) return 'convert_failed'
  return reason.message === 'convert_too_large' || reason.message === 'convert_too_complex' ? reason.message : 'convert_failed'
}

function legacyOf(row: ImportRow): string | null {
  const id = row.legacyId.trim()
  return id === '' ? null : id
}

async function convertRow(row: ImportRow, repoPath: string, deps: ImportDeps): Promise<{ doc_id?: string }> {
  const supersedes = row.supersedes
  const bytes = await deps.call('read_import_file', { path: row.path })
  const convert = await deps.loadConverter()
  const hint = deps.t('import.hint', { file: row.name })
  const title = row.title.trim()
  const result = await convert(row.name, title, hint, bytes)
  row.notes = result.notes
  const images: ConvertImagePayload[] = result.images
  return deps.call('convert_document', {
    repoPath,
    source: row.path,
    docType: row.docType,
    title,
    legacyId: legacyOf(row),
    supersedes,
    created: deps.today(),
    body: result.body,
    hint,
    images,
  })
}

function adoptRow(row: ImportRow, repoPath: string, deps: ImportDeps): Promise<{ doc_id?: string }> {
  return deps.call('adopt_document', {
    repoPath,
    source: row.path,
    docType: row.docType,
    title: row.title.trim(),
    legacyId: legacyOf(row),
    created: deps.today(),
    body: coverPage(row.title, row.name, deps.t),
  })
}

export interface RunState {
  running: boolean
}

// Strictly one row after another; a failed row does not stop the run.
export async function runImport(rows: ImportRow[], repoPath: string, state: RunState, deps: ImportDeps): Promise<void> {
  if (state.running) return
  state.running = true
  try {
    for (const row of rows) {
      if (!isRunnable(row)) continue
      row.status = 'adopting'
      row.error = null
      row.notes = []
      try {
        const created = row.route === 'convert' ? await convertRow(row, repoPath, deps) : await adoptRow(row, repoPath, deps)
        row.docId = created?.doc_id ?? null
        row.status = 'done'
      } catch (e) {
        row.error = failureOf(e)
        row.status = 'failed'
      }
    }
  } finally {
    state.running = false
  }
}
