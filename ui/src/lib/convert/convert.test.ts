import { deflateRawSync, constants as zlib } from 'node:zlib'
import { describe, expect, it, vi } from 'vitest'
import JSZip from 'jszip'
import mammoth from 'mammoth'
import { convertFile, importKind, MAX_ELEMENTS, MAX_UNZIPPED_BYTES } from './convert'
import { declaredUncompressedSize } from './zipSize'

const HINT = 'Imported from f — verify the content against the original before release.'
const enc = (s: string) => new TextEncoder().encode(s)

// ---- a DOCX made in the test --------------------------------------------------------------

const NS = [
  'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"',
  'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"',
  'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"',
  'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"',
  'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"',
].join(' ')

interface DocxImage {
  file: string // under word/media/, or an absolute path for a linked image
  linked?: boolean
}

function drawing(rel: string, linked: boolean, alt: string): string {
  const blip = linked ? `<a:blip r:link="${rel}"/>` : `<a:blip r:embed="${rel}"/>`
  return (
    `<w:r><w:drawing><wp:inline><wp:docPr id="1" name="p" descr="${alt}"/><a:graphic><a:graphicData>` +
    `<pic:pic><pic:blipFill>${blip}</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>`
  )
}

async function docx(paragraphs: string[], images: DocxImage[] = []): Promise<Uint8Array> {
  const zip = new JSZip()
  zip.file(
    '[Content_Types].xml',
    '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Default Extension="png" ContentType="image/png"/><Default Extension="jpeg" ContentType="image/jpeg"/>' +
      '<Default Extension="emf" ContentType="image/x-emf"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
      '</Types>',
  )
  zip.file(
    '_rels/.rels',
    '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>' +
      '</Relationships>',
  )
  const rels: string[] = []
  const runs: string[] = []
  images.forEach((img, i) => {
    const id = `rIdImg${i}`
    const type = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/image'
    if (img.linked) {
      rels.push(`<Relationship Id="${id}" Type="${type}" Target="file://${img.file}" TargetMode="External"/>`)
    } else {
      rels.push(`<Relationship Id="${id}" Type="${type}" Target="media/${img.file}"/>`)
      zip.file(`word/media/${img.file}`, new Uint8Array([i + 1, 2, 3, 4]))
    }
    runs.push(`<w:p>${drawing(id, !!img.linked, `picture ${i}`)}</w:p>`)
  })
  zip.file(
    'word/_rels/document.xml.rels',
    `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${rels.join('')}</Relationships>`,
  )
  const text = paragraphs.map((p) => `<w:p><w:r><w:t xml:space="preserve">${p}</w:t></w:r></w:p>`).join('')
  zip.file('word/document.xml', `<?xml version="1.0" encoding="UTF-8"?><w:document ${NS}><w:body>${text}${runs.join('')}</w:body></w:document>`)
  return zip.generateAsync({ type: 'uint8array' })
}

// Rewrites the declared size of every central-directory entry, leaving the data as it is.
function declareSize(zip: Uint8Array, size: number): Uint8Array {
  const out = zip.slice()
  const view = new DataView(out.buffer)
  for (let at = 0; at + 46 <= out.length; at++) {
    if (view.getUint32(at, true) === 0x02014b50) view.setUint32(at + 24, size, true)
  }
  return out
}

// ---- the kinds ----------------------------------------------------------------------------

describe('importKind', () => {
  it.each([
    ['Handbook.DOCX', 'docx'],
    ['page.htm', 'html'],
    ['page.HTML', 'html'],
    ['notes.markdown', 'md'],
    ['archive.tar.md', 'md'],
    ['readme.txt', 'txt'],
    ['.md', null],
    ['name.', null],
    ['scan.pdf', null],
    ['noextension', null],
  ])('%s is %s', (name, kind) => expect(importKind(name)).toBe(kind))

  it('refuses to convert a file without a kind', async () => {
    await expect(convertFile('scan.pdf', 'T', HINT, enc('x'))).rejects.toThrow('not_convertible')
  })
})

// ---- text kinds: one table ----------------------------------------------------------------

const cp1252 = new Uint8Array([0x43, 0x61, 0x66, 0xe9, 0x0a]) // "Café\n" in Windows-1252

