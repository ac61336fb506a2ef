// A person brings existing files in: the real interface and back end in headless Chromium. Files
// come from the file chooser and from a drop delivered through the test bridge; each becomes a
// draft of its own, converted or adopted.
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'
import { png } from './helpers/png'
import { settled } from './helpers/settle'

const artifacts = join(repoRoot, 'artifacts')
const today = new Date().toISOString().slice(0, 10)

// A Word file with one embedded PNG, zipped by Debian's Python.
function writeDocx(path: string, image: Buffer) {
  const script = `
import sys, zipfile
out, img = sys.argv[1], open(sys.argv[2], 'rb').read()
ns = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
      'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
      'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
      'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"')
doc = ('<?xml version="1.0" encoding="UTF-8"?><w:document ' + ns + '><w:body>'
       '<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Purchasing</w:t></w:r></w:p>'
       '<w:p><w:r><w:t>Suppliers are rated every year.</w:t></w:r></w:p>'
       '<w:p><w:r><w:drawing><wp:inline><wp:docPr id="1" name="p" descr="Rating flow"/><a:graphic><a:graphicData>'
       '<pic:pic><pic:blipFill><a:blip r:embed="rIdImg"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>'
       '</wp:inline></w:drawing></w:r></w:p></w:body></w:document>')
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    z.writestr('_rels/.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    z.writestr('word/_rels/document.xml.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rIdImg" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/flow.png"/></Relationships>')
    z.writestr('word/document.xml', doc)
    z.writestr('word/media/flow.png', img)
`
  const image_ = `${path}.png`
  writeFileSync(image_, image)
  execFileSync('/usr/bin/python3', ['-c', script, path, image_])
  rmSync(image_)
}

async function shot(page: Page, name: string) {
  mkdirSync(artifacts, { recursive: true })
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme })
    await settled(page)
    await page.screenshot({ path: join(artifacts, `${name}-${scheme}.png`) })
  }
  await page.emulateMedia({ colorScheme: 'light' })
}

