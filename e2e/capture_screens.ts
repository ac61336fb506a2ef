// Screenshots of the main screens on a fixed company, in English and German, at the default and
// the smallest window, for comparing two trees that must look alike (e2e/compare_screens.ts).
// A script, not a test (the e2e run takes *.test.ts only):
//   cd e2e && PEXA_BUILD_DIR=<build> ./node_modules/.bin/vite-node capture_screens.ts -- <outdir>
// Deterministic: the company is made with fixed dates, names and signing times in a folder of a
// fixed name; the page's clock stands still at one instant; the one thing made of this run's
// random device key (its fingerprint, shown in the people settings) is not in any screen taken;
// the time a draft was last saved (the back end commits at the wall clock's time) is masked.
import { execFileSync } from 'node:child_process'
import { mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, startBridge, type Bridge } from './helpers/bridge'

const DAY = '2026-03-02'
const SIGNED_AT = 1772409600 // DAY, 00:00 UTC
const NOW = new Date('2026-03-10T09:00:00Z')
const SIZES = [
  { name: 'default', width: 1280, height: 800 },
  { name: 'minimum', width: 720, height: 480 },
] as const
const LOCALES = ['en', 'de'] as const

const outArg = process.argv.slice(2).filter((a) => a !== '--')[0]
if (!outArg) {
  console.error('usage: vite-node capture_screens.ts -- <outdir>')
  process.exit(2)
}
const out = resolve(outArg)

interface Company {
  repo: string
  released: string
  draft: string
}

async function makeCompany(work: string, bridge: Bridge): Promise<Company> {
  const repo = join(work, 'acme-precision')
  mkdirSync(repo)
  const env = {
    ...process.env,
    GIT_AUTHOR_NAME: 'Setup',
    GIT_AUTHOR_EMAIL: 'setup@example.org',
    GIT_COMMITTER_NAME: 'Setup',
    GIT_COMMITTER_EMAIL: 'setup@example.org',
    GIT_AUTHOR_DATE: '1772366400 +0000',
    GIT_COMMITTER_DATE: '1772366400 +0000',
    GIT_CONFIG_NOSYSTEM: '1',
    GIT_CONFIG_GLOBAL: '/dev/null',
  }
  execFileSync('git', ['init', '-q', '-b', 'main'], { cwd: repo, env })
  execFileSync('git', ['commit', '-q', '--allow-empty', '-m', 'Start the QMS'], { cwd: repo, env })

  const call = async (name: string, args: Record<string, unknown>) => {
    const r = await bridge.invoke(name, args)
    if (r.err !== undefined) throw new Error(`${name}: ${r.err}`)
    return r.ok as Record<string, unknown>
  }
  const create = async (docType: string, title: string) =>
    (await call('new_document', { path: repo, docType, title, created: DAY, locale: 'en', supersedes: null, template: null })) as {
      doc_id: string
      path: string
    }
  const save = (docPath: string, body: string, addresses: string[], process: string | null = null) =>
    call('save_document', { repoPath: repo, docPath, body, addresses, process })
  const released = async (docType: string, title: string, body: string, addresses: string[], process: string | null = null) => {
    const d = await create(docType, title)
    await save(d.path, body, addresses, process)
    await call('release_document', { repoPath: repo, docPath: d.path, releasedOn: DAY, signedAt: SIGNED_AT, changeNote: 'First release' })
    return d.doc_id
  }

  await call('open_repository', { path: repo })
  await call('setup_identity', { repoPath: repo, name: 'Ada Lovelace' })
  const settings = await call('read_company', { repoPath: repo })
  await call('save_company', {
    repoPath: repo,
    settings: {
      ...settings,
      name: 'Acme Precision',
      processes: [
        { name: 'Strategy', kind: 'management' },
        { name: 'Sales', kind: 'core' },
        { name: 'Production', kind: 'core' },
        { name: 'Purchasing', kind: 'support' },
      ],
    },
  })
  const policy = await released(
    'POL',
    'Quality policy',
    [
      'Acme builds precision parts customers can rely on.',
      '',
      '## Commitments',
      '',
      '- Meet customer and legal requirements.',
      '- Improve the system continually.',
      '',
      '| Objective | Target |',
      '|---|---|',
      '| On-time delivery | 98 % |',
      '',
    ].join('\n'),
    ['5.2'],
  )
  await released('PRO', 'Sales order handling', 'How an order is checked and confirmed.\n', ['8.2'], 'Sales')
  await released('PRO', 'Production control', 'How a job moves through the shop floor.\n', ['8.5'], 'Production')
  await released('REC', 'Management review 2026', 'Review of the year.\n', ['9.3'])
  const draft = await create('SPEC', 'Calibration procedure')
  await save(draft.path, 'How gauges are calibrated.\n\n## Steps\n\n1. Check the reference.\n2. Record the result.\n', ['7.1'])
  await call('switch_branch', { path: repo, branch: 'main' })
  return { repo, released: policy, draft: draft.doc_id }
}

