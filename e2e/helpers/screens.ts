// The walk of the layout tests: every screen and dialog on a real company repository, at the
// smallest supported window and a large one, light and dark, measured for faults and saved as
// screenshots to artifacts/layout/. Two test files walk it, each for some of the languages, so
// they run side by side.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, expect } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './bridge'
import { makeCompany, type Company } from './company'
import { screenFaults } from './layout'
import { settled } from './settle'

const shots = join(repoRoot, 'artifacts', 'layout')
export const LOCALES = ['en', 'de', 'fr', 'it', 'es'] as const
const VIEWS = [
  { width: 720, height: 480, schemes: ['light', 'dark'] },
  { width: 1440, height: 900, schemes: ['light', 'dark'] },
] as const

const home = (page: Page, n: number) => page.click(`.tree-homes .tree-home:nth-of-type(${n})`)
const treeItem = (page: Page, id: string) => page.click(`.tree-item:has(.item-id:text-is("${id}"))`)
export async function escape(page: Page) {
  await page.keyboard.press('Escape')
  await page.waitForFunction(() => !document.querySelector('[aria-modal="true"]'))
}
async function settingsTab(page: Page, tab: string) {
  if (!(await page.locator('.settings-panel').count())) await page.click('.repo-actions > .icon-btn')
  await page.click(`.settings-tab-btn[data-tab="${tab}"]`)
  await settled(page)
}

// Each screen: how to get there from the one before (the list is walked in order).
type Screen = [name: string, reach: (page: Page, company: Company) => Promise<unknown>]
const cockpitScreens: Screen[] = [
  ['handbook', (p) => home(p, 1).then(() => p.waitForSelector('.handbook-home'))],
  ['readiness', (p) => home(p, 2).then(() => p.waitForSelector('.readiness-home .req-row'))],
  [
    'exclusion',
    (p) =>
      p
        .locator('.readiness-home .na-btn')
        .first()
        .click()
        .then(() => p.waitForSelector('.exclusion-dialog')),
  ],
  [
    'knowledge-page',
    async (p) => {
      await escape(p)
      await p.locator('.readiness-home .req-main:not([disabled])').first().click()
      await p.waitForSelector('.knowledge .knowledge-title')
    },
  ],
  ['audit', (p) => home(p, 3).then(() => p.waitForSelector('.coverage-card'))],
  ['schedule-audit', (p) => p.click('.coverage-card .btn-primary').then(() => p.waitForSelector('[role="dialog"]'))],
  [
    'new-capa',
    async (p) => {
      await escape(p)
      await p.locator('.audit-home .btn-ghost, .card .btn-ghost').first().click()
      await p.waitForSelector('[role="dialog"]')
    },
  ],
  [
    'clauses',
    async (p) => {
      await escape(p)
      await home(p, 4)
      await p.waitForSelector('.handbook-home')
    },
  ],
  [
    'search',
    async (p) => {
      await p.fill('.gs-input', 'calibration')
      await p.waitForSelector('.search-results .hit-row')
    },
  ],
  [
    'reader',
    async (p) => {
      await p.fill('.gs-input', '')
      await treeItem(p, 'PRO-002')
      await p.waitForSelector('.reader .meta-grid')
    },
  ],
  [
    'version-viewer',
    (p) =>
      p
        .locator('.history-row')
        .first()
        .click()
        .then(() => p.waitForSelector('[role="dialog"]')),
  ],
  [
    'new-version',
    async (p) => {
      await escape(p)
      await p.click('[data-action="newVersion"]')
      await p.waitForSelector('[role="dialog"]')
    },
  ],
  [
    'retire',
    async (p) => {
      await escape(p)
      await p.click('[data-action="retire"]')
      await p.waitForSelector('[role="dialog"]')
    },
  ],
  [
    'new-document',
    async (p) => {
      await escape(p)
      await p.click('.topbar .new-btn')
      await p.waitForSelector('.form-panel')
    },
  ],
  [
    'import',
    async (p) => {
      await p.click('.import-entry button')
      await p.waitForSelector('.drop-zone')
      await p.click('.drop-zone button')
      await p.waitForSelector('tr.row')
    },
  ],
  ...(['company', 'processes', 'policy', 'people', 'accounts', 'sync', 'team', 'provider'] as const).map((tab): Screen => [
    `settings-${tab}`,
    async (p) => {
      if (tab === 'company') await escape(p)
      await settingsTab(p, tab)
    },
  ]),
  [
    'draft',
    async (p, c) => {
      await escape(p)
      await treeItem(p, c.draft)
      await p.waitForSelector('.draft-bar')
    },
  ],
  [
    'editor',
    async (p) => {
      await p.click('[data-action="edit"]')
      await p.waitForSelector('.editor-host .ProseMirror')
      // The clause with the longest title, for the chip that has to wrap beside its remove button.
      const longest = await p.$$eval('.controls-clauses select option', (options) =>
        options
          .slice(1)
          .sort((a, b) => (b.textContent ?? '').length - (a.textContent ?? '').length)[0]
          ?.getAttribute('value'),
      )
      if (longest) await p.selectOption('.controls-clauses select', longest)
      await p.waitForSelector('.controls-clauses .chip-title')
    },
  ],
  [
    'unsaved',
    async (p) => {
      await p.click('.editor-host .ProseMirror')
      await p.keyboard.type(' More.')
      await home(p, 1)
      await p.waitForSelector('[role="dialog"][aria-label]')
    },
  ],
]

