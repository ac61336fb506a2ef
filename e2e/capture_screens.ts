// Screenshots of the main screens on a fixed company, in English and German, at the default and
// the smallest window, for comparing two trees that must look alike (e2e/compare_screens.ts).
// A script, not a test (the e2e run takes *.test.ts only):
//   cd e2e && PEXA_BUILD_DIR=<build> ./node_modules/.bin/vite-node capture_screens.ts -- <outdir>
// Deterministic: the company is made with fixed dates, names and signing times in a folder of a
// fixed name; the page's clock stands still at one instant; what comes of this run's random device
// key and wall clock (the key's fingerprint, the day trust begins) stands in the people settings
// only, which are compared by eye; the time a draft was last saved (the back end commits at the
// wall clock's time) is masked.
// Beside the main screens it takes those of the records and settings a person meets on an
// ordinary day: the handbook with the policy and an audit under its process, the management
// review's assembled input, a corrective action's date fields, the people, accounts and sync
// tabs, and a draft deleted on the company's shared copy and one changed there and here.
import { execFileSync } from 'node:child_process'
import { mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, startBridge, type Bridge } from './helpers/bridge'
import { startFakes, type Fakes } from './helpers/fakes'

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
  // A draft deleted on the shared copy after it was sent, and one changed there and here.
  deleted: string
  diverged: string
  // This round's draft of this computer's person that a colleague took over and saved on: the
  // round's first sync tells of it.
  taken: string
  colleague: { takeOver(): Promise<string>; stop(): Promise<void> }
  capaDraft: string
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
  const remote = join(work, 'shared.git')
  execFileSync('git', ['init', '-q', '--bare', '-b', 'main', remote], { env })
  execFileSync('git', ['init', '-q', '-b', 'main'], { cwd: repo, env })
  execFileSync('git', ['commit', '-q', '--allow-empty', '-m', 'Start the QMS'], { cwd: repo, env })

  const call = async (name: string, args: Record<string, unknown>) => {
    const r = await bridge.invoke(name, args)
    if (r.err !== undefined) throw new Error(`${name}: ${JSON.stringify(r.err)}`)
    return r.ok as Record<string, unknown>
  }
  const create = async (docType: string, title: string) =>
    (await call('new_document', { path: repo, docType, title, created: DAY, locale: 'en', supersedes: null, template: null })) as {
      doc_id: string
      path: string
    }
  const facts = (over: Record<string, unknown>) => ({
    relates_to: [],
    audit_scope: null,
    audit_date: null,
    auditor: null,
    due: null,
    effectiveness_on: null,
    closed_on: null,
    ...over,
  })
  const save = (docPath: string, body: string, addresses: string[], process: string | null = null, recordFacts?: Record<string, unknown>) =>
    call('save_document', { repoPath: repo, docPath, body, addresses, process, ...(recordFacts ? { facts: facts(recordFacts) } : {}) })
  const released = async (
    docType: string,
    title: string,
    body: string,
    addresses: string[],
    process: string | null = null,
    recordFacts?: Record<string, unknown>,
  ) => {
    const d = await create(docType, title)
    await save(d.path, body, addresses, process, recordFacts)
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
  const audit = await released('REC', 'Internal audit Sales', 'Findings of the sales audit.\n', ['9.2'], null, {
    audit_scope: 'Sales',
    audit_date: DAY,
    auditor: 'Grace Hopper',
  })
  await released('REC', 'Late deliveries', 'Deliveries were late in February.\n', ['10.2'], null, { relates_to: [audit], due: '2026-04-30' })
  const capaDraft = await create('REC', 'Unsigned purchase order')
  await save(capaDraft.path, 'An order left without its approval.\n', ['10.2'], null, {
    relates_to: [audit],
    due: '2026-04-15',
    effectiveness_on: '2026-05-15',
  })
  const draft = await create('SPEC', 'Calibration procedure')
  await save(draft.path, 'How gauges are calibrated.\n\n## Steps\n\n1. Check the reference.\n2. Record the result.\n', ['7.1'])
  const deleted = await create('PRO', 'Supplier audit plan')
  await save(deleted.path, 'Which suppliers are audited, and when.\n', ['8.4'], 'Purchasing')
  const diverged = await create('PRO', 'Supplier rating')
  await save(diverged.path, 'Suppliers are rated every year.\n', ['8.4'], 'Purchasing')
  const first = execFileSync('git', ['rev-parse', 'HEAD'], { cwd: repo, env }).toString().trim()
  await save(diverged.path, 'Suppliers are rated every year by Purchasing.\n', ['8.4'], 'Purchasing')
  await call('switch_branch', { path: repo, branch: 'main' })
  await call('connect_remote', { repoPath: repo, url: remote, username: 'ada', token: 'folder' })
  await call('sync_now', { repoPath: repo })
  // A colleague deleted the one on the shared copy; here the other went on from its first text.
  execFileSync('git', ['update-ref', '-d', `refs/heads/wip/${deleted.doc_id}`], { cwd: remote, env })
  execFileSync('git', ['update-ref', `refs/heads/wip/${diverged.doc_id}`, first], { cwd: repo, env })
  await call('switch_branch', { path: repo, branch: `wip/${diverged.doc_id}` })
  await save(diverged.path, 'Suppliers are rated every year, and again after a complaint.\n', ['8.4'], 'Purchasing')
  await call('switch_branch', { path: repo, branch: 'main' })
  // Each round's draft for the colleague to take over: made here and sent.
  const another = async () => {
    const d = await create('SPEC', 'Deburring of turned parts')
    await save(d.path, 'Deburr every edge before the part leaves the lathe.\n', ['8.5'], 'Production')
    await call('switch_branch', { path: repo, branch: 'main' })
    await call('sync_now', { repoPath: repo })
    return d.doc_id
  }
  const colleague = await takeOver(work, remote, env, call, another)
  return {
    colleague,
    repo,
    released: policy,
    draft: draft.doc_id,
    deleted: deleted.doc_id,
    diverged: diverged.doc_id,
    taken: '',
    capaDraft: capaDraft.doc_id,
  }
}

