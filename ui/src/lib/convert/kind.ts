// What the import wizard needs of the converter without loading it: the kind of a file by its
// extension, and the shapes of a conversion's result.

export type ImportKind = 'docx' | 'html' | 'md' | 'txt'

export interface ConversionNote {
  kind: 'encoding' | 'frontmatter' | 'imageSkipped' | 'converter' | 'mergedCells' | 'imagesDropped'
  detail?: string
}

export interface ConvertImagePayload {
  token: string
  ext: 'png' | 'jpg'
  base64: string
}

export interface ConversionResult {
  body: string
  images: ConvertImagePayload[]
  notes: ConversionNote[]
}

const KINDS: Record<string, ImportKind> = {
  docx: 'docx',
  html: 'html',
  htm: 'html',
  md: 'md',
  markdown: 'md',
  txt: 'txt',
}

// A dot that starts the name (".md") marks a hidden file, not an extension.
export function importKind(fileName: string): ImportKind | null {
  const dot = fileName.lastIndexOf('.')
  if (dot <= 0) return null
  const ext = fileName.slice(dot + 1).toLowerCase()
  return Object.prototype.hasOwnProperty.call(KINDS, ext) ? KINDS[ext] : null
}