export interface LayoutSession {
  page: Page
  bridge: Bridge
  // A bridge on an empty folder, for the connect screen.
  fresh: Bridge
  company: Company
  faults: string[]
  errors: string[]
  measure(locale: string, screen: string): Promise<void>
}

// Registers the set-up and tear-down of one test file's company, bridges and browser.
export function layoutSession(): LayoutSession {
  let work = ''
  let browser: BrowserSession | undefined
  const session = { faults: [] as string[], errors: [] as string[] } as unknown as LayoutSession

  beforeAll(async () => {
    work = tempDir('pexa-e2e-layout-')
    const repo = join(work, 'acme-precision')
    // The import wizard only lists these; nothing is converted.
    const files = [join(work, 'Quality manual.docx'), join(work, 'Kalibrieranweisung für Prüfmittel und Messmittel.pdf')]
    for (const f of files) writeFileSync(f, 'placeholder')
    session.bridge = await startBridge({ chooseFolder: repo, chooseFiles: files })
    session.company = await makeCompany(work, session.bridge)
    const empty = join(work, 'Qualitätsmanagement Acme')
    mkdirSync(empty)
    session.fresh = await startBridge({ chooseFolder: empty })
    browser = await launchBrowser()
    session.page = browser.page
    // A screen that cannot be reached is reported, not waited for.
    session.page.setDefaultTimeout(8_000)
    session.page.on('pageerror', (e) => session.errors.push(e.message))
    mkdirSync(shots, { recursive: true })
  }, 240_000)

  afterAll(async () => {
    await browser?.close()
    await session.bridge?.stop()
    await session.fresh?.stop()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  session.measure = async (locale: string, screen: string) => {
    const page = session.page
    for (const view of VIEWS) {
      await page.setViewportSize({ width: view.width, height: view.height })
      for (const scheme of view.schemes) {
        await page.emulateMedia({ colorScheme: scheme })
        await settled(page)
        for (const f of await page.evaluate(screenFaults)) session.faults.push(`${locale} ${view.width}×${view.height} ${scheme} ${screen}: ${f}`)
        await page.screenshot({ path: join(shots, `${locale}-${view.width}x${view.height}-${scheme}-${screen}.png`) })
      }
    }
  }
  return session
}

// Walks the cockpit's screens in each of `locales`; answers the screens that could not be reached.
export async function walkCockpit(session: LayoutSession, locales: readonly string[]): Promise<string[]> {
  const { page, bridge, company } = session
  const skipped: string[] = []
  for (const locale of locales) {
    expect((await bridge.invoke('set_app_locale', { locale })).err).toBeUndefined()
    expect((await bridge.invoke('switch_branch', { path: company.repo, branch: 'main' })).err).toBeUndefined()
    await page.setViewportSize({ width: 1440, height: 900 })
    await openInterface(page, bridge)
    // The bridge that made the company reopens it; should it not, the connect screen opens it.
    if (!(await page.waitForSelector('.cockpit .tree', { timeout: 5_000 }).catch(() => null))) {
      await page.click('.connect .new-btn')
      await page.waitForSelector('.cockpit .tree')
    }
    for (const [name, reach] of cockpitScreens) {
      await page.setViewportSize({ width: 1440, height: 900 })
      await page.emulateMedia({ colorScheme: 'light' })
      try {
        await reach(page, company)
      } catch (e) {
        skipped.push(`${locale} ${name}: ${(e as Error).message.split('\n')[0]}`)
        break
      }
      await session.measure(locale, name)
    }
    // Leave the draft's edits behind for the next language.
    if (await page.locator('[role="dialog"] .danger').count()) await page.click('[role="dialog"] .danger')
  }
  return skipped
}
