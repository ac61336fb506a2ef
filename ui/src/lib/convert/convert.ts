// The import converter: turns a Word, HTML, Markdown or text file into the Markdown body of a
// new draft, with its embedded PNG and JPEG images and notes on what could not be carried over.
// Loaded on the first conversion only; it calls no command and has no side effects.
import mammoth from 'mammoth'
import JSZip from 'jszip'
import { fromHtml } from 'hast-util-from-html'
import { toMdast } from 'hast-util-to-mdast'
import { fromMarkdown } from 'mdast-util-from-markdown'
import { toMarkdown } from 'mdast-util-to-markdown'
import { gfmFromMarkdown, gfmToMarkdown } from 'mdast-util-gfm'
import { gfm } from 'micromark-extension-gfm'
import type { Nodes as HastNodes, Root as HastRoot } from 'hast'
import type { Nodes, Parent, Root, RootContent } from 'mdast'
import { writingSettings } from '../logic/markdownDialect'
import { isSafeUrl } from '../logic/safeUrl'
import { declaredUncompressedSize } from './zipSize'
import { importKind, type ConversionNote, type ConversionResult, type ConvertImagePayload } from './kind'

export { importKind }
export type { ConversionNote, ConversionResult, ConvertImagePayload }

export const IMAGE_TOKEN_PREFIX = 'pexa-import:'
const SKIPPED_IMAGE = 'pexa-skip:unsupported'

// Four times the import limit: a real document never comes near it once unpacked, and the page
// never holds more than this of one package.
export const MAX_UNZIPPED_BYTES = 104_857_600

// The error of a package that unpacks to more than the page may hold.
export const TOO_LARGE = 'convert_too_large'

const REMOVED_ELEMENTS = new Set(['head', 'script', 'style', 'template', 'noscript', 'iframe', 'object', 'embed'])

const IMAGE_TYPES: Record<string, 'png' | 'jpg'> = { 'image/png': 'png', 'image/jpeg': 'jpg' }

function isParent(node: Nodes): node is Parent & Nodes {
  return Array.isArray((node as Parent).children)
}

// Calls `fn` on every parent, children first, so it may rewrite the child list it is given.
function eachParent(node: Nodes, fn: (parent: Parent) => void): void {
  if (!isParent(node)) return
  for (const child of node.children) eachParent(child as Nodes, fn)
  fn(node)
}

export function decodeText(bytes: Uint8Array): { text: string; note: ConversionNote | null } {
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), note: null }
  } catch {
    return { text: new TextDecoder('windows-1252').decode(bytes), note: { kind: 'encoding', detail: 'Windows-1252' } }
  }
}

const FRONT_MATTER = /^---[ \t]*\r?\n[\s\S]*?\r?\n---[ \t]*(?:\r?\n|$)/

export function stripFrontMatter(text: string): { text: string; removed: boolean } {
  const match = FRONT_MATTER.exec(text)
  return match ? { text: text.slice(match[0].length), removed: true } : { text, removed: false }
}

export function textToParagraphs(text: string): Root {
  const root: Root = { type: 'root', children: [] }
  let lines: string[] = []
  const flush = () => {
    if (lines.length === 0) return
    const children: RootContent[] = []
    lines.forEach((line, i) => {
      if (i > 0) children.push({ type: 'break' })
      children.push({ type: 'text', value: line })
    })
    root.children.push({ type: 'paragraph', children: children as never })
    lines = []
  }
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.replace(/\s+$/, '')
    if (line === '') flush()
    else lines.push(line)
  }
  flush()
  return root
}

// A span of 2 or more, with or without double quotes; a single-quoted value is not looked at.
const MERGED_CELL = /(?:colspan|rowspan)\s*=\s*"?\s*(?:\d{2,}|[2-9])/i

export function hasMergedCells(html: string): boolean {
  return MERGED_CELL.test(html)
}

function removeElements(node: HastNodes): void {
  if (!('children' in node)) return
  node.children = node.children.filter((child) => !(child.type === 'element' && REMOVED_ELEMENTS.has(child.tagName))) as typeof node.children
  for (const child of node.children) removeElements(child as HastNodes)
}

type HastElement = Extract<HastNodes, { type: 'element' }>

function elementChildren(node: HastElement): HastElement[] {
  return node.children.filter((c): c is HastElement => c.type === 'element')
}

