// Passkey sign-in through the system browser: the bridge records the page it would open, Chromium
// (trusting the fake service's key) goes through the service's page and lands on the completion
// page on the loopback port, in the interface language.
import { execFileSync } from 'node:child_process'
import { mkdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, expect, it } from 'vitest'
import { launchBrowser, repoRoot, startBridge, tempDir, type Bridge } from './helpers/bridge'
import { startFakes, type Fakes } from './helpers/fakes'

let fakes: Fakes
let bridge: Bridge
let work: string

beforeAll(async () => {
  fakes = await startFakes()
  bridge = await startBridge({ env: fakes.env })
  work = tempDir()
})

afterAll(async () => {
  await bridge?.stop()
  fakes?.stop()
  rmSync(work, { recursive: true, force: true })
})

it('signs in with a passkey and shows the completion page', async () => {
  const repo = join(work, 'company')
  execFileSync('git', ['init', '-q', '-b', 'main', repo])
  // Identity set-up writes on the released line, which needs a first commit.
  execFileSync('git', ['-C', repo, '-c', 'user.name=Setup', '-c', 'user.email=s@example.org', 'commit', '-q', '--allow-empty', '-m', 'Start'])
  expect((await bridge.invoke('setup_identity', { repoPath: repo, name: 'Ada' })).err).toBeUndefined()
  await fakes.test('/_test/seed', {
    accounts: [{ email: 'ann@example.com', name: 'Änn Berg', role: 'admin', companyId: 'co-1', companyName: 'Acme' }],
  })

  const signin = bridge.invoke('begin_passkey_signin', { repoPath: repo, locale: 'de' })
  let url = ''
  for (let i = 0; i < 100 && !url; i++) {
    url = (await bridge.opened()).find((e) => e.action === 'open')?.target ?? ''
    if (!url) await new Promise((r) => setTimeout(r, 100))
  }
  expect(url).toMatch(/^https:\/\/127\.0\.0\.1:\d+\/ceremony\//)

  const browser = await launchBrowser([fakes.chromiumTrust])
  try {
    await browser.page.goto(url, { waitUntil: 'load' })
    expect(browser.page.url()).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/done\?request=/)
    expect(await browser.page.getAttribute('html', 'lang')).toBe('de')
    expect(await browser.page.textContent('main p')).toBe('Fertig — Sie können diesen Tab schließen und zu pexa zurückkehren.')
    const artifacts = join(repoRoot, 'artifacts')
    mkdirSync(artifacts, { recursive: true })
    await browser.page.setViewportSize({ width: 720, height: 480 })
    await browser.page.screenshot({ path: join(artifacts, 'passkey-completion-de.png') })
  } finally {
    await browser.close()
  }

  const answer = await signin
  expect(answer.err).toBeUndefined()
  expect(answer.ok).toMatchObject({ email: 'ann@example.com', company_id: 'co-1' })
  const status = await bridge.invoke('accounts_status', { repoPath: repo })
  expect(status.ok).toMatchObject({ signed_in: true, offline: false })
})
