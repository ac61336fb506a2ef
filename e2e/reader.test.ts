// A person opens a company repository and reads it: the real interface on the real back end,
// in headless Chromium. The repository is made by the back end's own commands: a released
// policy that replaced an older one, a retired procedure, a draft and a record with a hostile
// body.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { makeRepository, type Fixture } from './helpers/fixture'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'
import { layoutFaults } from './helpers/layout'
import { settled } from './helpers/settle'

const artifacts = join(repoRoot, 'artifacts')

async function shot(page: Page, name: string, scheme: 'light' | 'dark') {
  await page.emulateMedia({ colorScheme: scheme })
  await settled(page)
  mkdirSync(artifacts, { recursive: true })
  await page.screenshot({ path: join(artifacts, `${name}-${scheme}.png`) })
}

describe('reading a company repository', () => {
  let work: string
  let fixture: Fixture
  let bridge: Bridge
  let browser: BrowserSession
  let page: Page
  const errors: string[] = []

  beforeAll(async () => {
    work = tempDir('pexa-e2e-reader-')
    fixture = await makeRepository(work)
    bridge = await startBridge({ chooseFolder: fixture.repo })
    browser = await launchBrowser()
    page = browser.page
    page.on('pageerror', (e) => errors.push(e.message))
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text())
    })
    await page.setViewportSize({ width: 1280, height: 800 })
    await openInterface(page, bridge)
  }, 240_000)

  afterAll(async () => {
    await browser?.close()
    await bridge?.stop()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  // Commands that other work has not bound yet answer "not_available"; what depends on them waits.
  const needs = (...commands: string[]) => commands.filter((c) => fixture.missing.includes(c)).length === 0
  const complete = () => fixture.missing.length === 0

  it('shows the connect screen when there is no settings file', async () => {
    await page.waitForSelector('.connect .connect-text')
    expect(await page.textContent('.connect-text')).toContain('No company folder is open')
    expect(await page.$('.banner-error')).toBeNull()
    await shot(page, 'connect', 'light')
    await shot(page, 'connect', 'dark')
  })

  it('opens the chosen folder and lists the tree by section', async (ctx) => {
    if (!needs('open_repository')) ctx.skip()
    await page.emulateMedia({ colorScheme: 'light' })
    await page.click('.connect .new-btn')
    await page.waitForSelector('.cockpit .tree')
    expect(await page.textContent('.brand-company')).toContain('acme-qms')
    if (!complete()) ctx.skip()
    const sections = await page.$$eval('.tree-section > .tree-toggle .tree-toggle-label', (els) => els.map((e) => e.textContent))
    expect(sections).toEqual(['Released', 'Drafts in progress', 'Superseded', 'Retired'])
    const released = await page.$$eval('.tree-section:first-of-type .item-id', (els) => els.map((e) => e.textContent))
    expect(released).toEqual(['POL-002', 'REC-001'])
  })

  it('reads a released policy with its verified line, its image and its diagram', async (ctx) => {
    if (!complete()) ctx.skip()
    await page.click('.tree-item:has(.item-id:text-is("POL-002"))')
    await page.waitForSelector('.reader .reader-title')
    expect(await page.textContent('.reader-title')).toBe('Quality policy')
    await page.waitForSelector('.verify')
    expect(await page.textContent('.verify')).toContain('Verified — released by \u2068Ada Lovelace\u2069')
    await page.waitForSelector('.doc-body .diagram svg', { timeout: 20_000 })
    const image = await page.waitForFunction(() => {
      const img = document.querySelector<HTMLImageElement>('.doc-body img')
      return img && img.complete && img.naturalWidth > 0 ? img.naturalWidth : null
    })
    expect(await image.jsonValue()).toBe(160)
    expect(await page.getAttribute('.doc-body img', 'src')).toMatch(/^\/asset\/%2F/)
    await shot(page, 'reader', 'light')
    // A diagram keeps the colours it was drawn with; open the policy again to draw it dark.
    await page.emulateMedia({ colorScheme: 'dark' })
    await page.click('.tree-item:has(.item-id:text-is("REC-001"))')
    await page.waitForSelector('.reader-title:text-is("Supplier evaluation")')
    await page.click('.tree-item:has(.item-id:text-is("POL-002"))')
    await page.waitForSelector('.doc-body .diagram svg', { timeout: 20_000 })
    await shot(page, 'reader', 'dark')
    await page.emulateMedia({ colorScheme: 'light' })
  })

  it('never navigates on a link: ids open documents, web links go to the system', async (ctx) => {
    if (!complete()) ctx.skip()
    const before = page.url()
    await page.click('.doc-body a[href="https://www.iso.org/standard/62085.html"]')
    await expect.poll(async () => (await bridge.opened()).map((o) => o.target)).toContain('https://www.iso.org/standard/62085.html')
    expect(page.url()).toBe(before)
    await page.click('.doc-body a[href="PRO-001"]')
    await page.waitForSelector('.reader-title:text-is("Control of documented information")')
    expect(await page.textContent('.superseded-banner')).toContain('Retired')
    expect(page.url()).toBe(before)
  })

  it('shows a superseded document with its successor', async (ctx) => {
    if (!complete()) ctx.skip()
    await page.click('.tree-item:has(.item-id:text-is("POL-001"))')
    await page.waitForSelector('.reader-title:text-is("Quality policy 2023")')
    expect(await page.textContent('.reader .badge')).toContain('Superseded')
    await page.click('.superseded-banner button')
    await page.waitForSelector('.reader-title:text-is("Quality policy")')
  })

  it('runs nothing from a hostile body', async (ctx) => {
    if (!complete()) ctx.skip()
    await page.click('.tree-item:has(.item-id:text-is("REC-001"))')
    await page.waitForSelector('.reader-title:text-is("Supplier evaluation")')
    await settled(page)
    const seen = await page.evaluate(() => ({
      pwned: (window as unknown as { __pwned?: string }).__pwned ?? null,
      scripts: document.querySelectorAll('.doc-body script, .doc-body iframe, .doc-body [onerror]').length,
      text: document.querySelector('.doc-body')?.textContent ?? '',
    }))
    expect(seen.pwned).toBeNull()
    expect(seen.scripts).toBe(0)
    expect(seen.text).toContain('<script>')
    await page.click('.doc-body a:text-is("Click me")')
    expect(await page.evaluate(() => (window as unknown as { __pwned?: string }).__pwned ?? null)).toBeNull()
  })

  it('gives no class or id from the hostile body to the interface, and its drawn links never navigate', async (ctx) => {
    if (!complete()) ctx.skip()
    await page.click('.tree-item:has(.item-id:text-is("REC-001"))')
    await page.waitForSelector('.reader-title:text-is("Supplier evaluation")')
    await page.waitForSelector('.doc-body .diagram svg', { timeout: 20_000 })
    // Every place content sets a class or an id: fences, footnotes, drawings and their labels.
    const named = await page.evaluate(() => {
      const ours = new Set<string>()
      const collect = (rules: CSSRuleList) => {
        for (const rule of Array.from(rules)) {
          if (rule instanceof CSSStyleRule) for (const m of rule.selectorText.matchAll(/[.#]([A-Za-z_][\w-]*)/g)) ours.add(m[1])
          if ('cssRules' in rule) collect((rule as CSSGroupingRule).cssRules)
        }
      }
      for (const sheet of Array.from(document.styleSheets)) if (!sheet.ownerNode?.parentElement?.closest('.doc-body')) collect(sheet.cssRules)
      const found: string[] = []
      for (const el of Array.from(document.querySelectorAll('.doc-body *'))) {
        for (const c of Array.from(el.classList)) if (ours.has(c)) found.push(`class ${c}`)
        if (el.id && ours.has(el.id)) found.push(`id ${el.id}`)
        const style = el.getAttribute('style') ?? ''
        if (/position\s*:\s*fixed/i.test(style)) found.push(`style ${style}`)
      }
      return { found: [...new Set(found)].sort(), knowsOverlay: ours.has('settings-overlay') && ours.has('verify--ok') && ours.has('app') }
    })
    // Every class of the body the stylesheet knows is one the interface or its renderer wrote.
    expect(named).toEqual({ found: ['class diagram', 'class footnote-definition', 'class footnote-definition-label'], knowsOverlay: true })
    const covered = await page.evaluate(() =>
      ['.tree-item', 'button.icon-btn[aria-label="Settings"]'].map((sel) => {
        const el = document.querySelector(sel)
        if (!el) return 'missing ' + sel
        const r = el.getBoundingClientRect()
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
        return hit && (el === hit || el.contains(hit)) ? 'free' : `covered by ${hit?.className}`
      }),
    )
    expect(covered).toEqual(['free', 'free'])
    const before = page.url()
    const opened = (await bridge.opened()).length
    for (const text of ['inside', 'out']) {
      for (const button of ['left', 'middle'] as const) {
        await page.click(`.doc-body .diagram a:has-text("${text}")`, { button })
        await settled(page)
        expect(page.url()).toBe(before)
        expect(await page.textContent('.reader-title')).toBe('Supplier evaluation')
      }
    }
    expect((await bridge.opened()).slice(opened).map((o) => o.target)).toEqual(['https://example.org/t', 'https://example.org/t'])
    await page.click('.doc-body .diagram a:has-text("policy")')
    await page.waitForSelector('.reader-title:text-is("Quality policy")')
    expect(page.url()).toBe(before)
  })

  it('holds the reader together at every window size and in every language', async (ctx) => {
    if (!complete()) ctx.skip()
    const sizes = [
      [720, 480],
      [860, 560],
      [1000, 700],
      [1100, 760],
      [1280, 800],
      [1440, 900],
    ]
    // The page reopens the repository last opened after each reload.
    expect((await bridge.invoke('open_repository', { path: fixture.repo })).err).toBeUndefined()
    try {
      for (const locale of ['en', 'de', 'fr', 'it', 'es']) {
        expect((await bridge.invoke('set_app_locale', { locale })).err).toBeUndefined()
        await page.setViewportSize({ width: 1280, height: 800 })
        await page.reload({ waitUntil: 'load' })
        await page.click('.tree-item:has(.item-id:text-is("POL-002"))')
        await page.waitForSelector('.reader .meta-grid')
        // Mermaid measures its drawing in a box of its own at the end of the page.
        await page.waitForSelector('.doc-body .diagram svg', { timeout: 20_000 })
        for (const [width, height] of sizes) {
          await page.setViewportSize({ width, height })
          await settled(page)
          expect(await page.evaluate(layoutFaults), `${locale} ${width} × ${height}`).toEqual([])
        }
        // At the smallest size: the grid has two columns, the footnote's number stands on the
        // line of its text, and neither keyboard focus far down the tree nor the end of the body
        // moves the page.
        await page.setViewportSize({ width: 720, height: 480 })
        const grid = await page.$eval('.meta-grid', (g) => getComputedStyle(g).gridTemplateColumns.split(' ').length)
        expect(grid).toBe(2)
        const note = await page.$eval('.footnote-definition', (d) => {
          const label = d.querySelector('.footnote-definition-label')!.getBoundingClientRect()
          const first = d.querySelector('p')!.getBoundingClientRect()
          return { sameLine: Math.abs(label.top - first.top) < 8, before: label.right <= first.left }
        })
        expect(note).toEqual({ sameLine: true, before: true })
        // The tree is one Tab stop; End goes to its last row.
        await page.focus('.tree-home')
        await page.keyboard.press('End')
        expect(await page.evaluate(() => document.activeElement?.classList.contains('tree-item'))).toBe(true)
        expect(await page.evaluate(layoutFaults), `${locale} after focusing the last tree item`).toEqual([])
        await page.$eval('.doc-body', (b) => b.lastElementChild?.scrollIntoView({ block: 'end' }))
        expect(await page.$eval('.pane-mid', (m) => m.scrollTop)).toBeGreaterThan(0)
        expect(await page.evaluate(layoutFaults), `${locale} at the end of the body`).toEqual([])
        if (locale === 'de') await shot(page, 'reader-720-de-end', 'light')
      }
    } finally {
      await bridge.invoke('set_app_locale', { locale: 'en' })
      await page.setViewportSize({ width: 1280, height: 800 })
      await page.reload({ waitUntil: 'load' })
    }
  })

  it('says the document could not be read when its file is gone, and marks nothing in the tree', async (ctx) => {
    if (!complete()) ctx.skip()
    await page.waitForSelector('.cockpit .tree')
    const view = (await bridge.invoke('open_repository', { path: fixture.repo })).ok as { documents: { doc_id: string; path: string }[] }
    const record = view.documents.find((d) => d.doc_id === 'REC-001')!.path
    rmSync(record)
    await page.click('.tree-item:has(.item-id:text-is("REC-001"))')
    await page.waitForSelector('.banner-error')
    expect(await page.textContent('.banner-error')).toBe('The document couldn’t be read.')
    expect(await page.$$('.tree-item.current')).toHaveLength(0)
    expect(await page.textContent('.pane-mid')).toContain('Select a document from the tree to read it.')
    expect((await bridge.invoke('open_document', { path: record })).err).toEqual({ code: 'read_failed', detail: null })
    writeFileSync(join(work, 'elsewhere.md'), '---\ntitle: Elsewhere\n---\nText\n')
    for (const outside of ['elsewhere.md', 'missing.md'])
      expect((await bridge.invoke('open_document', { path: join(work, outside) })).err, outside).toEqual({ code: 'not_in_git_repo', detail: null })
    expect((await bridge.invoke('open_repository', { path: join(work, 'no-such-folder') })).err).toEqual({ code: 'not_in_git_repo', detail: null })
    // Opening another document marks it again and clears the banner.
    await page.click('.tree-item:has(.item-id:text-is("POL-002"))')
    await page.waitForSelector('.reader-title:text-is("Quality policy")')
    expect(await page.$('.banner-error')).toBeNull()
    expect(await page.$$eval('.tree-item.current .item-id', (e) => e.map((x) => x.textContent))).toEqual(['POL-002'])
  })

  it('logged no page error', () => {
    expect(errors.filter((e) => !/favicon/.test(e))).toEqual([])
  })
})
