// A company on the accounts service from end to end, on two computers: the administrator stores
// the shared access, proves the e-mail domain by DNS and invites a colleague, who joins on a new
// computer from the start screen; once offboarded, the colleague's next start removes the copy.
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'
import { startFakes, type Fakes } from './helpers/fakes'
import { freePort, startDns, type Dns } from './helpers/dns'
import { settled } from './helpers/settle'

const artifacts = join(repoRoot, 'artifacts')
const today = () => new Date().toISOString().slice(0, 10)

let fakes: Fakes
let dns: Dns | null = null
let dnsPort = 0
let work: string
let repo: string
let admin: Bridge
let colleague: Bridge
let adminBrowser: BrowserSession
let colleagueBrowser: BrowserSession
const pageErrors: string[] = []

const git = (cwd: string, ...args: string[]) =>
  execFileSync('git', args, {
    cwd,
    encoding: 'utf8',
    env: {
      ...process.env,
      GIT_AUTHOR_NAME: 'Setup',
      GIT_AUTHOR_EMAIL: 'setup@example.org',
      GIT_COMMITTER_NAME: 'Setup',
      GIT_COMMITTER_EMAIL: 'setup@example.org',
    },
  }).trim()

async function shot(page: Page, name: string) {
  mkdirSync(artifacts, { recursive: true })
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme })
    await settled(page)
    await page.screenshot({ path: join(artifacts, `${name}-${scheme}.png`) })
  }
  await page.emulateMedia({ colorScheme: 'light' })
}

function ok<T = unknown>(answer: { ok?: unknown; err?: { code: string; detail: string | null } }): T {
  expect(answer.err).toBeUndefined()
  return answer.ok as T
}

async function lastCode(): Promise<string> {
  return ((await fakes.test('/_test/last-code')) as { code: string }).code
}

beforeAll(async () => {
  fakes = await startFakes()
  work = tempDir('pexa-e2e-join-')
  repo = join(work, 'acme-qms')
  mkdirSync(repo)
  git(repo, 'init', '-q', '-b', 'main')
  git(repo, 'commit', '-q', '--allow-empty', '-m', 'Start the QMS')
  dnsPort = await freePort()
  admin = await startBridge({ chooseFolder: repo, env: { ...fakes.env, PEXA_TEST_DNS_SERVERS: `127.0.0.1:${dnsPort}` } })
  colleague = await startBridge({ env: fakes.env })
  ok(await admin.invoke('setup_identity', { repoPath: repo, name: 'Ada Lovelace' }))
  adminBrowser = await launchBrowser()
  colleagueBrowser = await launchBrowser()
  for (const b of [adminBrowser, colleagueBrowser]) {
    b.page.on('pageerror', (e) => pageErrors.push(e.message))
    await b.page.setViewportSize({ width: 1280, height: 800 })
  }
}, 120_000)

afterAll(async () => {
  await adminBrowser?.close()
  await colleagueBrowser?.close()
  await admin?.stop()
  await colleague?.stop()
  await dns?.stop()
  fakes?.stop()
  if (work) rmSync(work, { recursive: true, force: true })
})