describe('convertFile on text kinds', () => {
  it.each([
    {
      what: 'text paragraphs joined by hard breaks',
      name: 'n.txt',
      input: enc('a  \nb\n\n   c\n'),
      body: `> ✎ ${HINT}\n\n# T\n\na\\\nb\n\n&#x20;  c\n`,
      notes: [],
    },
    { what: 'blank text gives hint and title', name: 'n.txt', input: enc('\n  \n\t\n'), body: `> ✎ ${HINT}\n\n# T\n`, notes: [] },
    {
      what: 'Windows-1252 with é',
      name: 'n.txt',
      input: cp1252,
      body: `> ✎ ${HINT}\n\n# T\n\nCafé\n`,
      notes: [{ kind: 'encoding', detail: 'Windows-1252' }],
    },
    {
      what: 'front matter removed',
      name: 'n.md',
      input: enc('---\ntitle: x\n---\nBody _here_.\n'),
      body: `> ✎ ${HINT}\n\n# T\n\nBody _here_.\n`,
      notes: [{ kind: 'frontmatter' }],
    },
    {
      what: 'front matter of an empty line',
      name: 'n.md',
      input: enc('---\r\n\r\n---  \r\nKept.'),
      body: `> ✎ ${HINT}\n\n# T\n\nKept.\n`,
      notes: [{ kind: 'frontmatter' }],
    },
    {
      what: 'front matter without a closing line is kept',
      name: 'n.md',
      input: enc('---\nstill text\n'),
      body: `> ✎ ${HINT}\n\n# T\n\n---\n\nstill text\n`,
      notes: [],
    },
    {
      what: 'an existing H1 and the writing settings',
      name: 'n.md',
      input: enc('# Own title\n\n* one\n* two\n\n*em* and __strong__\n\n    code\n\n![i](https://x/y.png)<br>\n'),
      body: `> ✎ ${HINT}\n\n# Own title\n\n- one\n- two\n\n_em_ and **strong**\n\n\`\`\`\ncode\n\`\`\`\n\n![i](https://x/y.png)\n`,
      notes: [],
    },
    {
      what: 'HTML without its scripts, styles and foreign images',
      name: 'p.html',
      input: enc(
        '<html><head><title>x</title><style>p{}</style></head><body><h2>Scope</h2><script>alert(1)</script>' +
          '<p><img src="https://example.org/a.png"><img src="data:image/png;base64,AA=="></p><ul><li>first</li></ul>' +
          '<p>a<br><br></p><iframe src="x"></iframe></body></html>',
      ),
      body: `> ✎ ${HINT}\n\n# T\n\n## Scope\n\n- first\n\na\n`,
      notes: [{ kind: 'imagesDropped' }],
    },
  ])('$what', async ({ name, input, body, notes }) => {
    const got = await convertFile(name, 'T', HINT, input)
    expect(got.body).toBe(body)
    expect(got.notes).toEqual(notes)
    expect(got.images).toEqual([])
  })
})

describe('merged cells', () => {
  it.each([
    ['<td colspan="2">', true],
    ['<td COLSPAN = 3>', true],
    ['<td rowspan=" 12">', true],
    ['<td colspan="1">', false],
    ["<td colspan='2'>", false],
  ])('%s → %s', async (cell, merged) => {
    const html = `<table><tr><th>h</th><th>i</th></tr><tr>${cell}x</td></tr></table>`
    const got = await convertFile('t.html', 'T', HINT, enc(html))
    expect(got.notes.some((n) => n.kind === 'mergedCells')).toBe(merged)
    expect(got.body).toContain('| h')
  })
})

// ---- DOCX ---------------------------------------------------------------------------------

