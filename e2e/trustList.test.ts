// A colleague adds an administrator to the trust list with plain git and no signature: the people
// tab shows the administrator that change without believing it, and "Accept these changes" makes
// it count with one signed commit that names it.
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'
import { layoutFaults } from './helpers/layout'

const artifacts = join(repoRoot, 'artifacts')

describe('changes to the trust list that no administrator signed', () => {
  let work: string
  let repo: string
  let bridge: Bridge
  let browser: BrowserSession
  let page: Page
  let forged: string
  const errors: string[] = []

  const git = (...args: string[]) =>
    execFileSync('git', args, {
      cwd: repo,
      encoding: 'utf8',
      env: {
        ...process.env,
        GIT_AUTHOR_NAME: 'Mallory',
        GIT_AUTHOR_EMAIL: 'm@example.org',
        GIT_COMMITTER_NAME: 'Mallory',
        GIT_COMMITTER_EMAIL: 'm@example.org',
      },
    }).trim()
  const names = () => page.$$eval('.people-tab .person-row .person-name', (els) => els.map((e) => e.textContent))

  async function openPeople() {
    await page.click('.repo-actions .icon-btn[title="Settings"]')
    await page.waitForSelector('.settings-panel')
    await page.click('.settings-tab-btn[data-tab="people"]')
    await page.waitForSelector('.people-tab .person-row')
  }

  beforeAll(async () => {
    work = tempDir('pexa-e2e-trust-')
    repo = join(work, 'acme-qms')
    mkdirSync(repo)
    git('init', '-q', '-b', 'main')
    git('commit', '-q', '--allow-empty', '-m', 'Start the QMS')
    bridge = await startBridge({ chooseFolder: repo })
    expect((await bridge.invoke('setup_identity', { repoPath: repo, name: 'Ada Lovelace' })).err).toBeUndefined()

    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', join(work, 'mallory')])
    const list = JSON.parse(readFileSync(join(repo, '.pexa-signers.json'), 'utf8'))
    list.push({ name: 'Mallory', role: 'admin', public_key: readFileSync(join(work, 'mallory.pub'), 'utf8').trim() })
    writeFileSync(join(repo, '.pexa-signers.json'), JSON.stringify(list, null, 2) + '\n')
    git('commit', '-q', '-am', 'Add Mallory')
    forged = git('rev-parse', 'HEAD')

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

  it('lists the change for the administrator and counts nothing of it', async () => {
    await openPeople()
    expect(await names()).toEqual(['Ada Lovelace'])
    // Names stand between isolation marks so that the text around them reads as written.
    const rows = await page.$$eval('.unsigned-row', (els) => els.map((e) => e.textContent ?? ''))
    expect(rows).toHaveLength(1)
    expect(rows[0]).toContain(forged.slice(0, 7))
    expect(rows[0]).toContain('by \u2068Mallory\u2069')
    expect(rows[0]).toContain('added Mallory as Admin')
    mkdirSync(artifacts, { recursive: true })
    await page.screenshot({ path: join(artifacts, 'trust-list-unsigned-en.png') })

    await bridge.invoke('set_app_locale', { locale: 'de' })
    await page.setViewportSize({ width: 720, height: 480 })
    await page.reload()
    await page.waitForSelector('.cockpit')
    await page.click('.repo-actions .icon-btn[title="Einstellungen"]')
    await page.waitForSelector('.settings-panel')
    await page.click('.settings-tab-btn[data-tab="people"]')
    await page.waitForSelector('.unsigned-row')
    expect(await page.textContent('.unsigned-accept')).toBe('Diese Änderungen übernehmen')
    expect(await page.evaluate(layoutFaults)).toEqual([])
    await page.screenshot({ path: join(artifacts, 'trust-list-unsigned-de-720x480.png') })
    await bridge.invoke('set_app_locale', { locale: 'en' })
    await page.setViewportSize({ width: 1280, height: 800 })
    await page.reload()
    await page.waitForSelector('.cockpit')
  })

  it('accepts it with one signed commit that names the change', async () => {
    await openPeople()
    await page.click('.unsigned-accept')
    await page.waitForSelector('.unsigned-changes', { state: 'detached' })
    await page.waitForFunction(() => document.querySelectorAll('.people-tab .person-row').length === 2)
    expect(await names()).toEqual(['Ada Lovelace', 'Mallory'])
    expect(git('log', '-1', '--format=%B')).toContain(`Pexa-Accepted-Commit: ${forged}`)
    expect(git('cat-file', 'commit', 'HEAD')).toContain('-----BEGIN SSH SIGNATURE-----')
    expect(errors).toEqual([])
  })
})
