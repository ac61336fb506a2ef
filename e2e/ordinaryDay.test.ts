// A quality manager's ordinary day on a real company repository, in headless Chromium through the
// test bridge: what is typed is never dropped without a question, a refusal shows where the person
// is, the keyboard stays in the dialog, and the texts say the right thing once.
import { execFileSync } from 'node:child_process'
import { rmSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'
import { gitIn, makeCompany, today, type Company } from './helpers/company'

const call = async (bridge: Bridge, name: string, args: Record<string, unknown>) => {
  const r = await bridge.invoke(name, args)
  if (r.err !== undefined) throw new Error(`${name}: ${JSON.stringify(r.err)}`)
  return r.ok as Record<string, unknown>
}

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

// The settings button, whose title follows the language.
const SETTINGS =
  '.repo-actions .icon-btn[title="Settings"], .repo-actions .icon-btn[title="Einstellungen"], .repo-actions .icon-btn[title="Paramètres"], .repo-actions .icon-btn[title="Impostazioni"], .repo-actions .icon-btn[title="Ajustes"]'
const releasedItem = (id: string) => `.tree-item:not(.tree-item--past):has(.dot:not(.dot--draft)):has(.item-id:text-is("${id}"))`
const draftItem = (id: string) => `.tree-item:has(.dot--draft):has(.item-id:text-is("${id}"))`
const focusInSettings = (page: Page) => page.evaluate(() => !!document.querySelector('.settings-panel')?.contains(document.activeElement))

describe("a quality manager's day", () => {
  let work: string
  let company: Company
  let ada: Bridge
  let bo: Bridge
  let boRepo: string
  let boKey: string
  let browser: BrowserSession
  let page: Page
  const errors: string[] = []

  async function openSettings(tab: string) {
    // The button's title follows the language.
    await page.click(SETTINGS)
    await page.waitForSelector('.settings-panel')
    await page.click(`.settings-tab-btn[data-tab="${tab}"]`)
  }
  async function fresh() {
    await page.reload()
    await openCompany(page)
  }

  beforeAll(async () => {
    work = tempDir('pexa-e2e-day-')
    ada = await startBridge()
    company = await makeCompany(work, ada)
    await call(ada, 'connect_remote', { repoPath: company.repo, url: company.remote, username: 'ada', token: 'folder' })
    await call(ada, 'sync_now', { repoPath: company.repo })

    // Bo, a colleague on his own computer, joins as a reader and writes a comment on the policy.
    boRepo = join(work, 'bo')
    execFileSync('git', ['clone', '-q', company.remote, boRepo])
    bo = await startBridge()
    await call(bo, 'open_repository', { path: boRepo })
    boKey = (await call(bo, 'setup_identity', { repoPath: boRepo, name: 'Bo Berg' })).public_key as string
    await call(bo, 'add_comment', {
      repoPath: boRepo,
      docId: 'POL-001',
      kind: 'suggestion',
      text: 'Name the warehouse in the scope.',
      created: today,
    })
    gitIn(boRepo)('push', '-q', 'origin', 'main')
    await call(ada, 'sync_now', { repoPath: company.repo })

    browser = await launchBrowser()
    page = browser.page
    page.on('pageerror', (e) => errors.push(e.message))
    await page.setViewportSize({ width: 1280, height: 800 })
    await openInterface(page, ada)
    await openCompany(page)
  }, 240_000)

  afterAll(async () => {
    await browser?.close()
    await ada?.stop()
    await bo?.stop()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('asks before closing the settings over an unsaved company field, and keeps, drops or saves it', async () => {
    await openSettings('company')
    const vat = '.company-tab .field-vatId'
    await page.fill(vat, 'DE 123 456 789')
    await page.click('.settings-close')
    await page.waitForSelector('.overlay .dialog[role="dialog"]')
    expect(await page.textContent('.overlay .dialog .dialog-sub')).toBe(
      'These settings have unsaved changes. Save them before closing, or discard them?',
    )
    await page.keyboard.press('Escape')
    expect(await page.inputValue(vat)).toBe('DE 123 456 789')

    await page.keyboard.press('Escape')
    await page.click('.overlay .dialog .danger')
    await page.waitForSelector('.settings-panel', { state: 'detached' })
    await openSettings('company')
    await page.waitForFunction((sel) => (document.querySelector(sel) as HTMLInputElement | null)?.value === '', vat)

    await page.fill(vat, 'DE 987 654 321')
    await page.keyboard.press('Escape')
    await page.click('.overlay .dialog .primary')
    await page.waitForSelector('.settings-panel', { state: 'detached' })
    expect((await call(ada, 'read_company', { repoPath: company.repo })).vat_id).toBe('DE 987 654 321')
  })

  it('keeps the focus in the settings after "Sync now", so Escape still closes them', async () => {
    await openSettings('sync')
    await page.click('.sync-now')
    await page.waitForSelector('.sync-now:not([disabled])')
    expect(await focusInSettings(page)).toBe(true)
    await page.keyboard.press('Tab')
    expect(await focusInSettings(page)).toBe(true)
    await page.keyboard.press('Escape')
    await page.waitForSelector('.settings-panel', { state: 'detached' })
  })

  it('shows the processes introduction once', async () => {
    await openSettings('processes')
    const text = (await page.textContent('.processes-tab')) ?? ''
    expect(text.split('The processes your QMS covers').length - 1).toBe(1)
    await page.click('.settings-close')
    await page.waitForSelector('.settings-panel', { state: 'detached' })
  })

  it('shows a role change refused on a draft beside the role list, and returns to the released view to make it', async () => {
    await page.click(draftItem(company.draft))
    await page.waitForSelector('.draft-bar')
    await openSettings('people')
    const row = `.person-row:has(.person-name:text-is("Bo Berg"))`
    await page.selectOption(`${row} .role-select`, 'author')
    await page.waitForSelector(`${row} .role-refusal`)
    expect(await page.textContent(`${row} .role-refusal-text`)).toBe('This is done on the released view. Return to it and try again.')
    expect(await page.inputValue(`${row} .role-select`)).toBe('reader')
    expect(await page.isVisible('.error-banner')).toBe(false)

    await page.click(`${row} .role-retry`)
    await page.waitForFunction(() => !document.querySelector('.draft-bar'))
    const stored = async () =>
      ((await call(ada, 'list_signers', { repoPath: company.repo })) as unknown as { public_key: string; role: string }[]).find(
        (s) => s.public_key === boKey,
      )?.role
    await expect.poll(stored, { timeout: 10_000 }).toBe('author')
    await expect.poll(() => page.inputValue(`${row} .role-select`)).toBe('author')
    expect(await page.isVisible('.settings-panel')).toBe(true)
    expect(await page.$(`${row} .role-refusal`)).toBeNull()
    await page.keyboard.press('Escape')
    await page.waitForSelector('.settings-panel', { state: 'detached' })
  })

  it('keeps the writer of a comment taken into a new version, with who took it on a line of its own', async () => {
    await fresh()
    await page.click(releasedItem('POL-001'))
    await page.waitForSelector('.comment-open')
    expect(await page.textContent('.comment-open .comment-meta')).toBe(`Bo Berg · ${today}`)
    await page.click('.comment-open .comment-promote')
    await page.waitForSelector('[data-action="save"]')
    await page.click('.draft-bar .ghost-btn')
    await page.waitForFunction(() => !document.querySelector('.draft-bar'))
    await page.click(releasedItem('POL-001'))
    await page.waitForSelector('.comment-settled')
    expect(await page.textContent('.comment-settled .comment-meta')).toBe(`Bo Berg · ${today}`)
    expect(await page.textContent('.comment-settled .comment-settled-by')).toBe(`Settled by Ada Lovelace on ${today} · POL-001`)
  })

  it('says "1 processus couvert sur 5" in French', async () => {
    // The page switches once the language's texts are loaded: each click waits for that.
    await openSettings('company')
    await page.click('.lang-btn:has-text("FR")')
    await page.waitForSelector('html[lang="fr"]')
    await page.click('.settings-close')
    await page.click('.tree-homes .tree-home:nth-of-type(3)')
    await page.waitForSelector('.coverage-card .pct-of')
    expect(await page.textContent('.coverage-card .pct-of')).toBe('1 processus couvert sur 5')
    await openSettings('company')
    await page.click('.lang-btn:has-text("EN")')
    await page.waitForSelector('html[lang="en"]')
    await page.click('.settings-close')
  })

  it('walks the document tree from one Tab stop with the arrows, Home, End and typing', async () => {
    await fresh()
    expect(await page.$$eval('.tree button', (els) => els.filter((e) => (e as HTMLElement).tabIndex === 0).length)).toBe(1)
    const at = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.treeKey ?? null)
    await page.focus('.tree [tabindex="0"]')
    await page.keyboard.press('Home')
    expect(await at()).toBe('home:handbook')
    await page.keyboard.press('ArrowDown')
    expect(await at()).toBe('home:readiness')
    await page.keyboard.press('End')
    expect(await at()).toBe(
      await page.$$eval(
        '.tree [data-tree-key]',
        (els) => (els.filter((e) => (e as HTMLElement).offsetParent !== null).at(-1) as HTMLElement).dataset.treeKey,
      ),
    )
    await page.keyboard.type('Qual')
    expect(await page.evaluate(() => document.activeElement?.textContent)).toContain('Quality policy')
    await page.keyboard.press('ArrowLeft')
    expect(await at()).toBe('grp:rel:POL')
    await page.keyboard.press('ArrowLeft')
    expect(await page.getAttribute('[data-tree-key="grp:rel:POL"]', 'aria-expanded')).toBe('false')
    await page.keyboard.press('ArrowRight')
    await page.keyboard.press('ArrowRight')
    expect(await page.evaluate(() => document.activeElement?.textContent)).toContain('POL-001')
    expect(await page.$$eval('.tree button', (els) => els.filter((e) => (e as HTMLElement).tabIndex === 0).length)).toBe(1)
  })

  it('names the record of each inbox row with its id, title and due date', async () => {
    await fresh()
    await page.click('.inbox-bell')
    const row = page.locator('.inbox-item', { hasText: 'Late deliveries' }).first()
    expect(await row.locator('.inbox-name').textContent()).toBe(`${company.openCase} · Late deliveries`)
    expect(await row.locator('.inbox-meta').textContent()).toContain('due 2000-01-02')
    await page.keyboard.press('Escape')
  })

  it('shows the corrective-action due date as German writes it in the German program', async () => {
    await openSettings('company')
    await page.click('.lang-btn:has-text("DE")')
    await page.keyboard.press('Escape')
    await page.click('.tree-homes .tree-home:nth-of-type(3)')
    await page.locator('.audit-home .btn-ghost, .card .btn-ghost').first().click()
    const due = '[role="dialog"] [data-field="due"]'
    await page.waitForSelector(due)
    expect(await page.inputValue(due)).toMatch(/^\d{2}\.\d{2}\.\d{4}$/)
    expect(await page.getAttribute(due, 'placeholder')).toBe('TT.MM.JJJJ')
    await page.keyboard.press('Escape')
    await page.click(SETTINGS)
    await page.click('.lang-btn:has-text("EN")')
    await page.keyboard.press('Escape')
  })

  it('raised no page error', () => {
    expect(errors.join('\n')).toBe('')
  })
})