describe('convertFile on DOCX', () => {
  it('extracts PNG and JPEG under tokens and skips an EMF', async () => {
    const file = await docx(['Purpose of the procedure'], [{ file: 'a.png' }, { file: 'b.emf' }, { file: 'c.jpeg' }])
    const got = await convertFile('Quality.docx', 'Quality', HINT, file)
    expect(got.images.map((i) => [i.token, i.ext])).toEqual([
      ['pexa-import:0000', 'png'],
      ['pexa-import:0001', 'jpg'],
    ])
    expect(got.images[0].base64).toBe(btoa(String.fromCharCode(1, 2, 3, 4)))
    expect(got.notes.filter((n) => n.kind === 'imageSkipped')).toEqual([{ kind: 'imageSkipped', detail: 'image/x-emf' }])
    expect(got.notes.some((n) => n.kind === 'imagesDropped')).toBe(false)
    expect(got.body).toBe(
      `> ✎ ${HINT}\n\n# Quality\n\nPurpose of the procedure\n\n![picture 0](pexa-import:0000)\n\n![picture 2](pexa-import:0001)\n`,
    )
  })

  it('never reads a linked image and goes on with the embedded one', async () => {
    const file = await docx([], [{ file: '/etc/hostname', linked: true }, { file: 'e.png' }])
    const got = await convertFile('l.docx', 'L', HINT, file)
    expect(got.images.map((i) => i.token)).toEqual(['pexa-import:0000'])
    expect(got.images[0].base64).toBe(btoa(String.fromCharCode(2, 2, 3, 4)))
    expect(got.notes.filter((n) => n.kind === 'converter')).toHaveLength(1)
    expect(got.body).toContain('![picture 1](pexa-import:0000)')
  })

  it('refuses a package that declares more than four times the import limit', async () => {
    const file = declareSize(await docx(['x']), 2 ** 30 / 5)
    expect(declaredUncompressedSize(file)).toBeGreaterThan(MAX_UNZIPPED_BYTES)
    const run = vi.spyOn(mammoth, 'convertToHtml')
    await expect(convertFile('big.docx', 'B', HINT, file)).rejects.toThrow('convert_too_large')
    expect(run).not.toHaveBeenCalled()
    run.mockRestore()
  })

  it('fails on a file that is no ZIP package', async () => {
    await expect(convertFile('x.docx', 'X', HINT, enc('plain text'))).rejects.toThrow()
  })
})

// ---- hostile packages and links -----------------------------------------------------------

// A ZIP whose one entry declares 1 KB and inflates to `gib` GiB of zeros: a run of independent
// deflate blocks of 16 MiB each, then an empty last block. CRCs are left wrong; nothing reads
// that far.
function bomb(gib: number): Uint8Array {
  const block = deflateRawSync(Buffer.alloc(16 << 20), { finishFlush: zlib.Z_FULL_FLUSH })
  const last = deflateRawSync(Buffer.alloc(0))
  const data = Buffer.concat([...Array.from({ length: gib * 64 }, () => block), last])
  const name = Buffer.from('word/document.xml')
  const local = Buffer.alloc(30)
  local.writeUInt32LE(0x04034b50, 0)
  local.writeUInt16LE(20, 4)
  local.writeUInt16LE(8, 8)
  local.writeUInt32LE(data.length, 18)
  local.writeUInt32LE(1024, 22)
  local.writeUInt16LE(name.length, 26)
  const central = Buffer.alloc(46)
  central.writeUInt32LE(0x02014b50, 0)
  central.writeUInt16LE(20, 4)
  central.writeUInt16LE(20, 6)
  central.writeUInt16LE(8, 10)
  central.writeUInt32LE(data.length, 20)
  central.writeUInt32LE(1024, 24)
  central.writeUInt16LE(name.length, 28)
  const offset = local.length + name.length + data.length
  const end = Buffer.alloc(22)
  end.writeUInt32LE(0x06054b50, 0)
  end.writeUInt16LE(1, 8)
  end.writeUInt16LE(1, 10)
  end.writeUInt32LE(central.length + name.length, 12)
  end.writeUInt32LE(offset, 16)
  return new Uint8Array(Buffer.concat([local, name, data, central, name, end]))
}

// A compressed package of one body, as a hostile sender would make it: small on disk, many
// elements once unpacked.
async function packedDocx(body: string): Promise<Uint8Array> {
  const zip = await JSZip.loadAsync(await docx([]))
  zip.file('word/document.xml', `<?xml version="1.0" encoding="UTF-8"?><w:document ${NS}><w:body>${body}</w:body></w:document>`)
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE', compressionOptions: { level: 9 } })
}