// A Markdown table always has a header row. A Word table without one would otherwise get an empty
// header above it; its first row, usually the column names anyway, takes that place.
function promoteFirstRows(node: HastNodes): void {
  if (!('children' in node)) return
  for (const child of node.children) promoteFirstRows(child as HastNodes)
  if (node.type !== 'element' || node.tagName !== 'table') return
  const rows = elementChildren(node).flatMap((c) =>
    c.tagName === 'tr' ? [c] : ['thead', 'tbody', 'tfoot'].includes(c.tagName) ? elementChildren(c).filter((r) => r.tagName === 'tr') : [],
  )
  const first = rows[0]
  if (!first || elementChildren(first).some((cell) => cell.tagName === 'th')) return
  for (const cell of elementChildren(first)) if (cell.tagName === 'td') cell.tagName = 'th'
}

export function htmlToTree(html: string): Root {
  const tree: HastRoot = fromHtml(html)
  removeElements(tree)
  promoteFirstRows(tree)
  return toMdast(tree, { document: true }) as Root
}

// JSZip streams an entry piece by piece; its type declarations leave that out.
interface Streamable {
  internalStream(type: 'uint8array'): JSZip.JSZipStreamHelper<Uint8Array>
}

// Whether the package really unpacks to at most `cap` bytes. The sizes a ZIP declares are the
// sender's word, so every entry is inflated here and counted as it comes, each piece dropped at
// once, and the count stops at the cap: what the package declares decides nothing.
export async function unpacksWithin(bytes: Uint8Array, cap: number): Promise<boolean> {
  const zip = await JSZip.loadAsync(bytes)
  let total = 0
  for (const entry of Object.values(zip.files)) {
    if (entry.dir) continue
    const within = await new Promise<boolean>((resolve, reject) => {
      const stream = (entry as unknown as Streamable).internalStream('uint8array')
      stream
        .on('data', (chunk: Uint8Array) => {
          total += chunk.length
          if (total > cap) {
            stream.pause()
            resolve(false)
          }
        })
        .on('error', reject)
        .on('end', () => resolve(true))
        .resume()
    })
    if (!within) return false
  }
  return true
}

// Every image handed over becomes a token or a skip marker; reading comes first, so an image
// whose bytes cannot be read (a linked file) takes no token.
export async function docxToTree(bytes: Uint8Array, notes: ConversionNote[], images: ConvertImagePayload[]): Promise<Root> {
  if (declaredUncompressedSize(bytes, MAX_UNZIPPED_BYTES) > MAX_UNZIPPED_BYTES) throw new Error(TOO_LARGE)
  if (!(await unpacksWithin(bytes, MAX_UNZIPPED_BYTES))) throw new Error(TOO_LARGE)
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer
  const convertImage = mammoth.images.imgElement(async (image) => {
    const ext = IMAGE_TYPES[image.contentType]
    if (!ext) {
      notes.push({ kind: 'imageSkipped', detail: image.contentType })
      return { src: SKIPPED_IMAGE }
    }
    const base64 = await image.readAsBase64String()
    const token = IMAGE_TOKEN_PREFIX + String(images.length).padStart(4, '0')
    images.push({ token, ext, base64 })
    return { src: token }
  })
  // The browser build reads `arrayBuffer`, the one tests run under Node reads `buffer`.
  const input = { arrayBuffer: buffer, buffer: bytes } as unknown as { arrayBuffer: ArrayBuffer }
  const result = await mammoth.convertToHtml(input, { convertImage })
  for (const message of result.messages) notes.push({ kind: 'converter', detail: message.message })
  if (hasMergedCells(result.value)) notes.push({ kind: 'mergedCells' })
  return htmlToTree(result.value)
}

function isEmptyParagraph(node: RootContent): boolean {
  return node.type === 'paragraph' && node.children.length === 0
}

export function dropForeignImages(tree: Root, notes: ConversionNote[]): void {
  let foreign = false
  eachParent(tree, (parent) => {
    parent.children = parent.children.filter((child) => {
      if (child.type !== 'image' || child.url.startsWith(IMAGE_TOKEN_PREFIX)) return true
      if (child.url !== SKIPPED_IMAGE) foreign = true
      return false
    }) as typeof parent.children
  })
  eachParent(tree, (parent) => {
    parent.children = parent.children.filter((child) => !isEmptyParagraph(child)) as typeof parent.children
  })
  if (foreign) notes.push({ kind: 'imagesDropped' })
}

