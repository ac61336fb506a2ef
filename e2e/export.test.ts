// A person exports a released policy to PDF from the controls pane: the real interface, the real
// back end and its typesetting engine, in headless Chromium. The save dialog answers a path
// chosen by the test.
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { makeRepository, type Fixture } from './helpers/fixture'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'

const artifacts = process.env.PEXA_ARTIFACTS ?? join(repoRoot, 'artifacts')

// The engine the bridge started: its child running the engine script.
function enginePid(parent: number): number | null {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (ppid !== parent) continue
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes('engine.js')) return Number(entry)
    } catch {
      // gone meanwhile
    }
  }
  return null
}

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0)
    return true
  } catch {
    return false
  }
}

describe('exporting a released document', () => {
  let work: string
  let fixture: Fixture
  let bridge: Bridge | null = null
  let browser: BrowserSession
  let page: Page
  let target: string

  beforeAll(async () => {
    work = tempDir('pexa-e2e-export-')
    fixture = await makeRepository(work)
    // A document whose head claims a release that never happened.
    if (fixture.missing.length === 0) {
      writeFileSync(
        join(fixture.repo, 'POL-009.md'),
        '---\ndoc_id: POL-009\ntitle: Unreleased claim\nversion: "1.0"\nstatus: released\n---\nNever signed.\n',
      )
      const env = {
        ...process.env,
        GIT_AUTHOR_NAME: 'X',
        GIT_AUTHOR_EMAIL: 'x@example.org',
        GIT_COMMITTER_NAME: 'X',
        GIT_COMMITTER_EMAIL: 'x@example.org',
      }
      execFileSync('git', ['add', 'POL-009.md'], { cwd: fixture.repo, env })
      execFileSync('git', ['commit', '-q', '-m', 'Add POL-009'], { cwd: fixture.repo, env })
    }
    mkdirSync(join(work, 'out'))
    target = join(work, 'out', 'quality-policy.pdf')
    bridge = await startBridge({ chooseFolder: fixture.repo, saveFile: target })
    browser = await launchBrowser()
    page = browser.page
    await page.setViewportSize({ width: 1280, height: 800 })
    await openInterface(page, bridge)
  }, 240_000)

  afterAll(async () => {
    await browser?.close()
    await bridge?.stop()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('writes the PDF, with the drawing labels, showing the busy button until it is opened', async (ctx) => {
    if (fixture.missing.length > 0) ctx.skip()
    await page.click('.connect .new-btn')
    await page.waitForSelector('.cockpit .tree')
    await page.click('.tree-item:has(.item-id:text-is("POL-002"))')
    const button = '[data-action="exportPdf"]'
    await page.waitForSelector(button)
    expect((await page.textContent(button))?.trim()).toBe('Export PDF')

    await page.click(button)
    // Busy from the press until the file exists and the bridge has been asked to open it.
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent?.trim() === 'Exporting…', button)
    expect(await page.isDisabled(button)).toBe(true)
    mkdirSync(artifacts, { recursive: true })
    await page.screenshot({ path: join(artifacts, 'export-busy.png') })
    let opened: { action: string; target: string }[] = []
    for (let i = 0; i < 600 && opened.length === 0; i++) {
      if (!(await page.isDisabled(button))) break
      opened = await bridge!.opened()
      if (opened.length === 0) await page.waitForTimeout(100)
    }
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent?.trim() === 'Export PDF', button, { timeout: 120_000 })
    expect(await page.$('.banner-error')).toBeNull()
    expect(await bridge!.opened()).toEqual([{ action: 'open', target }])
    expect(existsSync(target)).toBe(true)
    expect(await page.textContent('.export-saved span')).toBe(`PDF saved as ${target} and opened in your PDF viewer.`)
    await page.screenshot({ path: join(artifacts, 'export-done.png') })
    // The notice opens the written file and its folder again; the page names neither.
    await page.click('.export-saved .export-open')
    await page.click('.export-saved .export-folder')
    await expect
      .poll(() => bridge!.opened())
      .toEqual([
        { action: 'open', target },
        { action: 'open', target },
        { action: 'open', target: join(work, 'out') },
      ])

    const text = execFileSync('pdftotext', ['-layout', target, '-'], { encoding: 'utf8' })
    for (const label of ['Plan', 'Do', 'Check', 'Act']) expect(text).toMatch(new RegExp(`\\b${label}\\b`))
    expect(text).toContain('Verification annex')
    expect(text).toContain('release/POL-002/1.0')
    execFileSync('pdftoppm', ['-png', '-r', '60', target, join(artifacts, 'export-page')])
  }, 240_000)

  it('keeps the labels of every kind of drawing as text the PDF can hold', async (ctx) => {
    if (fixture.missing.length > 0) ctx.skip()
    // The interface's own drawing code with the interface's Mermaid, run in the page.
    const { build } = await import('esbuild')
    const out = await build({
      stdin: {
        contents: "import { renderExportDiagrams } from './exportPdf'\n(window as any).renderExportDiagrams = renderExportDiagrams\n",
        resolveDir: join(repoRoot, 'ui', 'src', 'lib', 'logic'),
        loader: 'ts',
      },
      bundle: true,
      write: false,
      format: 'iife',
      target: 'es2022',
    })
    await page.evaluate(out.outputFiles[0].text)
    const kinds: [string, string, string[]][] = [
      ['sequence', 'sequenceDiagram\n  Auditor->>Owner: Request evidence\n  Owner-->>Auditor: Records', ['Auditor', 'Request evidence']],
      ['class', 'classDiagram\n  class Supplier {\n    rating\n  }\n  Supplier <|-- Approved', ['Supplier', 'Approved']],
      ['state', 'stateDiagram-v2\n  [*] --> Drafted\n  Drafted --> Approved\n  Approved --> Withdrawn', ['Drafted', 'Withdrawn']],
      ['pie', 'pie title Complaints\n  "Delivery" : 40\n  "Packaging" : 60', ['Complaints', 'Delivery', 'Packaging']],
      ['flowchart', 'flowchart TD\n  A[Receive order] --> B{Feasible?}', ['Receive order', 'Feasible?']],
    ]
    const svgs = (await page.evaluate(
      (sources) => (window as unknown as { renderExportDiagrams: (s: string[]) => Promise<string[]> }).renderExportDiagrams(sources),
      kinds.map(([, source]) => source),
    )) as string[]
    const strings = Object.fromEntries(
      [
        'status_value',
        'process',
        'author',
        'reviewed_by',
        'approved_by',
        'also_approved_by',
        'next_review',
        'clauses',
        'company',
        'address',
        'contact',
        'vat',
        'contents',
        'uncontrolled',
        'history_title',
        'history_version',
        'history_date',
        'history_status',
        'history_approved',
        'status_released',
        'status_superseded',
        'status_retired',
        'figure_word',
        'legacy_id',
        'imported_from',
        'annex_title',
        'annex_intro',
        'content_hash',
        'signed_by',
        'signed_at',
        'fingerprint',
        'release_tag',
        'verify_title',
        'verify_step1',
        'verify_step2',
        'verify_step3',
        'rendered_note',
        'lang',
      ].map((k) => [k, k === 'lang' ? 'en' : k]),
    )
    const docPath = join(fixture.repo, 'POL-002.md')
    for (const [i, [kind, , labels]] of kinds.entries()) {
      expect(svgs[i], kind).toContain('<svg')
      expect(svgs[i], kind).not.toContain('foreignObject')
      const answer = await bridge!.invoke('export_pdf', { docPath, strings, diagrams: [svgs[i]], fileName: 'x.pdf' })
      expect(answer.err, kind).toBeUndefined()
      const text = execFileSync('pdftotext', [target, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ')
      for (const label of labels) expect(text, kind).toContain(label)
    }
  }, 180_000)

  it('shows the refusal of a document that was never released', async (ctx) => {
    if (fixture.missing.length > 0) ctx.skip()
    await page.click('.tree-item:has(.item-id:text-is("POL-009"))')
    await page.waitForSelector('[data-action="exportPdf"]')
    await page.click('[data-action="exportPdf"]')
    await page.waitForSelector('.banner-error')
    expect(await page.textContent('.banner-error')).toContain('Only a released document can be exported.')
    await page.screenshot({ path: join(artifacts, 'export-refused.png') })
  }, 120_000)

  it('ends the engine with the bridge', async (ctx) => {
    if (fixture.missing.length > 0) ctx.skip()
    const pid = enginePid(bridge!.process.pid!)
    expect(pid).not.toBeNull()
    const folder = readlinkSync(`/proc/${pid}/cwd`)
    expect(existsSync(folder)).toBe(true)
    await bridge!.stop()
    bridge = null
    expect(alive(pid!)).toBe(false)
    expect(existsSync(folder)).toBe(false)
  }, 60_000)
})
