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

// The budgets of one conversion, checked before the heavy steps (the converter's time and memory
// grow with the elements it reads). A manual of a hundred heavily formatted pages holds some
// 3,000 paragraphs, 15,000 runs and 150,000 elements, nested a few dozen deep; a file past any of
// these limits is built to stall the converter or overflow its stack, and "Adopt as-is" still
// takes it.
export const MAX_ELEMENTS = 250_000
export const MAX_RUNS = 50_000
export const MAX_DEPTH = 200
// Marks of emphasis, links and code in one Markdown paragraph; a paragraph of prose holds dozens.
export const MAX_PARAGRAPH_MARKS = 5_000
export const TOO_COMPLEX = 'convert_too_complex'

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

// Opening tags in markup ("<" and a letter), counted without parsing: the parser's work and
// memory grow with them.
export function tagCount(markup: string, limit = Number.MAX_SAFE_INTEGER): number {
  let count = 0
  for (let at = markup.indexOf('<'); at >= 0; at = markup.indexOf('<', at + 1)) {
    const c = markup.charCodeAt(at + 1)
    if ((c >= 65 && c <= 90) || (c >= 97 && c <= 122)) {
      if (++count > limit) return count
    }
  }
  return count
}

// How deep a tree nests, walked without recursion, stopping past `limit`.
export function treeDepth(tree: { children?: unknown[] }, limit: number): number {
  let deepest = 0
  const stack: [{ children?: unknown[] }, number][] = [[tree, 1]]
  while (stack.length) {
    const [node, depth] = stack.pop()!
    if (depth > deepest) deepest = depth
    if (deepest > limit) return deepest
    for (const child of node.children ?? []) stack.push([child as { children?: unknown[] }, depth + 1])
  }
  return deepest
}