describe('convertFile within its budgets', () => {
  const nested = (open: string, close: string, n: number) => open.repeat(n) + 'x' + close.repeat(n)

  it.each([
    ['1.6 million empty paragraphs (10 MB unpacked)', () => packedDocx('<w:p/>'.repeat(1_600_000)), 16_000],
    ['a run in each of 300,000 paragraphs', () => packedDocx('<w:p><w:r><w:t>x</w:t></w:r></w:p>'.repeat(300_000)), 32_000],
    ['60,000 runs in one paragraph', () => packedDocx(`<w:p>${'<w:r><w:t>x</w:t></w:r>'.repeat(60_000)}</w:p>`), 32_000],
    ['tables nested 300 deep', () => packedDocx(nested('<w:tbl><w:tr><w:tc>', '</w:tc></w:tr></w:tbl>', 100)), 32_000],
  ])(
    'refuses a DOCX of %s before converting it',
    async (_, make, packedBytes) => {
      const file = await make()
      expect(file.length).toBeLessThan(packedBytes)
      const run = vi.spyOn(mammoth, 'convertToHtml')
      await expect(convertFile('h.docx', 'H', HINT, file)).rejects.toThrow('convert_too_complex')
      expect(run).not.toHaveBeenCalled()
      run.mockRestore()
    },
    60_000,
  )

  it.each([
    ['h.html', '<p>x</p>'.repeat(260_000)],
    ['h.html', nested('<div>', '</div>', 5_000)],
    ['h.html', nested('<b>', '</b>', 5_000)],
    ['h.md', '>'.repeat(100_000) + ' x'],
    ['h.md', nested('[', '](u)', 20_000)],
    ['h.md', '*a'.repeat(50_000)],
    ['h.md', '- '.repeat(5_000) + 'x'],
    ['h.md', '> - 1. '.repeat(70) + 'x'],
    ['h.md', Array.from({ length: 150 }, (_, k) => ' '.repeat(2 * k) + '- x').join('\n')],
  ])(
    'refuses %s past its budget with its own reason',
    async (name, text) => {
      await expect(convertFile(name, 'H', HINT, enc(text))).rejects.toThrow('convert_too_complex')
    },
    60_000,
  )

  // The package's relationships name the body; the counts follow it wherever it is.
  async function movedBody(path: string, body: string): Promise<Uint8Array> {
    const zip = await JSZip.loadAsync(await docx([]))
    zip.remove('word/document.xml')
    zip.file(
      '_rels/.rels',
      '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
        `<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="${path}"/>` +
        '</Relationships>',
    )
    zip.file(path, `<?xml version="1.0" encoding="UTF-8"?><w:document ${NS}><w:body>${body}</w:body></w:document>`)
    return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE', compressionOptions: { level: 9 } })
  }
  const paragraphs = (n: number) => '<w:p><w:r><w:t>x</w:t></w:r></w:p>'.repeat(n)

  it.each(['body/main.xml', 'word/sub/document.xml', 'document.bin', 'word/media/image1.png'])(
    'counts a DOCX body stored as %s before converting it',
    async (path) => {
      // Its place alone decides nothing: a small body there converts.
      const small = await convertFile('m.docx', 'M', HINT, await movedBody(path, paragraphs(3)))
      expect(small.body.split('x').length - 1).toBeGreaterThanOrEqual(3)
      const run = vi.spyOn(mammoth, 'convertToHtml')
      // 4 elements a paragraph: just past the element budget.
      const file = await movedBody(path, paragraphs(MAX_ELEMENTS / 4 + 1))
      await expect(convertFile('m.docx', 'M', HINT, file)).rejects.toThrow('convert_too_complex')
      expect(run).not.toHaveBeenCalled()
      run.mockRestore()
    },
    60_000,
  )

  it('counts a Markdown list and a text file on their lines before parsing them', async () => {
    // A list item is a marker and a line: just past the budget, and just inside it.
    const items = (n: number) => '- a\n'.repeat(n)
    await expect(convertFile('l.md', 'L', HINT, enc(items(MAX_ELEMENTS / 2 + 1)))).rejects.toThrow('convert_too_complex')
    await expect(convertFile('l.txt', 'L', HINT, enc('a\n'.repeat(MAX_ELEMENTS / 2 + 1)))).rejects.toThrow('convert_too_complex')
    expect((await convertFile('l.md', 'L', HINT, enc(items(2_000)))).body.split('- a').length - 1).toBe(2_000)
    expect((await convertFile('l.txt', 'L', HINT, enc('a\n\n'.repeat(2_000)))).body.split('a').length - 1).toBeGreaterThanOrEqual(2_000)
    // Prose lines with marks in a text file are only lines.
    expect((await convertFile('p.txt', 'P', HINT, enc('*a* [b] _c_ `d`\n'.repeat(40_000)))).body).toContain('[b]')
  }, 60_000)

  it('converts a document just inside the budgets', async () => {
    const got = await convertFile('ok.docx', 'Ok', HINT, await packedDocx('<w:p><w:r><w:t>Step</w:t></w:r></w:p>'.repeat(2_000)))
    expect(got.body.split('Step').length - 1).toBe(2_000)
  }, 60_000)
})

