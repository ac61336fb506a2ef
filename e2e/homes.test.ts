// The home views on a real company repository, in headless Chromium through the test bridge:
// readiness, the not-applicable dialog, the handbook's search and clause lens, the knowledge
// pages in every complete language, the audit home and the attention inbox.
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'
import { gitIn, HOSTILE_TITLE, makeCompany, today, type Company } from './helpers/company'
import { settled } from './helpers/settle'

const artifacts = join(repoRoot, 'artifacts')
const completeLanguages = () =>
  readFileSync(join(repoRoot, 'core', 'data', 'knowledge', 'complete-languages.txt'), 'utf8')
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '' && !l.startsWith('#'))

async function shot(page: Page, name: string) {
  mkdirSync(artifacts, { recursive: true })
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme })
    await settled(page)
    await page.screenshot({ path: join(artifacts, `${name}-${scheme}.png`) })
  }
  await page.emulateMedia({ colorScheme: 'light' })
}

// The bridge that made the company remembers it; a fresh one is shown the connect screen first.
// The connect screen can also stand for a moment while the remembered company opens, and then
// vanishes under the click: click only while the cockpit has not come.
async function openCompany(page: Page) {
  const cockpit = page.locator('.cockpit .tree')
  await page.waitForSelector('.cockpit .tree, .connect .new-btn')
  if (!(await cockpit.count())) {
    await page
      .locator('.connect .new-btn')
      .click({ timeout: 5_000 })
      .catch(() => {})
  }
  await cockpit.waitFor()
}

const home = (page: Page, n: number) => page.click(`.tree-homes .tree-home:nth-of-type(${n})`)
const HANDBOOK = 1
const READINESS = 2
const AUDITS = 3
const KNOWLEDGE = 4