// A link whose address the reader would refuse (javascript:, data:, file: and the like, from an
// HTML anchor or a Word hyperlink field alike) keeps its text and loses the address; so does a
// reference to such a link definition, and the definition goes.
export function dropUnsafeLinks(tree: Root): void {
  const unsafe = new Set<string>()
  eachParent(tree, (parent) => {
    for (const child of parent.children) if (child.type === 'definition' && !isSafeUrl(child.url)) unsafe.add(child.identifier)
  })
  eachParent(tree, (parent) => {
    parent.children = parent.children.flatMap((child) => {
      if (child.type === 'link' && !isSafeUrl(child.url)) return child.children
      if (child.type === 'linkReference' && unsafe.has(child.identifier)) return child.children
      if (child.type === 'definition' && unsafe.has(child.identifier)) return []
      return [child]
    }) as typeof parent.children
  })
}

const BREAK_TAG = /^<br\s*\/?>\s*$/i

function isBlankInline(node: RootContent): boolean {
  return node.type === 'break' || (node.type === 'text' && node.value.trim() === '')
}

export function tidyBreaks(tree: Root): void {
  tree.children = tree.children.filter((child) => !(child.type === 'html' && BREAK_TAG.test(child.value)))
  eachParent(tree, (parent) => {
    if (parent.type === 'root') return
    parent.children = parent.children.map((child) =>
      child.type === 'html' && BREAK_TAG.test(child.value) ? { type: 'break' } : child,
    ) as typeof parent.children
  })
  eachParent(tree, (parent) => {
    parent.children = parent.children.filter(
      (child) => !(child.type === 'paragraph' && child.children.every((c) => isBlankInline(c as RootContent))),
    ) as typeof parent.children
  })
  eachParent(tree, (parent) => {
    if (parent.type !== 'paragraph') return
    const kids = parent.children
    while (kids.length && kids[0].type === 'break') kids.shift()
    while (kids.length && kids[kids.length - 1].type === 'break') kids.pop()
  })
}

export function ensureTitleHeading(tree: Root, title: string): void {
  const first = tree.children[0]
  if (first && first.type === 'heading' && first.depth === 1) return
  tree.children.unshift({ type: 'heading', depth: 1, children: [{ type: 'text', value: title }] })
}

export function prependHint(tree: Root, hint: string): void {
  tree.children.unshift({
    type: 'blockquote',
    children: [{ type: 'paragraph', children: [{ type: 'text', value: `✎ ${hint}` }] }],
  })
}

function parseMarkdown(text: string): Root {
  return fromMarkdown(text, { extensions: [gfm()], mdastExtensions: [gfmFromMarkdown()] })
}

export function serialise(tree: Root): string {
  return toMarkdown(tree, { ...writingSettings, extensions: [gfmToMarkdown()] })
}

export async function convertFile(fileName: string, title: string, hint: string, bytes: Uint8Array | ArrayBuffer): Promise<ConversionResult> {
  const kind = importKind(fileName)
  if (!kind) throw new Error('not_convertible')
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)
  const notes: ConversionNote[] = []
  const images: ConvertImagePayload[] = []
  const decoded = () => {
    const { text, note } = decodeText(data)
    if (note) notes.push(note)
    return text
  }
  let tree: Root
  if (kind === 'docx') {
    tree = await docxToTree(data, notes, images)
    dropForeignImages(tree, notes)
  } else if (kind === 'html') {
    const html = decoded()
    if (hasMergedCells(html)) notes.push({ kind: 'mergedCells' })
    tree = htmlToTree(html)
    dropForeignImages(tree, notes)
  } else if (kind === 'md') {
    const stripped = stripFrontMatter(decoded())
    if (stripped.removed) notes.push({ kind: 'frontmatter' })
    tree = parseMarkdown(stripped.text)
  } else {
    tree = textToParagraphs(decoded())
  }
  dropUnsafeLinks(tree)
  if (kind !== 'txt') tidyBreaks(tree)
  ensureTitleHeading(tree, title)
  prependHint(tree, hint)
  return { body: serialise(tree), images, notes }
}
