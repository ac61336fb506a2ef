// An administrator keeps the company settings from the settings dialog: the real interface on the
// real back end, judged by what git then holds. A reader sees the same tabs without controls.
import { execFileSync } from 'node:child_process'
import { mkdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'
import { settled } from './helpers/settle'

const artifacts = join(repoRoot, 'artifacts')

describe('the company settings', () => {
  let work: string
  let repo: string
  let bridge: Bridge
  let browser: BrowserSession
  let page: Page
  const errors: string[] = []

  const git = (...args: string[]) =>
    execFileSync('git', args, {
      cwd: repo,
      encoding: 'utf8',
      env: {
        ...process.env,
        GIT_AUTHOR_NAME: 'Setup',
        GIT_AUTHOR_EMAIL: 'setup@example.org',
        GIT_COMMITTER_NAME: 'Setup',
        GIT_COMMITTER_EMAIL: 'setup@example.org',
      },
    }).trim()
  const committed = () => JSON.parse(git('show', 'HEAD:.pexa-company.json'))
  const head = () => git('rev-parse', 'HEAD')

  async function shot(name: string) {
    mkdirSync(artifacts, { recursive: true })
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme })
      await settled(page)
      await page.screenshot({ path: join(artifacts, `${name}-${scheme}.png`) })
    }
    await page.emulateMedia({ colorScheme: 'light' })
  }

  async function openSettings() {
    await page.click('.repo-actions .icon-btn[title="Settings"]')
    await page.waitForSelector('.settings-panel')
  }
  async function saveAndWait(tab: string) {
    await page.click(`.${tab}-tab .save-btn`)
    await page.waitForSelector(`.${tab}-tab .saved-mark`)
  }

  beforeAll(async () => {
    work = tempDir('pexa-e2e-settings-')
    repo = join(work, 'acme-qms')
    mkdirSync(repo)
    git('init', '-q', '-b', 'main')
    git('commit', '-q', '--allow-empty', '-m', 'Start the QMS')
    bridge = await startBridge({ chooseFolder: repo })
    const me = await bridge.invoke('setup_identity', { repoPath: repo, name: 'Ada Lovelace' })
    expect(me.err).toBeUndefined()
    browser = await launchBrowser()
    page = browser.page
    page.on('pageerror', (e) => errors.push(e.message))
    await page.setViewportSize({ width: 1280, height: 800 })
    await openInterface(page, bridge)
    await page.click('.connect .new-btn')
    await page.waitForSelector('.cockpit')
  }, 120_000)

  afterAll(async () => {
    await browser?.close()
    await bridge?.stop()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('saves the name and a new domain at once, trimmed and in lower case', async () => {
    await openSettings()
    const tabs = await page.$$eval('.settings-tab-btn', (els) => els.map((e) => (e as HTMLElement).dataset.tab))
    expect(tabs).toEqual(['company', 'processes', 'policy', 'people', 'accounts', 'sync', 'team', 'provider'])
    expect(await page.getAttribute('.settings-tab-btn.active', 'data-tab')).toBe('company')
    expect(await page.textContent('.company-tab .tab-empty')).toBe('No email domains yet.')

    await page.fill('.field-name', 'Acme Precision GmbH')
    await page.fill('.domain-input', ' Example.COM ')
    await page.press('.domain-input', 'Enter')
    await page.waitForSelector('.company-tab .saved-mark')
    expect(await page.inputValue('.domain-input')).toBe('')
    expect(await page.textContent('.domain-row .domain-name')).toBe('example.com')
    expect(await page.textContent('.domain-row .badge')).toContain('Unverified')
    const saved = committed()
    expect(saved.name).toBe('Acme Precision GmbH')
    expect(saved.domains).toEqual([{ domain: 'example.com', verified_at: null, token: null }])
    expect(git('log', '-1', '--format=%s%n%an')).toBe('Update company settings\nAda Lovelace')

    // The same domain again does nothing, and the input keeps its text.
    const tip = head()
    await page.fill('.domain-input', 'EXAMPLE.com')
    await page.press('.domain-input', 'Enter')
    expect(await page.$$('.domain-row')).toHaveLength(1)
    expect(await page.inputValue('.domain-input')).toBe('EXAMPLE.com')
    expect(head()).toBe(tip)
    await page.fill('.domain-input', '')
    // The name reaches the top bar through the fresh opening the change starts.
    await expect.poll(() => page.textContent('.brand-company')).toContain('Acme Precision GmbH')
    await shot('settings-company')
  })

  it('adds, moves and removes processes and saves their order', async () => {
    await page.click('.settings-tab-btn[data-tab="processes"]')
    const add = async (name: string, tier: string) => {
      await page.selectOption('.new-tier', tier)
      await page.fill('.process-input', name)
      await page.press('.process-input', 'Enter')
    }
    await add('Sales', 'core')
    await add('Purchasing', 'support')
    await add('Leadership', 'management')
    await add('Sales', 'core') // listed already
    await add('Scrap', 'core')
    const names = () => page.$$eval('.process-row .process-name', (els) => els.map((e) => e.textContent))
    expect(await names()).toEqual(['Sales', 'Purchasing', 'Leadership', 'Scrap'])
    expect(await page.isDisabled('.process-row:first-child .move-up')).toBe(true)
    expect(await page.isDisabled('.process-row:last-child .move-down')).toBe(true)
    await page.click('.process-row:nth-child(3) .move-up')
    await page.click('.process-row:nth-child(2) .move-up')
    await page.click('.process-row:last-child .remove-btn')
    expect(await names()).toEqual(['Leadership', 'Sales', 'Purchasing'])
    // Nothing is saved before the button.
    expect(committed().processes).toEqual([])
    await saveAndWait('processes')
    expect(committed().processes).toEqual([
      { name: 'Leadership', kind: 'management' },
      { name: 'Sales', kind: 'core' },
      { name: 'Purchasing', kind: 'support' },
    ])
    // The company tab's edits travel with any save.
    expect(committed().name).toBe('Acme Precision GmbH')
    await shot('settings-processes')
  })

  it('saves the review policy', async () => {
    await page.click('.settings-tab-btn[data-tab="policy"]')
    await page.fill('.field-cadence', '24')
    await page.fill('.field-approverCount', '2')
    await page.selectOption('.field-approverRole', 'reviewer')
    await saveAndWait('policy')
    expect(committed().review_policy).toEqual({
      default_cadence_months: 24,
      required_approver_role: 'reviewer',
      required_approver_count: 2,
      management_review_cadence_months: 12,
      audit_cycle_months: 12,
    })
    await shot('settings-policy')
  })

  it('shows the general text and the reason for an emptied number field', async () => {
    const tip = head()
    await page.fill('.field-mrCadence', '')
    await page.click('.policy-tab .save-btn')
    await page.waitForSelector('.policy-tab .settings-error')
    const line = await page.textContent('.policy-tab .settings-error')
    expect(line).toMatch(/^Something went wrong\. \(.*`management_review_cadence_months`.*\)$/)
    expect(await page.$('.policy-tab .saved-mark')).toBeNull()
    expect(head()).toBe(tip)
    await shot('settings-policy-error')
    await page.fill('.field-mrCadence', '6')
  })

  it('refuses a save on a draft branch with its text', async () => {
    git('checkout', '-q', '-b', 'wip/POL-001')
    try {
      await page.click('.policy-tab .save-btn')
      await expect.poll(() => page.textContent('.policy-tab .settings-error')).toBe('This is done on the released view. Return to it and try again.')
    } finally {
      git('checkout', '-q', 'main')
      git('branch', '-q', '-D', 'wip/POL-001')
    }
    expect(committed().review_policy.management_review_cadence_months).toBe(12)
    await page.click('.settings-close')
    // The refused change is still unsaved: closing asks, and discarding drops it.
    await page.click('.overlay .dialog .danger')
    await page.waitForSelector('.settings-panel', { state: 'detached' })
  })

  it('shows a reader the same settings without any control', async () => {
    await page.route('**/invoke/my_identity', (route) =>
      route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({ ok: { name: 'Bo Reader', role: 'reader', fingerprint: 'SHA256:x', public_key: 'ssh-ed25519 AAAA' } }),
      }),
    )
    await page.reload()
    await page.waitForSelector('.identity-chip:has-text("Bo Reader")')
    await openSettings()
    const tabs = await page.$$eval('.settings-tab-btn', (els) => els.map((e) => (e as HTMLElement).dataset.tab))
    expect(tabs).toEqual(['company', 'processes', 'policy', 'people', 'accounts', 'sync'])
    const controls = '.add-row, .remove-btn, .move-up, .move-down, .save-btn, .tier-select'
    for (const tab of ['company', 'processes', 'policy']) {
      await page.click(`.settings-tab-btn[data-tab="${tab}"]`)
      await page.waitForSelector(`.${tab}-tab`)
      expect(await page.$$(`.${tab}-tab :is(${controls})`)).toHaveLength(0)
      const enabled = await page.$$eval(`.${tab}-tab :is(input, select)`, (els) => els.filter((e) => !(e as HTMLInputElement).disabled).length)
      expect(enabled).toBe(0)
      if (tab === 'company') expect(await page.inputValue('.field-name')).toBe('Acme Precision GmbH')
      if (tab === 'processes') {
        const tiers = await page.$$eval('.process-row .tier-text', (els) => els.map((e) => e.textContent))
        expect(tiers).toEqual(['Management', 'Core', 'Support'])
        await shot('settings-reader')
      }
    }
    await page.keyboard.press('Escape')
    await page.waitForSelector('.settings-panel', { state: 'detached' })
    await page.unroute('**/invoke/my_identity')
  })

  it('raised no page error', () => {
    expect(errors).toEqual([])
  })
})
