// A person with an empty folder starts a quality system from the connect screen, writes the first
// document, saves it with Ctrl+S, closes the window with unsaved text (the guard asks, Save and
// continue stores it) and releases it: the main road in a folder that held nothing before.
import { execFileSync } from 'node:child_process'
import { mkdirSync, readdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'

describe('starting a quality system in an empty folder', () => {
  let work: string
  let folder: string
  let bridge: Bridge
  let browser: BrowserSession
  let page: Page
  const errors: string[] = []
  const git = (...args: string[]) => execFileSync('git', args, { cwd: folder, encoding: 'utf8' })

  beforeAll(async () => {
    work = tempDir('pexa-e2e-start-')
    folder = join(work, 'Acme Tools')
    mkdirSync(folder)
    bridge = await startBridge({ chooseFolder: folder })
    browser = await launchBrowser()
    page = browser.page
    page.on('pageerror', (e) => errors.push(e.message))
    await page.setViewportSize({ width: 1280, height: 800 })
    await openInterface(page, bridge)
  }, 120_000)

  afterAll(async () => {
    await browser?.close()
    await bridge?.stop()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('offers the start for a folder that is no company folder, and starts it', async () => {
    await page.click('.connect .new-btn')
    await page.waitForSelector('.start-dialog')
    expect(await page.textContent('.start-dialog')).toContain('“Acme Tools” holds no quality system yet')
    await page.keyboard.press('Escape')
    await page.waitForSelector('.start-dialog', { state: 'detached' })
    expect(readdirSync(folder)).toEqual([])

    await page.click('.connect .start-btn')
    await page.waitForSelector('.start-dialog .start-name:focus')
    await page.keyboard.type('Ada Lovelace')
    await page.keyboard.press('Enter')
    await page.waitForSelector('.topbar .new-btn')
    await page.waitForFunction(() => document.querySelector('.identity-chip')?.textContent?.includes('Admin'))
    expect(await page.textContent('.topbar')).toContain('Acme Tools')
    expect(git('log', '--format=%s', 'main').trim()).toBe('Start the quality system')
    expect(git('ls-tree', '--name-only', 'main').trim().split('\n')).toEqual(['.pexa-company.json', '.pexa-signers.json'])

    // The empty handbook leads to the processes, and beside it the controls column stays empty.
    await page.click('.tree-homes .tree-home:nth-of-type(1)')
    await page.waitForSelector('.empty-landscape')
    expect((await page.textContent('.pane-right'))?.trim()).toBe('')
    await page.click('.empty-landscape .btn-primary')
    await page.waitForSelector('.settings-tab-btn.active[data-tab="processes"]')
    await page.click('.settings-close')
  })

  it('writes, saves with Ctrl+S, asks at the window close, saves and continues, and releases', async () => {
    await page.click('.topbar .new-btn')
    await page.waitForSelector('.form-panel')
    await page.fill('#newdoc-title', 'Control of documented information')
    await page.click('.form-foot .primary-btn')
    const editor = page.locator('.editor-host .ProseMirror')
    await editor.waitFor()
    await editor.click()
    await page.keyboard.press('Control+A')
    await page.keyboard.press('Delete')
    await page.keyboard.type('Every document has one owner.')
    await page.keyboard.press('Control+S')
    await page.waitForSelector('.controls-saved')
    const branch = git('rev-parse', '--abbrev-ref', 'HEAD').trim()
    expect(branch).toMatch(/^wip\//)
    const file = () => {
      const name = git('ls-tree', '--name-only', branch)
        .split('\n')
        .find((n) => n.endsWith('.md'))!
      return git('show', `${branch}:${name}`)
    }
    expect(file()).toContain('Every document has one owner.')

    await page.keyboard.type(' Owners review it yearly.')
    expect(await bridge.requestClose()).toBe(true)
    await page.waitForSelector('.overlay [role=dialog] .primary')
    expect(await bridge.closed()).toBe(false)
    await page.click('.overlay [role=dialog] .primary')
    await expect.poll(() => bridge.closed()).toBe(true)
    expect(file()).toContain('Every document has one owner. Owners review it yearly.')

    // Nothing unsaved: the close goes ahead without asking.
    const asked = await bridge.requestClose()
    expect(asked).toBe(true)
    await expect.poll(() => bridge.closed()).toBe(true)
    expect(await page.locator('.overlay [role=dialog]').count()).toBe(0)

    await page.click('[data-action="review"]')
    await page.waitForSelector('.release-btn:not([disabled])')
    await page.click('.release-btn')
    await page.waitForSelector('.verify--ok')
    expect(await page.textContent('.verify-text')).toContain('Ada Lovelace')
    expect(git('rev-parse', '--abbrev-ref', 'HEAD').trim()).toBe('main')
    expect(errors).toEqual([])
  }, 120_000)
})