const home = (page: Page, n: number) => page.click(`.tree-homes .tree-home:nth-of-type(${n})`)
const item = (id: string) => `.tree-item:has(.item-id:text-is("${id}"))`
async function escape(page: Page) {
  await page.keyboard.press('Escape')
  await page.waitForFunction(() => !document.querySelector('[aria-modal="true"]'))
}

// Each screen: how to reach it from the one before (walked in order).
type Screen = [name: string, reach: (page: Page, company: Company) => Promise<unknown>]
const screens: Screen[] = [
  ['tree', (p) => home(p, 1).then(() => p.waitForSelector('.handbook-home'))],
  [
    'reader',
    async (p, c) => {
      await p.click(item(c.released))
      await p.waitForSelector('.reader .meta-grid')
    },
  ],
  [
    'dialog-retire',
    async (p) => {
      await p.click('[data-action="retire"]')
      await p.waitForSelector('.retire-dialog')
    },
  ],
  [
    'dialog-new-version',
    async (p) => {
      await escape(p)
      await p.click('[data-action="newVersion"]')
      await p.waitForSelector('[role="dialog"]')
    },
  ],
  [
    'draft',
    async (p, c) => {
      await escape(p)
      await p.click(`.tree-section:has(.dot--draft) ${item(c.draft)}`)
      await p.waitForSelector('.draft-bar')
    },
  ],
  [
    'editor',
    async (p) => {
      await p.click('[data-action="edit"]')
      await p.waitForSelector('.editor-host .ProseMirror')
    },
  ],
  [
    'review',
    async (p) => {
      await p.click('[data-action="review"]')
      await p.waitForSelector('.review-pane .review-heading')
    },
  ],
  ['readiness', (p) => home(p, 2).then(() => p.waitForSelector('.readiness-home .req-row'))],
  ['records', (p) => home(p, 3).then(() => p.waitForSelector('.coverage-card'))],
  [
    'dialog-schedule-audit',
    async (p) => {
      await p.click('.coverage-card .card-head .btn-primary')
      await p.waitForSelector('.rec-dialog [data-field="date"]')
      // A date written the other language's way is said to be no date.
      await p.fill('.rec-dialog [data-field="date"]', '12/27/0115')
    },
  ],
  [
    'settings',
    async (p) => {
      await escape(p)
      await p.click('.repo-actions > .icon-btn')
      await p.waitForSelector('.settings-panel')
      await p.click('.settings-tab-btn[data-tab="company"]')
    },
  ],
]

async function settle(page: Page) {
  await page.waitForLoadState('networkidle')
  await page.evaluate(() => document.fonts.ready)
  await page.mouse.move(0, 0)
  await page.waitForTimeout(300)
}

// The screen once two shots in a row agree: answers that arrive late (the inbox, the identity)
// move things by a pixel. Caret hidden, transitions ended, the shown commit masked.
async function steadyShot(page: Page): Promise<Buffer> {
  const shoot = () => page.screenshot({ caret: 'hide', animations: 'disabled', mask: [page.locator('.reader-changed')], maskColor: '#808080' })
  let last = await shoot()
  for (let i = 0; i < 8; i++) {
    await page.waitForTimeout(200)
    const next = await shoot()
    if (next.equals(last)) return next
    last = next
  }
  throw new Error('the screen does not settle')
}

async function main() {
  const work = join(tmpdir(), 'pexa-capture-screens')
  rmSync(work, { recursive: true, force: true })
  mkdirSync(work, { recursive: true })
  mkdirSync(out, { recursive: true })
  const repo = join(work, 'acme-precision')
  const bridge = await startBridge({ chooseFolder: repo, env: { TZ: 'UTC' } })
  const browser = await launchBrowser(['--font-render-hinting=none', '--hide-scrollbars'])
  const page = browser.page
  const skipped: string[] = []
  try {
    const company = await makeCompany(work, bridge)
    await page.clock.setFixedTime(NOW)
    page.setDefaultTimeout(10_000)
    for (const locale of LOCALES) {
      for (const size of SIZES) {
        if ((await bridge.invoke('set_app_locale', { locale })).err) throw new Error('set_app_locale')
        await bridge.invoke('switch_branch', { path: company.repo, branch: 'main' })
        await page.setViewportSize({ width: size.width, height: size.height })
        await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' })
        await openInterface(page, bridge)
        if (!(await page.waitForSelector('.cockpit .tree', { timeout: 5_000 }).catch(() => null))) {
          await page.click('.connect .new-btn')
          await page.waitForSelector('.cockpit .tree')
        }
        for (const [name, reach] of screens) {
          try {
            await reach(page, company)
          } catch (e) {
            skipped.push(`${locale} ${size.name} ${name}: ${(e as Error).message.split('\n')[0]}`)
            break
          }
          await settle(page)
          writeFileSync(join(out, `${locale}-${size.name}-${name}.png`), await steadyShot(page))
        }
        // Leaves no editor open for the next round.
        await page.keyboard.press('Escape').catch(() => {})
      }
    }
  } finally {
    await browser.close()
    await bridge.stop()
    rmSync(work, { recursive: true, force: true })
  }
  for (const s of skipped) console.log(`not reached: ${s}`)
  console.log(`screens in ${out}`)
}

main().catch((e) => {
  console.error(e)
  process.exit(1)
})