// A colleague with a computer of his own joins, is made an administrator, continues the draft
// `id` on his computer and saves on it; the shared copy then holds his save.
async function takeOver(
  work: string,
  remote: string,
  env: Record<string, string | undefined>,
  callAda: (name: string, args: Record<string, unknown>) => Promise<Record<string, unknown>>,
  another: () => Promise<string>,
) {
  const repo = join(work, 'colleague')
  const bo = await startBridge({ env: { TZ: 'UTC' } })
  const call = async (name: string, args: Record<string, unknown>) => {
    const r = await bo.invoke(name, args)
    if (r.err !== undefined) throw new Error(`${name}: ${JSON.stringify(r.err)}`)
    return r.ok as Record<string, unknown>
  }
  try {
    execFileSync('git', ['clone', '-q', remote, repo], { env })
    await call('open_repository', { path: repo })
    const who = await call('setup_identity', { repoPath: repo, name: 'Bo Berg' })
    execFileSync('git', ['push', '-q', 'origin', 'main'], { cwd: repo, env })
    await callAda('sync_now', { repoPath: join(work, 'acme-precision') })
    await callAda('set_signer_role', { repoPath: join(work, 'acme-precision'), publicKey: who.public_key, role: 'admin' })
    await callAda('sync_now', { repoPath: join(work, 'acme-precision') })
    execFileSync('git', ['pull', '-q', '--ff-only'], { cwd: repo, env })
    await call('connect_remote', { repoPath: repo, url: remote, username: 'bo', token: 'folder' })
    await call('sync_now', { repoPath: repo })
  } catch (e) {
    await bo.stop()
    throw e
  }
  const takeOver = async () => {
    const id = await another()
    await call('switch_branch', { path: repo, branch: 'main' })
    await call('sync_now', { repoPath: repo })
    // A number an earlier round's draft had, since given up on this side, may come again.
    await bo.invoke('abandon_draft', { repoPath: repo, docId: id })
    await call('adopt_remote_draft', { repoPath: repo, docId: id })
    await call('save_document', {
      repoPath: repo,
      docPath: join(repo, `${id}.md`),
      body: 'Deburr every edge before the part leaves the lathe, and check it with the fingertip test.\n',
      addresses: ['8.5'],
      process: 'Production',
    })
    await call('sync_now', { repoPath: repo })
    return id
  }
  return { takeOver, stop: () => bo.stop() }
}

