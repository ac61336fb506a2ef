// An administrator connects GitLab with a personal access token, has the released history
// protected there and lets the system mint the team token: the real interface and back end
// against the service fakes (the self-managed GitLab listener with the company's project, and
// the accounts service).
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, rmSync } from 'node:fs'
import { request } from 'node:https'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'
import { startFakes, type Fakes } from './helpers/fakes'
import { settled } from './helpers/settle'

const artifacts = join(repoRoot, 'artifacts')
const TOKEN = 'glpat-e2e-admin'

describe('GitLab administration', () => {
  let fakes: Fakes
  let bridge: Bridge
  let browser: BrowserSession
  let page: Page
  let work: string
  let repo: string
  let host: string
  let projects: string
  const errors: string[] = []

  // A test endpoint of the self-managed GitLab listener.
  const gitlab = (path: string, body?: unknown) =>
    new Promise<unknown>((done, fail) => {
      const data = body === undefined ? '' : JSON.stringify(body)
      const req = request(
        {
          host: '127.0.0.1',
          port: fakes.gitlabPorts[1],
          path,
          method: body === undefined ? 'GET' : 'POST',
          ca: readFileSync(fakes.env.PEXA_TEST_CA_FILE),
          headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) },
        },
        (res) => {
          let text = ''
          res.setEncoding('utf8')
          res.on('data', (c) => (text += c))
          res.on('end', () => (res.statusCode === 200 ? done(JSON.parse(text)) : fail(new Error(text))))
        },
      )
      req.on('error', fail)
      req.end(data)
    })
  const ok = async (name: string, args: Record<string, unknown>) => {
    const r = await bridge.invoke(name, { repoPath: repo, ...args })
    expect(r.err, name).toBeUndefined()
    return r.ok
  }

  const company = (name: string) => ({
    schema: 1,
    name,
    address: '',
    contact: '',
    vat_id: '',
    domains: [],
    review_policy: {
      default_cadence_months: 12,
      required_approver_role: 'approver',
      required_approver_count: 1,
      management_review_cadence_months: 12,
      audit_cycle_months: 12,
    },
    exclusions: [],
    processes: [],
    accounts: null,
  })

  async function shot(name: string) {
    mkdirSync(artifacts, { recursive: true })
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme })
      await settled(page)
      await page.screenshot({ path: join(artifacts, `${name}-${scheme}.png`) })
    }
    await page.emulateMedia({ colorScheme: 'light' })
  }

  beforeAll(async () => {
    fakes = await startFakes()
    host = `127.0.0.1:${fakes.gitlabPorts[1]}`
    await gitlab('/_test/seed', { users: { [TOKEN]: 'ada.admin' } })
    work = tempDir('pexa-e2e-provider-')
    repo = join(work, 'acme-qms')
    mkdirSync(repo)
    const git = (cwd: string, ...args: string[]) => execFileSync('git', args, { cwd, encoding: 'utf8' })
    git(repo, 'init', '-q', '-b', 'main')
    git(repo, '-c', 'user.name=Setup', '-c', 'user.email=setup@example.org', 'commit', '-q', '--allow-empty', '-m', 'Start the QMS')
    // The project at GitLab, whose git access takes the project's current access tokens.
    projects = join(work, 'projects')
    mkdirSync(join(projects, 'acme'), { recursive: true })
    git(join(projects, 'acme'), 'init', '-q', '--bare', '-b', 'main', 'qms.git')
    git(repo, 'push', '-q', join(projects, 'acme', 'qms.git'), 'main')
    await gitlab('/_test/seed', { gitRoot: projects })
    bridge = await startBridge({ chooseFolder: repo, env: fakes.env })
    await ok('setup_identity', { name: 'Ada Admin' })
    // The company at the accounts service, as the company and accounts tabs would set it up.
    await ok('save_company', { settings: company('Acme GmbH') })
    await ok('enable_accounts', { email: 'ada@acme.test', locale: 'en' })
    const code = ((await fakes.test('/_test/last-code')) as { code: string }).code
    await ok('verify_login_code', { email: 'ada@acme.test', code })
    browser = await launchBrowser([fakes.chromiumTrust])
    page = browser.page
    page.on('pageerror', (e) => errors.push(e.message))
    await page.setViewportSize({ width: 1280, height: 800 })
    await openInterface(page, bridge)
    await page.click('.connect .new-btn')
    await page.waitForSelector('.cockpit')
    // The company remote on the self-managed GitLab, connected after start-up so no automatic
    // synchronisation runs against it.
    await ok('connect_remote', { url: `https://${host}/acme/qms.git`, username: 'ada.admin', token: 'remote-token' })
  }, 120_000)

  afterAll(async () => {
    await browser?.close()
    await bridge?.stop()
    fakes?.stop()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('connects with a personal access token and protects the released history', async () => {
    await page.click('.repo-actions .icon-btn[title="Settings"]')
    await page.waitForSelector('.settings-panel')
    await page.click('.settings-tab-btn[data-tab="provider"]')
    await page.waitForSelector('.provider-not-connected')
    // The entry page names the test build's hosted host, so this one is self-managed.
    expect(await page.getAttribute('meta[name="pexa-gitlab-host"]', 'content')).toBe('127.0.0.1:47444')
    expect(await page.$('.provider-connect')).toBeNull()
    expect(await page.textContent('.provider-hint')).toMatch(/^Self-managed GitLab:/)
    await page.click('.provider-use-pat')
    await page.fill('.provider-token', ` ${TOKEN} `)
    await shot('provider-token-form')
    await page.click('.provider-connect-pat')
    await page.waitForSelector('.provider-connected')
    expect(await page.textContent('.provider-connected')).toBe(`Connected to ${host} as ada.admin. (personal access token)`)
    await page.waitForSelector('.provider-unprotected')

    await page.click('.provider-protect')
    await page.waitForSelector('.provider-protect-done')
    expect(await page.textContent('.provider-protected')).toBe('The released history is protected at the provider.')
    const state = (await gitlab('/_test/state')) as {
      protected: Record<string, { allow_force_push: boolean; push_access_levels: { access_level: number }[] }>
    }
    expect(state.protected['acme/qms']).toMatchObject({ allow_force_push: false, push_access_levels: [{ access_level: 30 }] })
    await shot('provider-protected')

    // The smallest window and German.
    await page.setViewportSize({ width: 720, height: 480 })
    await page.click('.lang-btn:has-text("DE")')
    await expect.poll(() => page.textContent('.provider-protect')).toBe('Freigegebenen Stand schützen')
    expect(await page.textContent('.provider-connected')).toBe(`Verbunden mit ${host} als ada.admin. (persönliches Zugangstoken)`)
    const overflow = await page.$eval('.settings-content', (e) => e.scrollWidth - e.clientWidth)
    expect(overflow).toBe(0)
    await shot('provider-protected-de-small')
    await page.click('.lang-btn:has-text("EN")')
    await page.setViewportSize({ width: 1280, height: 800 })
    expect(errors).toEqual([])
  })

  it('creates the team token from the team tab, which then shows its expiry', async () => {
    await page.click('.settings-tab-btn[data-tab="team"]')
    await page.waitForSelector('.team-mint')
    await page.click('.team-mint')
    await page.waitForSelector('.team-expiry')
    // A year of 365 days from now, in UTC.
    const expiry = new Date(Date.now() + 365 * 86_400_000).toISOString().slice(0, 10)
    expect((await page.textContent('.team-expiry'))?.trim()).toBe(`The team token expires on ${expiry}.`)
    const state = (await gitlab('/_test/state')) as { projectTokens: Record<string, { expires_at: string; active: boolean; name: string }[]> }
    expect(state.projectTokens['acme/qms']).toMatchObject([{ name: 'pexa team token', expires_at: expiry, active: true }])
    await shot('provider-team-token')

    // This computer now syncs with the minted token as the company's shared access.
    const status = (await bridge.invoke('remote_status', { repoPath: repo })).ok as { url: string; username: string }
    expect(status).toMatchObject({ url: `https://${host}/acme/qms.git`, username: 'pexa-team' })
    expect((await bridge.invoke('sync_now', { repoPath: repo })).err).toBeUndefined()
    const tip = (cwd: string) => execFileSync('git', ['rev-parse', 'main'], { cwd, encoding: 'utf8' }).trim()
    expect(tip(join(projects, 'acme', 'qms.git'))).toBe(tip(repo))

    await page.setViewportSize({ width: 720, height: 480 })
    await page.click('.lang-btn:has-text("DE")')
    await page.waitForSelector('.team-expiry')
    await shot('provider-team-token-de-small')
    await page.click('.lang-btn:has-text("EN")')
    await page.setViewportSize({ width: 1280, height: 800 })
    expect(errors).toEqual([])
  })
})