it('an administrator sets the company up, a colleague joins, and loses the copy once offboarded', async () => {
  const page = adminBrowser.page
  const openSettings = async (tab: string) => {
    await page.click('.repo-actions .icon-btn[title="Settings"]')
    await page.waitForSelector('.settings-panel')
    await page.click(`.settings-tab-btn[data-tab="${tab}"]`)
  }
  const closeSettings = async () => {
    await page.click('.settings-close')
    await page.waitForSelector('.settings-panel', { state: 'detached' })
  }

  // The company's name and e-mail domain, as a new administrator enters them.
  await openInterface(page, admin)
  await page.click('.connect .new-btn')
  await page.waitForSelector('.cockpit')
  await openSettings('company')
  await page.fill('.field-name', 'Acme GmbH')
  await page.fill('.domain-input', 'acme.test')
  await page.click('.add-domain')
  await page.waitForSelector('.domain-row[data-domain="acme.test"]')
  await page.waitForSelector('.company-tab .saved-mark')

  // Registration and the first sign-in by the e-mailed code, on the accounts tab.
  await page.click('.settings-tab-btn[data-tab="accounts"]')
  await page.fill('.account-email-input', 'ada@acme.test')
  await page.click('.account-enable')
  await page.waitForSelector('.account-code-input')
  await page.fill('.account-code-input', await lastCode())
  await page.click('.account-verify')
  await page.waitForSelector('.account-card')
  expect(ok<{ binding: unknown }>(await admin.invoke('accounts_status', { repoPath: repo })).binding).toMatchObject({
    company_id: expect.any(String),
  })

  // The company remote on the fake's git role, holding what the administrator has so far.
  const remotes = join(work, 'remotes')
  mkdirSync(remotes)
  git(remotes, 'init', '-q', '--bare', '-b', 'main', 'company.git')
  git(repo, 'push', '-q', join(remotes, 'company.git'), 'main')
  await fakes.setGit(remotes, 'team', 'tok-1')

  // The shared access, stored from the team tab.
  await page.click('.settings-tab-btn[data-tab="team"]')
  await page.waitForSelector('.team-status')
  expect(await page.textContent('.team-status')).toContain('No shared access stored yet.')
  await shot(page, 'team-tab-empty')
  await page.click('.team-manual')
  await page.fill('.team-url', fakes.gitUrl('company.git'))
  await page.fill('.team-user', 'team')
  await page.fill('.team-secret', 'tok-1')
  await page.click('.team-save')
  await page.waitForSelector('.team-saved')
  // The mark shows first; the status line follows with the status read again after the store.
  await page.waitForSelector('.team-status:has-text("Shared access is set up.")')
  expect((await page.textContent('.team-status'))?.trim()).toMatch(/^Shared access is set up\. Last updated by ada@acme\.test on /)
  await shot(page, 'team-tab-stored')
  await page.setViewportSize({ width: 720, height: 480 })
  await page.click('.lang-btn:has-text("DE")')
  await page.waitForSelector('.team-status:has-text("Der gemeinsame Zugang ist eingerichtet.")')
  await shot(page, 'team-tab-de-720')
  await page.click('.lang-btn:has-text("EN")')
  await page.setViewportSize({ width: 1280, height: 800 })

  // The domain: start, publish the TXT value the row shows, check.
  await page.click('.settings-tab-btn[data-tab="company"]')
  const row = '.domain-row[data-domain="acme.test"]'
  expect(await page.textContent(`${row} .domain-badge`)).toContain('Unverified')
  await page.click(`${row} .domain-start`)
  await page.waitForSelector(`${row} .domain-txt`)
  const value = ((await page.textContent(`${row} .domain-txt`)) ?? '').trim()
  expect(value).toMatch(/^pexa-domain-verification=[0-9a-f]{32}$/)
  await page.locator(row).scrollIntoViewIfNeeded()
  await shot(page, 'domain-row-pending')
  // A domain whose TXT records hold only something else: not found yet.
  dns = await startDns(dnsPort, [['acme.test', 'v=spf1 -all']])
  await page.click(`${row} .domain-check`)
  await page.waitForSelector(`${row} .domain-not-found`)
  await dns.stop()
  dns = await startDns(dnsPort, [
    ['acme.test', 'v=spf1 -all'],
    ['acme.test', value],
  ])
  await page.click(`${row} .domain-check`)
  await page.waitForSelector(`${row} .domain-badge.badge--verified`)
  expect(await page.textContent(`${row} .domain-start`)).toContain('Re-verify')
  const company = ok<{ domains: { domain: string; verified_at: string | null; token: string | null }[] }>(
    await admin.invoke('read_company', { repoPath: repo }),
  )
  expect(company.domains).toEqual([{ domain: 'acme.test', verified_at: today(), token: null }])
  await page.locator(row).scrollIntoViewIfNeeded()
  await shot(page, 'domain-row-verified')

  // The invitation at the verified domain, from the people tab; then a sync, so the company
  // remote holds the binding and the verified domain.
  await page.click('.settings-tab-btn[data-tab="people"]')
  await page.click('.invite-open')
  await page.fill('.invite-name', 'Bo Lind')
  await page.fill('.invite-email', 'bo@acme.test')
  await page.selectOption('.invite-role', 'author')
  await page.click('.invite-send')
  await page.waitForSelector('.invite-row:has-text("bo@acme.test")')
  await closeSettings()
  ok(await admin.invoke('sync_now', { repoPath: repo }))
  expect(git(join(remotes, 'company.git'), 'log', '-1', '--format=%s', 'main')).toBe('Update company settings')

  // The colleague's new computer: the join dialog from the start screen.
  const cpage = colleagueBrowser.page
  ok(await colleague.invoke('set_app_locale', { locale: 'de' }))
  await openInterface(cpage, colleague)
  await cpage.setViewportSize({ width: 720, height: 480 })
  await cpage.click('.join-btn:not(.start-btn)')
  await cpage.waitForSelector('.join-dialog[data-step="email"]')
  expect(await cpage.textContent('.join-dialog .title')).toBe('Dem QMS Ihres Unternehmens beitreten')
  await shot(cpage, 'join-email-de-720')
  await cpage.keyboard.press('Escape')
  await cpage.waitForSelector('.join-dialog', { state: 'detached' })
  ok(await colleague.invoke('set_app_locale', { locale: 'en' }))
  await cpage.reload({ waitUntil: 'load' })
  await cpage.setViewportSize({ width: 1280, height: 800 })

  await cpage.click('.join-btn:not(.start-btn)')
  await cpage.waitForSelector('.join-dialog[data-step="email"]')
  expect(await cpage.evaluate(() => document.activeElement?.classList.contains('join-email'))).toBe(true)
  await shot(cpage, 'join-step-email')
  await cpage.fill('.join-email', 'bo@acme.test')
  await cpage.keyboard.press('Enter')
  await cpage.waitForSelector('.join-dialog[data-step="code"]')
  await cpage.fill('.join-code', await lastCode())
  await shot(cpage, 'join-step-code')
  // The set-up's first request waits a little, so the progress screen can be seen.
  await fakes.test('/_test/fault', { path: '/v1/me', method: 'GET', delay: 3, once: true })
  await cpage.click('.join-join')
  await cpage.waitForSelector('.join-progress')
  expect(await cpage.textContent('.join-welcome')).toBe('Welcome, \u2068Bo Lind\u2069 — connecting you to \u2068Acme GmbH\u2069.')
  await shot(cpage, 'join-step-joining')
  await cpage.waitForSelector('.cockpit', { timeout: 30_000 })
  expect(await cpage.$('.join-dialog')).toBeNull()
  // The company's name follows once its settings are read; until then the folder's name shows.
  await cpage.waitForFunction(() => document.querySelector('.brand-company-name')?.textContent === 'Acme GmbH', null, { timeout: 10_000 })
  // The joined entry is this computer's identity at once: no set-up is offered.
  await cpage.waitForSelector('.identity-chip .chip-name:has-text("Bo Lind")')
  expect(await cpage.$('.setup-chip')).toBeNull()
  const folder = ok<string>(await colleague.invoke('connected_repo', {}))
  expect(folder).toMatch(/\/companies\/acme-gmbh$/)
  expect(existsSync(join(folder, '.pexa-company.json'))).toBe(true)
  const signers = ok<{ name: string; role: string }[]>(await colleague.invoke('list_signers', { repoPath: folder }))
  expect(signers.map((s) => [s.name, s.role])).toEqual([
    ['Ada Lovelace', 'admin'],
    ['Bo Lind', 'author'],
  ])

  // The administrator takes in Bo's enrolment and ends Bo's access from the people tab.
  await openSettings('sync')
  await page.click('.sync-now')
  await page.waitForSelector('.sync-report')
  await page.click('.settings-tab-btn[data-tab="people"]')
  const boRow = page.locator('.person-row', { hasText: 'bo@acme.test' }).first()
  await boRow.locator('.offboard-btn').click()
  await page.click('.offboard-confirm')
  await page.waitForSelector('.offboard-panel', { state: 'detached' })
  const members = ok<{ email: string; status: string }[]>(await admin.invoke('list_members', { repoPath: repo }))
  expect(members.find((m) => m.email === 'bo@acme.test')?.status).toBe('deactivated')

  // Bo's next start: the account check finds the account deactivated and removes the copy.
  await cpage.reload({ waitUntil: 'load' })
  await cpage.waitForSelector('.offboarded-notice', { timeout: 30_000 })
  expect(await cpage.textContent('.offboarded-notice')).toBe(
    'Your access to the company QMS has ended. This computer was disconnected: sign-in, access to the company’s shared copy and the local copy were removed.',
  )
  expect(await cpage.$('.cockpit')).toBeNull()
  expect(existsSync(folder)).toBe(false)
  expect(ok(await colleague.invoke('connected_repo', {}))).toBeNull()
  await shot(cpage, 'join-access-ended')

  expect(pageErrors).toEqual([])
}, 240_000)
