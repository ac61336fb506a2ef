// The accounts and people tabs against the real back end and the accounts service fake: an
// administrator registers the company, signs in with the e-mailed code, adds a passkey through
// the browser, then sees a member who has not joined and an open invitation, and offboards the
// member. Screenshots of each state go to artifacts/.
import { execFileSync } from 'node:child_process'
import { mkdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'
import { startFakes, type Fakes } from './helpers/fakes'
import { settled } from './helpers/settle'

const artifacts = process.env.PEXA_ARTIFACTS ?? join(repoRoot, 'artifacts')

describe('the accounts and people tabs', () => {
  let fakes: Fakes
  let work: string
  let repo: string
  let bridge: Bridge
  let browser: BrowserSession
  let page: Page
  const errors: string[] = []

  async function shot(name: string) {
    mkdirSync(artifacts, { recursive: true })
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme })
      await settled(page)
      await page.screenshot({ path: join(artifacts, `${name}-${scheme}.png`) })
    }
    await page.emulateMedia({ colorScheme: 'light' })
  }
  async function openSettings(tab: string) {
    await page.click('.repo-actions .icon-btn[title="Settings"]')
    await page.waitForSelector('.settings-panel')
    await page.click(`.settings-tab-btn[data-tab="${tab}"]`)
  }
  async function closeSettings() {
    await page.click('.settings-close')
    await page.waitForSelector('.settings-panel', { state: 'detached' })
  }

  beforeAll(async () => {
    fakes = await startFakes()
    work = tempDir('pexa-e2e-accounts-')
    repo = join(work, 'acme-qms')
    mkdirSync(repo)
    const git = (...args: string[]) =>
      execFileSync('git', args, {
        cwd: repo,
        env: {
          ...process.env,
          GIT_AUTHOR_NAME: 'Setup',
          GIT_AUTHOR_EMAIL: 's@example.org',
          GIT_COMMITTER_NAME: 'Setup',
          GIT_COMMITTER_EMAIL: 's@example.org',
        },
      })
    git('init', '-q', '-b', 'main')
    git('commit', '-q', '--allow-empty', '-m', 'Start the QMS')
    bridge = await startBridge({ chooseFolder: repo, env: fakes.env })
    expect((await bridge.invoke('setup_identity', { repoPath: repo, name: 'Ada Lovelace' })).err).toBeUndefined()
    browser = await launchBrowser([fakes.chromiumTrust])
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
    fakes?.stop()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('registers the company, signs in with the code and adds a passkey', async () => {
    await openSettings('company')
    await page.fill('.field-name', 'Acme Precision GmbH')
    await page.click('.company-tab .save-btn')
    await page.waitForSelector('.company-tab .saved-mark')
    await page.click('.settings-tab-btn[data-tab="accounts"]')
    await page.waitForSelector('.account-register')
    await page.fill('.account-email-input', 'ada@acme.example')
    await shot('settings-accounts-register')
    await page.click('.account-enable')
    await page.waitForSelector('.account-code')
    const { code } = (await fakes.test('/_test/last-code')) as { code: string }
    await page.fill('.account-code-input', code)
    await shot('settings-accounts-code')
    await page.click('.account-verify')
    await page.waitForSelector('.account-card')
    expect(await page.textContent('.account-name')).toBe('Ada Lovelace')
    expect(await page.textContent('.account-company-name')).toBe('Acme Precision GmbH')
    expect(await page.textContent('.account-role')).toBe('Admin')
    await page.waitForSelector('.account-suggest')
    await shot('settings-accounts-suggest')

    await page.click('.account-suggest .account-add-passkey')
    await page.waitForSelector('.account-waiting')
    let url = ''
    for (let i = 0; i < 100 && !url; i++) {
      url = (await bridge.opened()).filter((e) => e.action === 'open').at(-1)?.target ?? ''
      if (!url) await new Promise((r) => setTimeout(r, 100))
    }
    const ceremony = await browser.context.newPage()
    await ceremony.goto(url, { waitUntil: 'load' })
    await ceremony.close()
    await page.waitForSelector('.passkey-row')
    await page.waitForSelector('.device-row .this-device')
    expect(await page.$$('.passkey-row')).toHaveLength(1)
    await shot('settings-accounts')
    await closeSettings()
  }, 120_000)

  it('shows a member who has not joined and an invitation, and offboards the member', async () => {
    const company = (await bridge.invoke('read_company', { repoPath: repo })).ok as { accounts: { company_id: string } }
    const companyId = company.accounts.company_id
    const now = Math.floor(Date.now() / 1000)
    await fakes.test('/_test/seed', {
      accounts: [{ email: 'bo.berg@acme.example', name: 'Bo Berg', role: 'author', companyId, companyName: 'Acme Precision GmbH' }],
      invites: [
        {
          id: 'inv-seeded',
          email: 'cy.chen@acme.example',
          name: 'Cy Chen',
          role: 'reviewer',
          companyId,
          createdAtS: now,
          expiresAtS: now + 14 * 86400,
        },
      ],
    })
    await openSettings('people')
    await page.waitForSelector('.member-row')
    await page.waitForSelector('.invite-row')
    expect(await page.textContent('.member-row .person-name')).toBe('Bo Berg')
    expect(await page.textContent('.invite-row .person-name')).toBe('Cy Chen')
    await shot('settings-people')

    await page.click('.member-row .offboard-btn')
    await page.check('.offboard-cause')
    await shot('settings-people-offboard')
    await page.check('.offboard-left')
    await page.click('.offboard-confirm')
    await page.waitForSelector('.rotate-reminder')
    await page.waitForSelector('.member-row', { state: 'detached' })
    await page.click('.invite-open')
    await shot('settings-people-rotate')
    await page.click('.rotate-now')
    expect(await page.getAttribute('.settings-tab-btn.active', 'data-tab')).toBe('team')
    expect(errors).toEqual([])
  }, 120_000)
})