// The documents with a draft branch here.
const drafts = (repo: string) =>
  execFileSync('git', ['for-each-ref', '--format=%(refname:lstrip=3)', 'refs/heads/wip/'], { cwd: repo }).toString().split('\n').filter(Boolean)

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
  [
    'management-review',
    async (p) => {
      await p.click('.mr-card .btn-primary')
      await p.waitForSelector('.rec-pane[data-record="mr"]')
      // The input the system assembled on open cases, drafts included.
      await p
        .locator('.rec-pane li', { hasText: 'Unsigned purchase order' })
        .first()
        .evaluate((e) => e.scrollIntoView({ block: 'center' }))
    },
  ],
  [
    'records',
    async (p) => {
      await p.click('.draft-bar .ghost-btn')
      await p.waitForSelector('.draft-bar', { state: 'detached' })
      await home(p, 3)
      await p.waitForSelector('.coverage-card')
    },
  ],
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
    'dialog-new-capa',
    async (p) => {
      await escape(p)
      await p.click('.audit-home .btn-ghost, .card .btn-ghost')
      await p.waitForSelector('.rec-dialog [data-field="due"]')
      await p.fill('.rec-dialog [data-field="title"]', 'Late calibration')
      await p.fill('.rec-dialog [data-field="due"]', dateIn(p, '2026-04-30'))
    },
  ],
  [
    'capa-dates',
    async (p) => {
      // The action is made, and opens in its editor with the due date typed above.
      await p.click('.rec-dialog [data-action="create"]')
      await p.waitForSelector('.rec-pane[data-record="capa"] [data-field="effectiveness"]')
      await p.fill('.rec-pane [data-field="effectiveness"]', '31/31/2026')
      await p.locator('.rec-pane [data-field="effectiveness"]').evaluate((e) => e.scrollIntoView({ block: 'center' }))
    },
  ],
  [
    'settings',
    async (p) => {
      await p.click('.repo-actions > .icon-btn')
      await p.waitForSelector('.settings-panel')
      await p.click('.settings-tab-btn[data-tab="company"]')
    },
  ],
  [
    'settings-people',
    async (p) => {
      await p.click('.settings-tab-btn[data-tab="people"]')
      await p.waitForSelector('.people-tab .trust-start')
    },
  ],
  [
    'settings-accounts',
    async (p) => {
      await p.click('.settings-tab-btn[data-tab="accounts"]')
      await p.fill('.account-email-input', 'ada@acme.example')
    },
  ],
  [
    'settings-sync',
    async (p) => {
      await p.click('.settings-tab-btn[data-tab="sync"]')
      await p.click('.sync-now')
      await p.waitForSelector('.sync-tab .sync-now:not([disabled])')
      await p.waitForSelector('.sync-tab .sync-refused[data-kind="deleted_on_remote"] .sync-send-again')
      await p.waitForSelector('.sync-tab .sync-refused[data-kind="diverged"] .keep-versions')
    },
  ],
  [
    'draft-deleted-on-remote',
    async (p, c) => {
      await escape(p)
      // From the released view, where the smallest window shows the tree.
      await p.click('.draft-bar:not(.draft-bar-refused) .ghost-btn')
      await p.waitForSelector('.draft-bar', { state: 'detached' })
      await p.click(`.tree-section:has(.dot--draft) ${item(c.deleted)}`)
      await p.waitForSelector('.draft-bar-refused[data-kind="deleted_on_remote"] .draft-send-again')
    },
  ],
  [
    'draft-taken-over',
    async (p, c) => {
      await p.click(`.tree-section:has(.dot--draft) ${item(c.taken)}`)
      await p.waitForSelector('.draft-bar-taken')
    },
  ],
  [
    'draft-two-versions',
    async (p, c) => {
      await p.click(`.tree-section:has(.dot--draft) ${item(c.diverged)}`)
      await p.waitForSelector('.draft-bar-refused[data-kind="diverged"] .keep-versions')
    },
  ],
]