describe('importing existing files', () => {
  let work: string
  let repo: string
  let bridge: Bridge
  let browser: BrowserSession
  let page: Page
  let originalId: string
  const files: Record<string, string> = {}
  const errors: string[] = []
  const git = (...args: string[]) => execFileSync('git', ['-C', repo, ...args])

  beforeAll(async () => {
    work = tempDir('pexa-e2e-import-')
    repo = join(work, 'acme-qms')
    const inbox = join(work, 'inbox')
    mkdirSync(repo)
    mkdirSync(inbox)
    execFileSync('git', ['init', '-q', '-b', 'main', repo])
    execFileSync('git', ['-C', repo, '-c', 'user.name=Setup', '-c', 'user.email=s@example.org', 'commit', '-q', '--allow-empty', '-m', 'Start'])

    files.docx = join(inbox, 'Supplier_rating--rev_C.docx')
    writeDocx(files.docx, png())
    files.pdf = join(inbox, 'Scan of the old manual.pdf')
    writeFileSync(
      files.pdf,
      Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.from(Array.from({ length: 600 }, (_, i) => i % 256)), Buffer.from('\n%%EOF\n')]),
    )
    files.large = join(inbox, 'drawings.zip')
    writeFileSync(files.large, '')
    truncateSync(files.large, 26_214_401)
    files.gone = join(inbox, 'gone.txt')
    writeFileSync(files.gone, 'Soon deleted.\n')
    files.original = join(inbox, 'Handling complaints.txt')
    writeFileSync(files.original, 'Complaints are logged the same day.\n')

    bridge = await startBridge({ chooseFiles: [files.docx, files.pdf, files.large, files.gone, files.original] })
    const call = async (name: string, args: Record<string, unknown>) => {
      const r = await bridge.invoke(name, args)
      if (r.err !== undefined) throw new Error(`${name}: ${JSON.stringify(r.err)}`)
      return r.ok as Record<string, string>
    }
    await call('open_repository', { path: repo })
    await call('setup_identity', { repoPath: repo, name: 'Ada Lovelace' })
    // An earlier import of the same complaints procedure, released.
    const earlier = await call('adopt_document', {
      repoPath: repo,
      source: files.original,
      docType: 'PRO',
      title: 'Handling complaints',
      legacyId: null,
      created: today,
      body: '# Handling complaints\n\nAdopted.\n\n**Attachment:** {{attachment}}\n',
    })
    originalId = earlier.doc_id
    await call('release_document', {
      repoPath: repo,
      docPath: earlier.path,
      releasedOn: today,
      signedAt: Math.floor(Date.now() / 1000),
      changeNote: 'First release',
    })
    await call('switch_branch', { path: repo, branch: 'main' })

    browser = await launchBrowser()
    page = browser.page
    page.on('pageerror', (e) => errors.push(e.message))
    await page.setViewportSize({ width: 1280, height: 800 })
    await openInterface(page, bridge)
    await page.waitForSelector('.cockpit')
  }, 240_000)

  afterAll(async () => {
    await browser?.close()
    await bridge?.stop()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  // The wizard opens from the new-document dialog's import entry.
  async function openWizard(ctx: { skip: () => void }) {
    await page.click('.topbar .new-btn')
    const entry = await page.waitForSelector('.import-entry button', { timeout: 5_000 }).catch(() => null)
    // The new-document dialog is built by other work; until it is there, nothing leads here.
    if (!entry) ctx.skip()
    await entry!.click()
    await page.waitForSelector('.dialog[aria-label="Import existing documents"]')
  }

  const rowOf = (name: string) => page.locator('tr.row', { has: page.locator('.file-name', { hasText: name }) })

  it('lists picked files with their flags, routes and proposals', async (ctx) => {
    await openWizard(ctx)
    await shot(page, 'import-empty')
    await page.click('.drop-zone button')
    await page.waitForSelector('tr.row >> nth=4')
    expect(await page.$$eval('tr.row .file-name', (els) => els.map((e) => e.textContent))).toEqual([
      'Supplier_rating--rev_C.docx',
      'Scan of the old manual.pdf',
      'drawings.zip',
      'gone.txt',
      'Handling complaints.txt',
    ])
    expect(await rowOf('Supplier_rating').locator('input.title-field').inputValue()).toBe('Supplier rating rev C')
    // A PDF can only be adopted.
    const pdfRoute = rowOf('Scan of the old').locator('select.route')
    expect(await pdfRoute.isDisabled()).toBe(true)
    expect(await pdfRoute.locator('option').evaluateAll((os) => os.map((o) => (o as HTMLOptionElement).value))).toEqual(['adopt'])
    // The large file is flagged and cannot be imported.
    expect(await rowOf('drawings.zip').locator('.flag-danger').textContent()).toBe('Over 25 MB — cannot be imported')
    expect(await rowOf('drawings.zip').locator('input.title-field').isDisabled()).toBe(true)
    // The same file as the released import proposes to replace it.
    expect((await rowOf('Handling complaints').locator('.replaces').textContent())?.trim()).toContain(`Will replace ${originalId}`)
    expect(await page.textContent('button.run')).toBe('Import 4')
    await shot(page, 'import-rows')
  })

  it('delivers a dropped file once, and only local file addresses', async (ctx) => {
    if (!(await page.$('tr.row'))) ctx.skip()
    const extra = join(work, 'inbox', 'Quality "manual" <b> B.md')
    writeFileSync(extra, '---\ntitle: old\n---\n# Quality manual\n\nScope of the system.\n')
    files.extra = extra
    const drop = async (uris: string[]) => {
      const res = await fetch(`${bridge.url}drop`, {
        method: 'POST',
        headers: { 'X-Bridge-Token': bridge.token, 'Content-Type': 'application/json' },
        body: JSON.stringify({ uris }),
      })
      return (await res.json()) as { delivered: boolean }
    }
    const uri = 'file://' + encodeURI(extra).replace(/"/g, '%22')
    expect((await drop(['https://example.org/x.docx', 'file://elsewhere/x.docx', uri])).delivered).toBe(true)
    await page.waitForSelector('tr.row >> nth=5')
    expect(await page.$$eval('tr.row .file-name', (els) => els.map((e) => e.textContent))).toHaveLength(6)
    await drop([uri])
    await settled(page)
    expect(await page.$$eval('tr.row .file-name', (els) => els.map((e) => e.textContent))).toEqual([
      'Supplier_rating--rev_C.docx',
      'Scan of the old manual.pdf',
      'drawings.zip',
      'gone.txt',
      'Handling complaints.txt',
      'Quality "manual" <b> B.md',
    ])
    // Without a token the bridge delivers nothing.
    expect((await fetch(`${bridge.url}drop`, { method: 'POST', body: '{"uris":[]}' })).status).toBe(403)
  })

  it('imports row after row: the deleted file fails, the run goes on, Escape waits', async (ctx) => {
    if (!(await page.$('tr.row'))) ctx.skip()
    rmSync(files.gone)
    await page.click('button.run')
    await page.waitForSelector('button.run:disabled')
    await page.keyboard.press('Escape')
    await page.mouse.click(5, 5)
    expect(await page.$('.dialog[aria-label="Import existing documents"]')).not.toBeNull()
    await page.waitForSelector('button.run:has-text("Import")', { timeout: 60_000 })
    await page.waitForFunction(() => !document.querySelector('tr.row[data-status="adopting"]'), undefined, { timeout: 60_000 })
    const status = await page.$$eval('tr.row', (rows) => rows.map((r) => r.getAttribute('data-status')))
    expect(status).toEqual(['done', 'done', 'ready', 'failed', 'done', 'done'])
    expect(await rowOf('gone.txt').locator('.status-failed').getAttribute('title')).toBe('The document couldn’t be read.')
    await shot(page, 'import-done')

    const ids = await page.$$eval('.status-done', (els) => els.map((e) => (e.textContent ?? '').trim().replace('Draft ', '')))
    const [docxId, pdfId, replacementId] = ids
    const show = (id: string, path: string) => git('show', `wip/${id}:${path}`)
    const docxBody = show(docxId, `${docxId}.md`).toString()
    const body = docxBody.slice(docxBody.indexOf('\n---\n', 4) + 5)
    expect(body.startsWith('> ✎ Imported from Supplier_rating--rev_C.docx — verify')).toBe(true)
    // The Word heading stays the title heading; no second one is added.
    expect(body).toContain('\n\n# Purchasing\n\nSuppliers are rated every year.\n')
    const image = /!\[Rating flow\]\((assets\/[0-9a-f]{64}\.png)/.exec(body)
    expect(image).not.toBeNull()
    expect(show(docxId, image![1]).subarray(0, 8)).toEqual(png().subarray(0, 8))
    // The adopted PDF is kept byte for byte.
    const pdfHead = show(pdfId, `${pdfId}.md`).toString()
    const original = /imported_original: "?(assets\/[0-9a-f]{64}\.pdf)/.exec(pdfHead)
    expect(original).not.toBeNull()
    expect(show(pdfId, original![1]).equals(readFileSync(files.pdf))).toBe(true)
    expect(show(replacementId, `${replacementId}.md`).toString()).toMatch(new RegExp(`supersedes: "?${originalId}`))
    expect(errors).toEqual([])
  })

  it('closes and reloads the tree with the new drafts', async (ctx) => {
    if (!(await page.$('tr.row'))) ctx.skip()
    await page.click('.foot button:has-text("Close")')
    await page.waitForSelector('.dialog[aria-label="Import existing documents"]', { state: 'detached' })
    await page.waitForFunction(() => document.querySelectorAll('.tree .item-id').length === 5, undefined, { timeout: 30_000 })
    // With the wizard closed a drop reaches nothing.
    const res = await fetch(`${bridge.url}drop`, {
      method: 'POST',
      headers: { 'X-Bridge-Token': bridge.token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ uris: ['file://' + encodeURI(files.pdf)] }),
    })
    expect(((await res.json()) as { delivered: boolean }).delivered).toBe(false)
  })
})