export function htmlToTree(html: string): Root {
  if (tagCount(html, MAX_ELEMENTS) > MAX_ELEMENTS) throw new Error(TOO_COMPLEX)
  const tree: HastRoot = fromHtml(html)
  if (treeDepth(tree, MAX_DEPTH) > MAX_DEPTH) throw new Error(TOO_COMPLEX)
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

// Every part of the package, counted and its nesting followed by a scan of the markup, before any
// of them is parsed. The package's own relationships say which part is the body and where its
// notes, comments and headers sit, so any part, under any name, may be read as markup. A part
// that is not UTF-8 (an image) is counted but its nesting not followed: its bytes would read as
// markup opened and never closed, and a tree the converter builds from it too deep for its stack
// ends as a file too complex all the same.
export async function checkDocxBudget(bytes: Uint8Array): Promise<void> {
  const zip = await JSZip.loadAsync(bytes)
  const utf8 = new TextDecoder('utf-8', { fatal: true })
  let elements = 0
  let runs = 0
  for (const entry of Object.values(zip.files)) {
    if (entry.dir) continue
    const raw = await entry.async('uint8array')
    let xml: string
    let nesting = true
    try {
      xml = utf8.decode(raw)
    } catch {
      xml = new TextDecoder('utf-8').decode(raw)
      nesting = false
    }
    let depth = 0
    for (let at = xml.indexOf('<'); at >= 0; at = xml.indexOf('<', at + 1)) {
      const next = xml[at + 1]
      if (next === '/') {
        depth--
        continue
      }
      if (next === '?' || next === '!') continue
      elements++
      if (xml.startsWith('w:r>', at + 1) || xml.startsWith('w:r ', at + 1)) runs++
      const end = xml.indexOf('>', at)
      if (end < 0) break
      if (nesting && xml[end - 1] !== '/' && ++depth > MAX_DEPTH) throw new Error(TOO_COMPLEX)
      at = end
      if (elements > MAX_ELEMENTS || runs > MAX_RUNS) throw new Error(TOO_COMPLEX)
    }
  }
}

// Every image handed over becomes a token or a skip marker; reading comes first, so an image
// whose bytes cannot be read (a linked file) takes no token.
export async function docxToTree(bytes: Uint8Array, notes: ConversionNote[], images: ConvertImagePayload[]): Promise<Root> {
  if (declaredUncompressedSize(bytes, MAX_UNZIPPED_BYTES) > MAX_UNZIPPED_BYTES) throw new Error(TOO_LARGE)
  if (!(await unpacksWithin(bytes, MAX_UNZIPPED_BYTES))) throw new Error(TOO_LARGE)
  await checkDocxBudget(bytes)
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

// The containers a line opens ("> ", "- ", "1. " in a row), counted without parsing: the parser's
// time grows with the square of how deep they nest.
export function deepestLineNesting(text: string, limit: number): number {
  let deepest = 0
  let depth = 0
  let atStart = true
  for (let i = 0; i < text.length; i++) {
    const c = text[i]
    if (c === '\n') {
      depth = 0
      atStart = true
      continue
    }
    if (!atStart || c === ' ' || c === '\t') continue
    let marker = c === '>' ? 1 : 0
    if (!marker && (c === '-' || c === '*' || c === '+') && (text[i + 1] === ' ' || text[i + 1] === '\t')) marker = 1
    if (!marker && c >= '0' && c <= '9') {
      let j = i
      while (j < text.length && j - i < 10 && text[j] >= '0' && text[j] <= '9') j++
      if ((text[j] === '.' || text[j] === ')') && (text[j + 1] === ' ' || text[j + 1] === '\t')) {
        marker = 1
        i = j
      }
    }
    if (!marker) {
      atStart = false
      continue
    }
    if (++depth > deepest) deepest = depth
    if (deepest > limit) return deepest
  }
  return deepest
}

// The marks of emphasis, links and code in the busiest paragraph: the parser pairs them up in time
// that grows with the square of their number in one paragraph.
export function busiestParagraphMarks(text: string, limit: number): number {
  let busiest = 0
  let marks = 0
  let blankLine = true
  for (let i = 0; i < text.length; i++) {
    const c = text[i]
    if (c === '\n') {
      if (blankLine) marks = 0
      blankLine = true
    } else if (c !== ' ' && c !== '\t' && c !== '\r') {
      blankLine = false
      if (c === '*' || c === '_' || c === '[' || c === ']' || c === '~' || c === '`' || c === '<') {
        if (++marks > busiest) busiest = marks
        if (busiest > limit) return busiest
      }
    }
  }
  return busiest
}

// The nodes a Markdown or text file can make, counted on its lines before it is parsed: every
// line that holds anything is at least one node, every container a line opens another, and so is
// every mark of emphasis, links and code. Prose wrapped over several lines counts high, which a
// real document never comes near the budget with; a list of millions of items is refused before
// the parser holds a tree of it.
export function lineNodeCount(text: string, limit: number, marks = true): number {
  let count = 0
  let blank = true
  let atStart = true
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (c === 10) {
      if (!blank) count++
      blank = true
      atStart = true
    } else if (c !== 32 && c !== 9 && c !== 13) {
      blank = false
      if (!marks) continue
      // > and list markers at the start of a line open containers; * _ [ ] ~ ` < anywhere mark.
      if (c === 42 || c === 95 || c === 91 || c === 93 || c === 126 || c === 96 || c === 60) count++
      else if (atStart && (c === 62 || c === 45 || c === 43)) count++
      else atStart = false
    }
    if (count > limit) return count
  }
  if (!blank) count++
  return count
}

function parseMarkdown(text: string): Root {
  return fromMarkdown(text, { extensions: [gfm()], mdastExtensions: [gfmFromMarkdown()] })
}

export function serialise(tree: Root): string {
  return toMarkdown(tree, { ...writingSettings, extensions: [gfmToMarkdown()] })
}

function nodeCount(tree: Root, limit: number): number {
  let count = 0
  const stack: { children?: unknown[] }[] = [tree]
  while (stack.length && count <= limit) {
    const node = stack.pop()!
    count++
    for (const child of node.children ?? []) stack.push(child as { children?: unknown[] })
  }
  return count
}

// A stack overflow a budget did not foresee is still a file too complex to convert, never the
// engine's own text.
export async function convertFile(fileName: string, title: string, hint: string, bytes: Uint8Array | ArrayBuffer): Promise<ConversionResult> {
  try {
    return await convertWithin(fileName, title, hint, bytes)
  } catch (error) {
    if (error instanceof RangeError) throw new Error(TOO_COMPLEX, { cause: error })
    throw error
  }
}

async function convertWithin(fileName: string, title: string, hint: string, bytes: Uint8Array | ArrayBuffer): Promise<ConversionResult> {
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
    if (deepestLineNesting(stripped.text, MAX_DEPTH) > MAX_DEPTH || busiestParagraphMarks(stripped.text, MAX_PARAGRAPH_MARKS) > MAX_PARAGRAPH_MARKS)
      throw new Error(TOO_COMPLEX)
    if (lineNodeCount(stripped.text, MAX_ELEMENTS) > MAX_ELEMENTS) throw new Error(TOO_COMPLEX)
    tree = parseMarkdown(stripped.text)
    if (treeDepth(tree, MAX_DEPTH) > MAX_DEPTH || nodeCount(tree, MAX_ELEMENTS) > MAX_ELEMENTS) throw new Error(TOO_COMPLEX)
  } else {
    const text = decoded()
    // Each line becomes a text and a break; its marks are only text.
    if (lineNodeCount(text, MAX_ELEMENTS / 2, false) > MAX_ELEMENTS / 2) throw new Error(TOO_COMPLEX)
    tree = textToParagraphs(text)
  }
  dropUnsafeLinks(tree)
  if (kind !== 'txt') tidyBreaks(tree)
  ensureTitleHeading(tree, title)
  prependHint(tree, hint)
  return { body: serialise(tree), images, notes }
}
