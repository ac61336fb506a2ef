// Two colleagues, each with an own clone of one company remote (a bare repository), an own test
// bridge and settings folder: both number a new procedure while offline, the second to sync learns
// in the sync tab which draft the remote refused and gives it a new number; meanwhile the
// colleague's draft is listed beside Ada's own, read-only, and afterwards both drafts are listed on
// both sides and the colleague's draft is untouched on the remote.
import { execFileSync } from 'node:child_process'
import { mkdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'
import { gitIn, today } from './helpers/company'

const artifacts = join(repoRoot, 'artifacts')

describe('two colleagues number a document while offline', () => {
  let work: string
  let bare: string
  let repoA: string
  let repoB: string
  let a: Bridge
  let b: Bridge
  let browser: BrowserSession
  let page: Page
  const errors: string[] = []

  async function call(bridge: Bridge, name: string, args: Record<string, unknown>) {
    const r = await bridge.invoke(name, args)
    if (r.err !== undefined) throw new Error(`${name}: ${JSON.stringify(r.err)}`)
    return r.ok as Record<string, unknown>
  }
  const remoteTip = (ref: string) => execFileSync('git', ['ls-remote', bare, ref], { encoding: 'utf8' }).split('\t')[0]
  const drafts = async (bridge: Bridge, repo: string) =>
    ((await call(bridge, 'open_repository', { path: repo })).drafts as { doc_id: string; title: string; remote: boolean }[]).map(
      (d) => `${d.doc_id} ${d.title}${d.remote ? ' (remote)' : ''}`,
    )
  // The draft entries of the tree as one sees them.
  const treeDrafts = () =>
    page.$$eval('.tree-item .dot--draft', (dots) =>
      dots.map((dot) => {
        const item = dot.closest('.tree-item')!
        const text = ['.item-id', '.item-title', '.item-author'].map((s) => item.querySelector(s)?.textContent?.trim() ?? '').filter((t) => t !== '')
        return text.join(' ') + (item.classList.contains('tree-item--remote') ? ' (remote)' : '')
      }),
    )
  const create = (bridge: Bridge, repo: string, title: string) =>
    call(bridge, 'new_document', { path: repo, docType: 'PRO', title, created: today, locale: 'en', supersedes: null, template: null })

  beforeAll(async () => {
    work = tempDir('pexa-e2e-colleagues-')
    bare = join(work, 'remote.git')
    repoA = join(work, 'ada')
    repoB = join(work, 'bo')
    execFileSync('git', ['init', '-q', '--bare', '-b', 'main', bare])
    mkdirSync(repoA)
    const gitA = gitIn(repoA)
    gitA('init', '-q', '-b', 'main')
    gitA('commit', '-q', '--allow-empty', '-m', 'Start the QMS')
    gitA('remote', 'add', 'origin', bare)

    a = await startBridge()
    b = await startBridge()
    await call(a, 'open_repository', { path: repoA })
    await call(a, 'setup_identity', { repoPath: repoA, name: 'Ada Lovelace' })
    await call(a, 'connect_remote', { repoPath: repoA, url: bare, username: 'ada', token: 'folder' })
    await call(a, 'sync_now', { repoPath: repoA })

    // Bo joins: his key reaches the company through the remote, and Ada makes him an admin so
    // that he may connect his own clone.
    execFileSync('git', ['clone', '-q', bare, repoB])
    await call(b, 'open_repository', { path: repoB })
    const bo = await call(b, 'setup_identity', { repoPath: repoB, name: 'Bo Berg' })
    gitIn(repoB)('push', '-q', 'origin', 'main')
    await call(a, 'sync_now', { repoPath: repoA })
    await call(a, 'set_signer_role', { repoPath: repoA, publicKey: bo.public_key, role: 'admin' })
    await call(a, 'sync_now', { repoPath: repoA })
    gitIn(repoB)('pull', '-q', '--ff-only')
    await call(b, 'connect_remote', { repoPath: repoB, url: bare, username: 'bo', token: 'folder' })
    await call(b, 'sync_now', { repoPath: repoB })

    browser = await launchBrowser()
    page = browser.page
    page.on('pageerror', (e) => errors.push(String(e)))
    await page.setViewportSize({ width: 1280, height: 800 })
  }, 240_000)

  afterAll(async () => {
    await browser?.close()
    await a?.stop()
    await b?.stop()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('names the refused draft in the sync tab, renumbers it there and sends it; the colleague keeps his', async () => {
    // Both offline: the same next number on both sides.
    const theirs = await create(b, repoB, 'Receiving inspection')
    const mine = await create(a, repoA, 'Calibration of gauges')
    expect([theirs.doc_id, mine.doc_id]).toEqual(['PRO-001', 'PRO-001'])
    const report = await call(b, 'sync_now', { repoPath: repoB })
    expect(report.pushed).toEqual(['wip/PRO-001'])
    const theirTip = remoteTip('refs/heads/wip/PRO-001')

    await openInterface(page, a)
    await page.waitForSelector('.cockpit')
    await page.click('.repo-actions .icon-btn[title="Settings"]')
    await page.click('.settings-tab-btn[data-tab="sync"]')
    await page.click('.sync-now')
    await page.waitForSelector('.sync-refused')
    expect(await page.textContent('.sync-refused-text')).toBe(
      'Your draft PRO-001 (Calibration of gauges) was not sent: a colleague’s draft with the same number (Receiving inspection) is already on the company’s shared copy. Their draft stays as it is.',
    )
    expect(await page.textContent('.sync-refused-warning')).toContain('Approvals given under the old number no longer count')
    // The same sync brought Bo's draft, which is said: nothing else moved.
    expect(await page.$$eval('.sync-report li', (els) => els.map((e) => e.textContent?.trim()))).toEqual([
      'Synced.',
      'Took in colleagues’ work on 1 draft.',
    ])
    mkdirSync(artifacts, { recursive: true })
    await page.screenshot({ path: join(artifacts, 'sync-refused-draft.png') })

    // The draft bar makes the same offer, also at the smallest window.
    await page.click('.settings-close')
    await page.setViewportSize({ width: 720, height: 480 })
    await page.waitForSelector('.draft-bar-refused .draft-renumber')
    expect(await page.textContent('.draft-bar-refused .draft-bar-text')).toContain(
      'A colleague’s draft on the company’s shared copy already has the number PRO-001',
    )
    await page.screenshot({ path: join(artifacts, 'draft-bar-refused-720.png') })
    await page.setViewportSize({ width: 1280, height: 800 })

    // Until then the colleague's draft is listed beside one's own, read-only and never taken over.
    expect(await drafts(a, repoA)).toEqual(['PRO-001 Calibration of gauges', 'PRO-001 Receiving inspection (remote)'])
    expect(await drafts(b, repoB)).toEqual(['PRO-001 Receiving inspection'])
    expect(await treeDrafts()).toEqual(['PRO-001 Calibration of gauges', 'PRO-001 Receiving inspection Bo Berg (remote)'])
    await page.click('.tree-item--remote')
    await page.waitForSelector('.controls-actions .controls-note')
    expect(await page.textContent('.controls-actions .controls-note')).toBe(
      'This draft belongs to Bo Berg and has the same number as your own draft PRO-001, which therefore cannot be sent. Give your draft a new number; this one stays as it is.',
    )
    expect(await page.$('[data-action="adoptDraft"]')).toBeNull()
    await page.screenshot({ path: join(artifacts, 'colleague-draft-same-number.png') })
    await page.click('.tree-item:not(.tree-item--remote):has-text("Calibration of gauges")')
    await page.waitForSelector('.draft-bar-refused .draft-renumber')
    await page.click('.repo-actions .icon-btn[title="Settings"]')
    await page.click('.settings-tab-btn[data-tab="sync"]')
    await page.click('.sync-renumber')
    await page.waitForSelector('.sync-refused', { state: 'detached', timeout: 30_000 })
    const gitA = gitIn(repoA)
    await expect.poll(() => remoteTip('refs/heads/wip/PRO-002'), { timeout: 30_000 }).toBe(gitA('rev-parse', 'wip/PRO-002').trim())
    expect(gitA('log', '-1', '--format=%s', 'wip/PRO-002').trim()).toBe('Renumber PRO-001 to PRO-002')
    expect(gitA('show', 'wip/PRO-002:PRO-002.md')).toContain('doc_id: PRO-002')
    expect(remoteTip('refs/heads/wip/PRO-001')).toBe(theirTip)
    await page.click('.settings-close')
    await page.waitForSelector('.draft-bar-refused', { state: 'detached' })

    expect(await drafts(a, repoA)).toEqual(['PRO-001 Receiving inspection (remote)', 'PRO-002 Calibration of gauges'])
    await expect.poll(treeDrafts, { timeout: 30_000 }).toEqual(['PRO-001 Receiving inspection Bo Berg (remote)', 'PRO-002 Calibration of gauges'])
    await call(b, 'sync_now', { repoPath: repoB })
    expect(await drafts(b, repoB)).toEqual(['PRO-001 Receiving inspection', 'PRO-002 Calibration of gauges (remote)'])
  }, 180_000)

  it('raised no page error', () => {
    expect(errors).toEqual([])
  })
})
