// How long the import converter takes to refuse files past its budgets, in the worker the window
// uses: a Word package whose body sits outside word/, the same body in its usual place, and a
// Markdown list and a text file of six million lines (24 MB). Each is refused before it is
// parsed whole, so the time is the count over the bytes.
import { expect, it } from 'vitest'
import JSZip from 'jszip'
import { loadConverter } from '../src/lib/convert/client'

const NS = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
const rels = (target: string) =>
  '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
  `<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="${target}"/>` +
  '</Relationships>'

async function wordFile(bodyPath: string, paragraphs: number): Promise<ArrayBuffer> {
  const zip = new JSZip()
  zip.file(
    '[Content_Types].xml',
    '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
  )
  zip.file('_rels/.rels', rels(bodyPath))
  zip.file(bodyPath, `<w:document ${NS}><w:body>${'<w:p><w:r><w:t>x</w:t></w:r></w:p>'.repeat(paragraphs)}</w:body></w:document>`)
  return zip.generateAsync({ type: 'arraybuffer', compression: 'DEFLATE', compressionOptions: { level: 9 } })
}

const lines = (line: string, n: number) => new TextEncoder().encode(line.repeat(n)).buffer as ArrayBuffer

it('refuses what is past the budgets', async () => {
  const convert = await loadConverter()
  const files: [string, string, () => Promise<ArrayBuffer> | ArrayBuffer][] = [
    ['Word, 200,000 paragraphs, body outside word/', 'a.docx', () => wordFile('elsewhere/main.xml', 200_000)],
    ['Word, 200,000 paragraphs, body in word/', 'b.docx', () => wordFile('word/document.xml', 200_000)],
    ['Word, 1,000,000 paragraphs, body outside word/', 'c.docx', () => wordFile('elsewhere/main.xml', 1_000_000)],
    ['Markdown list, 6 million items', 'd.md', () => lines('- x\n', 6_000_000)],
    ['text, 6 million lines', 'e.txt', () => lines('xyz\n', 6_000_000)],
  ]
  for (const [what, name, make] of files) {
    const bytes = await make()
    const size = bytes.byteLength
    const t0 = performance.now()
    const error = await convert(name, 'T', 'hint', bytes).then(
      () => 'converted',
      (e: Error) => e.message,
    )
    const ms = performance.now() - t0
    console.log(`${what}: ${(size / 1024).toFixed(0)} KB, ${error} in ${ms.toFixed(0)} ms`)
    expect(error).toBe('convert_too_complex')
  }
})
