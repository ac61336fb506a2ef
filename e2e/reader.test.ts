// A person opens a company repository and reads it: the real interface on the real back end,
// in headless Chromium. The repository is made by the back end's own commands: a released
// policy that replaced an older one, a retired procedure, a draft and a record with a hostile
// body.
import { mkdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { makeRepository, type Fixture } from './helpers/fixture'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'

const artifacts = join(repoRoot, 'artifacts')

async function shot(page: Page, name: string, scheme: 'light' | 'dark') {
  await page.emulateMedia({ colorScheme: scheme })
  await page.waitForTimeout(100)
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
    expect(await page.textContent('.connect-text')).toContain('No QMS repository is open')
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
    expect(await page.textContent('.verify')).toContain('Verified — released by Ada Lovelace')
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
    await page.waitForTimeout(300)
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

  it('logged no page error', () => {
    expect(errors.filter((e) => !/favicon/.test(e))).toEqual([])
  })
})