describe('convertFile on hostile input', () => {
  it('refuses a package that declares 1 KB and inflates to 2 GiB, holding far less than the cap', async () => {
    const file = bomb(2)
    expect(declaredUncompressedSize(file)).toBe(1024)
    const run = vi.spyOn(mammoth, 'convertToHtml')
    const before = process.memoryUsage()
    let peak = 0
    const sample = setInterval(() => {
      const now = process.memoryUsage()
      peak = Math.max(peak, now.rss - before.rss, now.arrayBuffers - before.arrayBuffers)
    }, 1)
    try {
      await expect(convertFile('bomb.docx', 'B', HINT, file)).rejects.toThrow('convert_too_large')
    } finally {
      clearInterval(sample)
    }
    expect(run).not.toHaveBeenCalled()
    run.mockRestore()
    expect(peak).toBeLessThan(MAX_UNZIPPED_BYTES)
  }, 60_000)

  const unsafe = ['javascript:alert(1)', 'vbscript:msgbox(1)', 'data:text/html,<b>x</b>', 'file:///etc/passwd']

  it.each(unsafe)('keeps the text of an HTML link to %s and drops the address', async (url) => {
    const html = `<p>See <a href="${url}">the form</a> and <a href="https://example.com/a">the site</a>.</p>`
    const got = await convertFile('p.html', 'P', HINT, enc(html))
    expect(got.body).toBe(`> ✎ ${HINT}\n\n# P\n\nSee the form and [the site](https://example.com/a).\n`)
  })

  it('keeps the text of Word hyperlinks, relationship and field alike, to unsafe addresses', async () => {
    const zip = await JSZip.loadAsync(await docx([]))
    zip.file(
      'word/_rels/document.xml.rels',
      '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
        '<Relationship Id="rIdL" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="javascript:alert(1)" TargetMode="External"/>' +
        '</Relationships>',
    )
    const body =
      '<w:p><w:hyperlink r:id="rIdL"><w:r><w:t>related</w:t></w:r></w:hyperlink></w:p>' +
      '<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> HYPERLINK "vbscript:msgbox(1)" </w:instrText></w:r>' +
      '<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>field</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>' +
      '<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> HYPERLINK "https://example.com/ok" </w:instrText></w:r>' +
      '<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>kept</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>'
    zip.file('word/document.xml', `<?xml version="1.0" encoding="UTF-8"?><w:document ${NS}><w:body>${body}</w:body></w:document>`)
    const got = await convertFile('h.docx', 'H', HINT, await zip.generateAsync({ type: 'uint8array' }))
    expect(got.body).toBe(`> ✎ ${HINT}\n\n# H\n\nrelated\n\nfield\n\n[kept](https://example.com/ok)\n`)
  })

  it('takes the first row of a Word table as its header unless Word marks one', async () => {
    const cell = (t: string) => `<w:tc><w:p><w:r><w:t>${t}</w:t></w:r></w:p></w:tc>`
    const row = (cells: string[], header = false) => `<w:tr>${header ? '<w:trPr><w:tblHeader/></w:trPr>' : ''}${cells.map(cell).join('')}</w:tr>`
    const table = (rows: string) => `<w:tbl>${rows}</w:tbl>`
    const zip = await JSZip.loadAsync(await docx([]))
    const body =
      table(row(['Gauge', '12 months']) + row(['Scale', '6 months'])) +
      '<w:p/>' +
      table(row(['Item', 'Interval'], true) + row(['Gauge', '12 months']))
    zip.file('word/document.xml', `<?xml version="1.0" encoding="UTF-8"?><w:document ${NS}><w:body>${body}</w:body></w:document>`)
    const got = await convertFile('t.docx', 'T', HINT, await zip.generateAsync({ type: 'uint8array' }))
    expect(got.body).toBe(
      `> ✎ ${HINT}\n\n# T\n\n| Gauge | 12 months |\n| ----- | --------- |\n| Scale | 6 months  |\n\n| Item  | Interval  |\n| ----- | --------- |\n| Gauge | 12 months |\n`,
    )
  })

  it('turns unsafe links and link definitions of a Markdown file into their text', async () => {
    const md = '[a](javascript:x) [b][ref] [c](POL-001)\n\n[ref]: data:text/html,x\n'
    const got = await convertFile('m.md', 'M', HINT, enc(md))
    expect(got.body).toBe(`> ✎ ${HINT}\n\n# M\n\na b [c](POL-001)\n`)
  })
})