describe('the home views', () => {
  let work: string
  let company: Company
  let bridge: Bridge
  let browser: BrowserSession
  let page: Page
  const errors: string[] = []

  beforeAll(async () => {
    work = tempDir('pexa-e2e-homes-')
    const repo = join(work, 'acme-precision')
    bridge = await startBridge({ chooseFolder: repo })
    company = await makeCompany(work, bridge)
    browser = await launchBrowser()
    page = browser.page
    page.on('pageerror', (e) => errors.push(e.message))
    await page.setViewportSize({ width: 1280, height: 800 })
    await openInterface(page, bridge)
    await openCompany(page)
  }, 240_000)

  afterAll(async () => {
    await browser?.close()
    await bridge?.stop()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('shows the readiness figures the readiness command computes', async () => {
    const report = (await bridge.invoke('readiness', { repoPath: company.repo, today, locale: 'en' })).ok as {
      percent: number
      covered: number
      applicable: number
    }
    await home(page, READINESS)
    await page.waitForSelector('.readiness-home')
    expect(await page.textContent('.summary-card .pct')).toBe(`${report.percent}%`)
    expect(await page.textContent('.summary-card .pct-of')).toBe(`${report.covered} of ${report.applicable} required items released`)
    expect(await page.textContent('.mr-card .chip')).toMatch(/^Next review due \d{4}-\d{2}-\d{2} \(in \d+ days\)$/)
    expect(await page.textContent('.audit-card .chip')).toBe('1 corrective action overdue')
    await shot(page, 'home-readiness')
  })

  it('an admin marks a clause not applicable with a signed settings commit, then makes it applicable again', async () => {
    const git = gitIn(company.repo)
    const row = page.locator('.readiness-home .req-row', { has: page.locator('.na-btn') }).first()
    const clause = (await row.locator('.req-clause').textContent())!.trim()
    await row.locator('.na-btn').click()
    await page.waitForSelector('.exclusion-dialog')
    expect(await page.evaluate(() => document.activeElement?.tagName)).toBe('TEXTAREA')
    expect(await page.isDisabled('.exclusion-dialog .primary')).toBe(true)
    await page.fill('.exclusion-dialog textarea', '   ')
    expect(await page.isDisabled('.exclusion-dialog .primary')).toBe(true)
    await page.fill('.exclusion-dialog textarea', '  We sell catalogue parts only; nothing is designed here.  ')
    await shot(page, 'dialog-exclusion')
    await page.click('.exclusion-dialog .primary')
    const excluded = page.locator('.readiness-home .req-row', { has: page.locator('.restore-btn') })
    await excluded.first().waitFor()
    expect(await excluded.locator('.req-clause').allTextContents()).toContain(clause)
    expect(git('log', '-1', '--format=%s', 'main').trim()).toBe('Update company settings')
    const settings = JSON.parse(git('show', 'main:.pexa-company.json'))
    const entry = settings.exclusions.find((e: { clause: string }) => e.clause === clause)
    expect(entry).toMatchObject({ justification: 'We sell catalogue parts only; nothing is designed here.', decided_at: today })

    const me = (await bridge.invoke('my_identity', { repoPath: company.repo })).ok as { public_key: string }
    const email = git('log', '-1', '--format=%ce', 'main').trim()
    writeFileSync(join(work, 'allowed'), `${email} ${me.public_key}\n`)
    const verified = execFileSync(
      'git',
      ['-c', 'gpg.format=ssh', '-c', `gpg.ssh.allowedSignersFile=${join(work, 'allowed')}`, 'verify-commit', 'main'],
      {
        cwd: company.repo,
        env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' },
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'pipe'],
      },
    )
    expect(verified).toBeDefined()

    await excluded.filter({ hasText: clause }).locator('.restore-btn').click()
    await page.waitForFunction(
      (c) => ![...document.querySelectorAll('.restore-btn')].some((b) => b.closest('.req-row')?.querySelector('.req-clause')?.textContent === c),
      clause,
    )
    expect(JSON.parse(git('show', 'main:.pexa-company.json')).exclusions ?? []).toEqual([])
  })

  it('on a draft branch the banner explains that settings change only on the released line', async () => {
    await page.click(`.tree-item:has(.item-id:text-is("${company.draft}"))`)
    await page.waitForSelector('.draft-bar')
    await page.waitForSelector('.reader .reader-title:text-is("Calibration procedure")')
    await home(page, READINESS)
    await page.locator('.readiness-home .na-btn').first().click()
    await page.fill('.exclusion-dialog textarea', 'Not here')
    await page.click('.exclusion-dialog .primary')
    await page.waitForSelector('.banner-error')
    expect(await page.textContent('.banner-error')).toBe(
      JSON.parse(readFileSync(join(repoRoot, 'ui', 'src', 'locales', 'en.json'), 'utf8')).errors.not_on_released_branch,
    )
    await page.click('.draft-bar .ghost-btn')
    await page.waitForSelector('.draft-bar', { state: 'detached' })
  })

  it('a gap opens its explanation and Back returns to readiness', async () => {
    await home(page, READINESS)
    const gap = page.locator('.readiness-home .req-main:not([disabled])').first()
    await gap.click()
    await page.waitForSelector('.knowledge .knowledge-title')
    expect(await page.textContent('.knowledge-back')).toContain('Back to readiness')
    await page.click('.knowledge-back')
    await page.waitForSelector('.readiness-home')
  })

  it('searches released documents and drafts with highlighting, a title with markup as text', async () => {
    await page.fill('.gs-input', 'calibration')
    await page.waitForSelector('.search-drafts')
    const titles = await page.locator('.search-results .hit-row .row-title').allTextContents()
    expect(titles).toContain(HOSTILE_TITLE)
    expect(await page.locator('.search-results mark').first().textContent()).toMatch(/^calibration$/i)
    expect(await page.locator('.search-drafts .row-meta').first().textContent()).toBe(`${company.draft} · Draft`)
    expect(await page.evaluate(() => (window as { __pwned?: unknown }).__pwned)).toBeUndefined()
    expect(await page.locator('.search-results img').count()).toBe(0)
    await shot(page, 'home-search')
    // A clause number and a clause title find the documents that address the clause.
    for (const query of ['7.1', 'resources']) {
      await page.fill('.gs-input', query)
      await expect.poll(() => page.locator('.search-results .hit-row .row-title').allTextContents()).toEqual([HOSTILE_TITLE])
      await expect.poll(() => page.locator('.search-drafts .hit-row .row-title').allTextContents()).toEqual(['Calibration procedure'])
    }
    await page.fill('.gs-input', '')
  })

  it('puts the search results next after the search box in Tab order, and Shift+Tab back', async () => {
    await page.fill('.gs-input', 'calibration')
    await page.waitForSelector('.search-results .hit-row')
    await page.keyboard.press('Tab')
    expect(await page.evaluate(() => document.activeElement === document.querySelector('.search-results .hit-row'))).toBe(true)
    await page.keyboard.press('Shift+Tab')
    expect(await page.evaluate(() => document.activeElement?.classList.contains('gs-input'))).toBe(true)
    await page.fill('.gs-input', '')
  })

  it('shows the landscape in three tiers and the clause lens', async () => {
    await home(page, HANDBOOK)
    await page.waitForSelector('.tier')
    expect(await page.locator('.tier-label').allTextContents()).toEqual([
      'Management',
      'Core processes · from customer need to satisfaction',
      'Support',
    ])
    expect(await page.locator('.tier-core .process-box-name').allTextContents()).toEqual(['Sales', 'Production', 'Delivery'])
    await page.click('.process-box:has-text("Production")')
    expect(await page.locator('.process-docs .row-title').allTextContents()).toEqual(['Production control', HOSTILE_TITLE])
    await shot(page, 'home-handbook')
    await home(page, KNOWLEDGE)
    await page.waitForSelector('.lens-group')
    expect(await page.textContent('[data-clause="5.1.1"] .lens-line')).toContain('General')
    expect(await page.textContent('[data-clause="4.1"] .lens-title')).toBe('The company and its environment')
    await shot(page, 'home-clauses')
  })

  it('shows the explanation page in every complete language with all its headings', async () => {
    const catalogues = Object.fromEntries(
      ['en', 'de', 'fr', 'it', 'es'].map((l) => [l, JSON.parse(readFileSync(join(repoRoot, 'ui', 'src', 'locales', `${l}.json`), 'utf8'))]),
    )
    for (const locale of completeLanguages()) {
      await bridge.invoke('set_app_locale', { locale })
      await page.reload()
      await page.waitForSelector('.cockpit .tree')
      await home(page, KNOWLEDGE)
      await page.click('[data-clause="4.1"] .lens-line')
      await page.waitForSelector('.knowledge .knowledge-title')
      const expected = (await bridge.invoke('knowledge_page', { id: 'organizational-context', locale })).ok as {
        title: string
        sections: { key: string }[]
      }
      expect(await page.textContent('.knowledge-title')).toBe(expected.title)
      const headings = await page.locator('.knowledge-heading').allTextContents()
      const keys = [...new Set(expected.sections.map((s) => s.key))]
      expect(headings, locale).toEqual(keys.map((k) => catalogues[locale].knowledge.section[k]))
      expect(await page.locator('.knowledge-section').count()).toBe(expected.sections.length)
      expect(await page.textContent('.knowledge-profile')).toBe(catalogues[locale].knowledge.profile.service)
      expect(await page.textContent('.knowledge-disclaimer')).toBe(catalogues[locale].knowledge.disclaimer)
      mkdirSync(artifacts, { recursive: true })
      await page.screenshot({ path: join(artifacts, `knowledge-${locale}.png`), fullPage: false })
      if (locale === 'en') await shot(page, 'knowledge-page')
      await page.click('.knowledge-back')
    }
    await bridge.invoke('set_app_locale', { locale: 'en' })
    await page.reload()
    await page.waitForSelector('.cockpit .tree')
  })

  it('the audit home opens a case whose draft is only on the remote, read-only', async () => {
    await home(page, AUDITS)
    await page.waitForSelector('.audit-home')
    expect(await page.textContent('.coverage-card .pct-of')).toBe('1 of 5 processes covered')
    expect(await page.locator('.capa-row').count()).toBe(3)
    await shot(page, 'home-audit')
    await page.click('.capa-row:has-text("Scrap rate too high")')
    await page.waitForSelector('.reader .reader-title')
    expect(await page.textContent('.reader-title')).toBe('Scrap rate too high')
    expect(await page.locator('.draft-bar').count()).toBe(0)
    expect(gitIn(company.repo)('branch', '--list', `wip/${company.remoteCase}`).trim()).toBe('')
  })

  it('the inbox counts, filters to mine and leads to the home of the item', async () => {
    // Four processes without an audit, the overdue case and its open action; the remote case is a draft.
    expect(await page.textContent('.inbox-badge')).toBe('6')
    await page.click('.inbox-bell')
    expect(await page.locator('.inbox-item .inbox-kind').allTextContents()).toEqual([
      'Action',
      'Corrective action',
      'Schedule audit',
      'Schedule audit',
      'Schedule audit',
      'Schedule audit',
    ])
    await shot(page, 'inbox')
    await page.click('.inbox .seg-btn:nth-child(2)')
    expect(await page.locator('.inbox-item').count()).toBe(2)
    await page.click('.inbox-item:has-text("Late deliveries")')
    await page.waitForSelector('.audit-home')
    expect(await page.locator('.inbox-panel').count()).toBe(0)
    expect(await page.locator('.reader').count()).toBe(0)
  })

  it('a reader sees no N/A or Create buttons', async () => {
    const readerBridge = await startBridge({ chooseFolder: company.repo })
    const second = await launchBrowser()
    try {
      const r = await readerBridge.invoke('setup_identity', { repoPath: company.repo, name: 'Rita Reader' })
      expect(r.err).toBeUndefined()
      await second.page.setViewportSize({ width: 1280, height: 800 })
      await openInterface(second.page, readerBridge)
      await openCompany(second.page)
      await second.page.waitForSelector('.chip-role')
      expect(await second.page.textContent('.chip-role')).toBe('Reader')
      await second.page.click(`.tree-homes .tree-home:nth-of-type(${READINESS})`)
      await second.page.waitForSelector('.readiness-home .req-row')
      expect(await second.page.locator('.na-btn, .create-btn, .restore-btn').count()).toBe(0)
    } finally {
      await second.close()
      await readerBridge.stop()
    }
  })

  // Last: starting a review leaves the shared work tree on the new draft's branch.
  it('"Schedule audit" and "Start review" lead into the record editors', async () => {
    await home(page, AUDITS)
    await page.click('.coverage-card .btn-primary')
    await page.waitForSelector('[role="dialog"]')
    await shot(page, 'dialog-schedule-audit')
    await page.keyboard.press('Escape')
    await page.waitForSelector('[role="dialog"]', { state: 'detached' })
    await home(page, READINESS)
    await page.click('.mr-card .btn-primary')
    await page.waitForSelector('.draft-bar')
  })

  it('raised no page errors', () => {
    expect(errors).toEqual([])
  })
})