// Once the company is signed in at the accounts service with a member who has not joined: the
// offboarding panel, for cause, with a date after today typed in the page's language.
const accountScreens: Screen[] = [
  [
    'settings-people-offboard',
    async (p) => {
      await p.click('.repo-actions > .icon-btn')
      await p.click('.settings-tab-btn[data-tab="people"]')
      await p.click('.member-row .offboard-btn')
      await p.check('.offboard-cause')
      await p.fill('.offboard-since', dateIn(p, '2026-04-01'))
      await p.waitForSelector('.offboard-after-today')
    },
  ],
]

// The company's accounts set up from the accounts tab, as its administrator does it, and a member
// who has not joined yet.
async function signIn(page: Page, bridge: Bridge, fakes: Fakes, repo: string) {
  await page.click('.repo-actions > .icon-btn')
  await page.click('.settings-tab-btn[data-tab="accounts"]')
  await page.fill('.account-email-input', 'ada@acme.example')
  await page.click('.account-enable')
  await page.waitForSelector('.account-code')
  const { code } = (await fakes.test('/_test/last-code')) as { code: string }
  await page.fill('.account-code-input', code)
  await page.click('.account-verify')
  await page.waitForSelector('.account-card')
  const company = (await bridge.invoke('read_company', { repoPath: repo })).ok as { accounts: { company_id: string } }
  await fakes.test('/_test/seed', {
    accounts: [
      { email: 'bo.berg@acme.example', name: 'Bo Berg', role: 'author', companyId: company.accounts.company_id, companyName: 'Acme Precision' },
    ],
  })
}

// A date as the page's language writes it, for typing.
function dateIn(p: Page, iso: string): string {
  const [y, m, d] = iso.split('-')
  return (p as Page & { locale?: string }).locale === 'de' ? `${d}.${m}.${y}` : iso
}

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
  const fakes = await startFakes()
  const bridge = await startBridge({ chooseFolder: repo, env: { TZ: 'UTC', ...fakes.env } })
  const browser = await launchBrowser(['--font-render-hinting=none', '--hide-scrollbars', fakes.chromiumTrust])
  const page = browser.page
  const skipped: string[] = []
  const open = async () => {
    await openInterface(page, bridge)
    if (!(await page.waitForSelector('.cockpit .tree', { timeout: 5_000 }).catch(() => null))) {
      await page.click('.connect .new-btn')
      await page.waitForSelector('.cockpit .tree')
    }
  }
  let company: Company | undefined
  try {
    const made = await makeCompany(work, bridge)
    company = made
    await page.clock.setFixedTime(NOW)
    page.setDefaultTimeout(10_000)
    const known = drafts(made.repo)
    const walk = async (list: Screen[]) => {
      for (const locale of LOCALES) {
        // The management review started in the other language goes, so that this one assembles
        // its input in its own.
        await bridge.invoke('switch_branch', { path: made.repo, branch: 'main' })
        for (const id of drafts(made.repo).filter((d) => !known.includes(d))) {
          await bridge.invoke('abandon_draft', { repoPath: made.repo, docId: id })
          execFileSync('git', ['update-ref', '-d', `refs/heads/wip/${id}`], { cwd: join(work, 'shared.git') })
          execFileSync('git', ['update-ref', '-d', `refs/remotes/origin/wip/${id}`], { cwd: made.repo })
        }
        for (const size of SIZES) {
          if ((await bridge.invoke('set_app_locale', { locale })).err) throw new Error('set_app_locale')
          await bridge.invoke('switch_branch', { path: made.repo, branch: 'main' })
          ;(page as Page & { locale?: string }).locale = locale
          await page.setViewportSize({ width: size.width, height: size.height })
          await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' })
          made.taken = await made.colleague.takeOver()
          await open()
          for (const [name, reach] of list) {
            try {
              await reach(page, made)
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
    }
    await walk(screens)
    await open()
    await signIn(page, bridge, fakes, made.repo)
    await walk(accountScreens)
  } finally {
    await company?.colleague.stop()
    await browser.close()
    await bridge.stop()
    fakes.stop()
    rmSync(work, { recursive: true, force: true })
  }
  for (const s of skipped) console.log(`not reached: ${s}`)
  console.log(`screens in ${out}`)
}

main().catch((e) => {
  console.error(e)
  process.exit(1)
})
