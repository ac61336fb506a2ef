// Two people on one company repository, each with an own settings folder and device key: set-up,
// a role change, review with two approvals, release, retirement, comments and sync, all through
// the real interface on the real back end, and judged by what git then holds.
import { execFileSync } from 'node:child_process'
import { mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'
import { settled } from './helpers/settle'

const artifacts = join(repoRoot, 'artifacts')
const today = new Date().toISOString().slice(0, 10)
const company = {
  schema: 1,
  name: 'Acme Precision',
  address: '',
  contact: '',
  vat_id: '',
  domains: [],
  review_policy: {
    default_cadence_months: 12,
    required_approver_role: 'approver',
    required_approver_count: 2,
    management_review_cadence_months: 12,
    audit_cycle_months: 12,
  },
  exclusions: [],
  processes: [],
}

interface Person {
  bridge: Bridge
  browser: BrowserSession
  page: Page
}

describe('two people review, release, retire, comment and sync', () => {
  let work: string
  let repo: string
  let bare: string
  let a: Person
  let b: Person
  const errors: string[] = []

  const git = (...args: string[]) =>
    execFileSync('git', args, {
      cwd: repo,
      encoding: 'utf8',
      env: {
        ...process.env,
        GIT_AUTHOR_NAME: 'Setup',
        GIT_AUTHOR_EMAIL: 'setup@example.org',
        GIT_COMMITTER_NAME: 'Setup',
        GIT_COMMITTER_EMAIL: 'setup@example.org',
      },
    }).trim()

  async function call(p: Person, name: string, args: Record<string, unknown>) {
    const r = await p.bridge.invoke(name, args)
    if (r.err !== undefined) throw new Error(`${name}: ${JSON.stringify(r.err)}`)
    return r.ok as Record<string, unknown>
  }

  async function shot(page: Page, name: string) {
    mkdirSync(artifacts, { recursive: true })
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme })
      await settled(page)
      await page.screenshot({ path: join(artifacts, `${name}-${scheme}.png`) })
    }
    await page.emulateMedia({ colorScheme: 'light' })
  }

  async function person(): Promise<Person> {
    const bridge = await startBridge({ chooseFolder: repo })
    const browser = await launchBrowser()
    const page = browser.page
    page.on('pageerror', (e) => errors.push(String(e)))
    await page.setViewportSize({ width: 1280, height: 800 })
    await openInterface(page, bridge)
    await page.click('.connect .new-btn')
    await page.waitForSelector('.cockpit')
    return { bridge, browser, page }
  }

  // The shared work tree may have moved under a page: a reload reads it again.
  async function fresh(p: Person) {
    await p.page.reload()
    await p.page.waitForSelector('.cockpit')
  }
  const draftItem = (id: string) => `.tree-section:has(.dot--draft) .tree-item:has(.item-id:text-is("${id}"))`
  const releasedItem = (id: string) => `.tree-item:not(.tree-item--past):has(.dot:not(.dot--draft)):has(.item-id:text-is("${id}"))`

  async function openDraftAndReview(p: Person, id: string) {
    await fresh(p)
    await p.page.click(draftItem(id))
    await p.page.waitForSelector('[data-action="review"]')
    await p.page.click('[data-action="review"]')
    await p.page.waitForSelector('.review-pane .review-heading')
  }

  beforeAll(async () => {
    work = tempDir('pexa-e2e-review-')
    repo = join(work, 'acme-qms')
    bare = join(work, 'remote.git')
    mkdirSync(repo)
    git('init', '-q', '-b', 'main')
    writeFileSync(join(repo, '.pexa-company.json'), JSON.stringify(company, null, 2))
    git('add', '.pexa-company.json')
    git('commit', '-q', '-m', 'Company settings: two approvals of role approver')
    execFileSync('git', ['init', '-q', '--bare', bare])
    a = await person()
    b = await person()
  }, 180_000)

  // A failed step leaves both screens behind for the reader of the test log.
  afterEach(async (ctx) => {
    if (ctx.task.result?.state !== 'fail') return
    mkdirSync(artifacts, { recursive: true })
    for (const [who, p] of [
      ['a', a],
      ['b', b],
    ] as const) {
      await p?.page.screenshot({ path: join(artifacts, `review-failed-${who}.png`) }).catch(() => {})
      console.log(`screen of ${who}:`, await p?.page.evaluate(() => document.body.innerText).catch(() => ''))
    }
  })

  afterAll(async () => {
    for (const p of [a, b]) {
      await p?.browser.close()
      await p?.bridge.stop()
    }
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('sets up two identities; the admin makes the second an approver', async () => {
    await a.page.click('.setup-chip')
    expect(await a.page.textContent('.identity-note')).toBe('You are the first person in this QMS, so you become its admin.')
    await a.page.fill('.identity-name', 'Ada Admin')
    await a.page.press('.identity-name', 'Enter')
    await a.page.waitForSelector('.identity-chip:has-text("Ada Admin")')
    expect(await a.page.textContent('.identity-chip .chip-role')).toBe('Admin')

    await fresh(b)
    await b.page.click('.setup-chip')
    expect(await b.page.textContent('.identity-note')).toBe('New people start as readers; an admin gives you a role in Settings → People.')
    await b.page.fill('.identity-name', 'Bo Berg')
    await shot(b.page, 'identity-setup')
    await b.page.press('.identity-name', 'Enter')
    await b.page.waitForSelector('.identity-chip:has-text("Bo Berg")')
    expect(await b.page.textContent('.identity-chip .chip-role')).toBe('Reader')

    await fresh(a)
    await a.page.click('.identity-chip')
    await a.page.waitForSelector('.people-tab')
    expect(await a.page.$$eval('.people-tab .person-row .person-name', (els) => els.map((e) => e.textContent))).toEqual(['Ada Admin', 'Bo Berg'])
    await a.page.selectOption('.people-tab .person-row:has-text("Bo Berg") .role-select', 'approver')
    await a.page.waitForFunction(() => (document.querySelector('.people-tab .role-select') as HTMLSelectElement | null)?.value === 'approver')
    // The select shows the choice at once; the signed change lands when the command has answered.
    const roles = async () =>
      ((await call(a, 'list_signers', { repoPath: repo })) as unknown as { name: string; role: string }[]).map((s) => [s.name, s.role])
    await expect.poll(roles, { timeout: 15_000 }).toEqual([
      ['Ada Admin', 'admin'],
      ['Bo Berg', 'approver'],
    ])
    await shot(a.page, 'people-tab')
    await a.page.keyboard.press('Escape')

    await fresh(b)
    await b.page.waitForSelector('.identity-chip .chip-role:text-is("Approver")')
  }, 120_000)

  it('reviews with two approvals: the reviewer approves, the author releases without a new save', async () => {
    const created = await call(a, 'new_document', {
      path: repo,
      docType: 'PRO',
      title: 'Supplier evaluation',
      created: today,
      locale: 'en',
      supersedes: null,
      template: null,
    })
    await call(a, 'save_document', {
      repoPath: repo,
      docPath: created.path,
      body: 'Suppliers are evaluated every year.\n',
      addresses: ['8.4'],
      process: null,
    })
    const id = created.doc_id as string

    await openDraftAndReview(b, id)
    // The pane's heading shows before the comparison with the released version has come in.
    await expect
      .poll(() => b.page.$$eval('.review-pane .diff-line .diff-text', (els) => els.map((e) => e.textContent)), { timeout: 15_000 })
      .toContain('Suppliers are evaluated every year.')
    expect(await b.page.textContent('.approval-summary')).toContain('1 approval from another person is needed before release.')
    expect(await b.page.isDisabled('.release-btn')).toBe(true)
    await b.page.click('.approve-btn')
    await b.page.waitForSelector('.approval-row:has-text("Bo Berg (you)") .chip-approvalValid')

    const before = git('rev-list', '--count', `wip/${id}`)
    await fresh(a)
    await a.page.click(draftItem(id))
    await a.page.click('[data-action="edit"]')
    await a.page.waitForSelector('.editor-pane .ProseMirror')
    await a.page.click('[data-action="review"]')
    await a.page.waitForSelector('.approval-row:has-text("Bo Berg") .chip-approvalValid')
    expect(git('rev-list', '--count', `wip/${id}`)).toBe(before)
    expect(await a.page.textContent('.approval-summary')).toContain('Enough approvals')
    await a.page.fill('.change-note', 'First issue of the procedure')
    await shot(a.page, 'review-approvals')
    await a.page.click('.release-btn')
    await a.page.waitForSelector('.verify--ok')
    const line = (await a.page.textContent('.verify-text')) ?? ''
    expect(line).toContain('Ada Admin')
    expect(line).toContain('Bo Berg')
    expect(await a.page.textContent('.history-note')).toBe('First issue of the procedure')
  }, 180_000)

  it('retires through the same review: v2.0, a retirement block, no change note', async () => {
    await fresh(a)
    await a.page.click(releasedItem('PRO-001'))
    await a.page.click('[data-action="retire"]')
    await a.page.waitForSelector('.retire-dialog')
    expect(await a.page.textContent('.retire-current')).toBe('v1.0 in force')
    expect(await a.page.textContent('.retire-version')).toBe('The retirement is recorded as the next major version, v2.0.')
    await a.page.fill('.retire-reason', 'Supplier evaluation moves into the purchasing procedure')
    await shot(a.page, 'retire-dialog')
    await a.page.click('.retire-confirm')
    await a.page.waitForSelector('.review-retire')
    expect(await a.page.textContent('.review-retire-reason')).toBe('Supplier evaluation moves into the purchasing procedure')
    expect(await a.page.$('.change-note')).toBeNull()

    await openDraftAndReview(b, 'PRO-001')
    await b.page.click('.approve-btn')
    await b.page.waitForSelector('.chip-approvalValid')

    await openDraftAndReview(a, 'PRO-001')
    await a.page.waitForSelector('.release-btn:not([disabled])')
    await a.page.click('.release-btn')
    await a.page.waitForSelector('.tree-item--past:has(.item-id:text-is("PRO-001"))')
    const view = (await call(a, 'open_repository', { path: repo })) as { documents: { doc_id: string; status: string }[] }
    expect(view.documents.find((d) => d.doc_id === 'PRO-001')?.status).toBe('retired')
  }, 180_000)

  it('comments on a released document: add, resolve, promote and adopt', async () => {
    const pol = await call(a, 'new_document', {
      path: repo,
      docType: 'POL',
      title: 'Quality policy',
      created: today,
      locale: 'en',
      supersedes: null,
      template: null,
    })
    await call(a, 'save_document', { repoPath: repo, docPath: pol.path, body: 'We deliver what we promise.\n', addresses: ['5.2'], process: null })
    await call(b, 'approve_document', { repoPath: repo, docPath: pol.path, signedAt: Math.floor(Date.now() / 1000) })
    await call(a, 'release_document', {
      repoPath: repo,
      docPath: pol.path,
      releasedOn: today,
      signedAt: Math.floor(Date.now() / 1000),
      changeNote: null,
    })

    await fresh(a)
    await a.page.click(releasedItem('POL-001'))
    const add = async (text: string) => {
      await a.page.waitForSelector('.comment-input')
      const before = await a.page.$$eval('.comment-open', (els) => els.length)
      await a.page.fill('.comment-input', text)
      await a.page.click('.comment-add')
      await a.page.waitForFunction((n) => document.querySelectorAll('.comment-open').length === n + 1, before)
    }
    await add('The policy does not name the warehouse.')
    expect(git('log', '-1', '--format=%s', 'main')).toBe('Comment on POL-001')
    await a.page.click('.comment-open .comment-resolve')
    await a.page.fill('.comment-note', 'The warehouse is part of the scope statement.')
    await a.page.press('.comment-note', 'Enter')
    await a.page.waitForSelector('.comment-settled .comment-resolution:text-is("The warehouse is part of the scope statement.")')
    await add('Add the date of the next management review.')
    await shot(a.page, 'comments')

    await a.page.click('.comment-open .comment-promote')
    await a.page.waitForSelector('[data-action="save"]')
    expect(git('branch', '--show-current')).toBe('wip/POL-001')
    expect(await a.page.textContent('.controls-badge')).toBe('draft · v1.1')

    await a.page.click('.draft-bar .ghost-btn')
    await a.page.waitForFunction(() => !document.querySelector('.draft-bar'))
    await a.page.click(releasedItem('POL-001'))
    await add('Name the owner\nof each objective.')
    await a.page.click('.comment-open .comment-adopt')
    await a.page.waitForSelector('[data-action="save"]')
    const record = git('show', 'wip/REC-001:REC-001.md')
    expect(record).toContain('\n- [ ] **Name the owner of each objective.**')
    expect(record.match(/^- \[ \]/gm)).toHaveLength(1)
    expect(record).toContain('addresses: ["10.3"]')
    expect(record).toContain('relates_to: ["POL-001"]')
    const actions = (await call(a, 'list_actions', { repoPath: repo })) as unknown as { doc_id?: string; text?: string }[]
    expect(JSON.stringify(actions)).toContain('Name the owner of each objective.')
  }, 180_000)

  it('connects the company’s shared copy, syncs on demand and on its own; without a token only the address shows', async () => {
    await a.page.click('.draft-bar .ghost-btn')
    await a.page.waitForFunction(() => !document.querySelector('.draft-bar'))
    await a.page.click('.repo-actions .icon-btn[title="Settings"]')
    await a.page.click('.settings-tab-btn[data-tab="sync"]')
    await a.page.fill('.sync-url-input', bare)
    await a.page.fill('.sync-user-input', 'ada')
    await a.page.fill('.sync-token-input', 'not-needed-for-a-folder')
    await a.page.click('.sync-connect')
    await a.page.waitForSelector('.sync-state-connected, .sync-tab .settings-error')
    expect(await a.page.$('.sync-tab .settings-error')).toBeNull()
    // Connecting syncs at once; a change made since then is what Sync now carries.
    await a.page.waitForSelector('.sync-dot.sync-synced')
    await call(a, 'add_comment', { repoPath: repo, docId: 'POL-001', kind: 'question', text: 'Who reviews the policy?', created: today })
    await a.page.click('.sync-now')
    await a.page.waitForSelector('.sync-report')
    const report = await a.page.$$eval('.sync-report li', (els) => els.map((e) => e.textContent?.trim()))
    expect(report[0]).toBe('Synced.')
    expect(report[1]).toBe('Sent 1 update to the company’s shared copy.')
    await shot(a.page, 'sync-tab')
    await a.page.click('.settings-close')
    expect(execFileSync('git', ['ls-remote', bare, 'refs/heads/main'], { encoding: 'utf8' })).toContain(git('rev-parse', 'main'))

    // The next save travels without asking.
    await a.page.click(draftItem('POL-001'))
    await a.page.click('[data-action="edit"]')
    await a.page.click('.editor-pane .ProseMirror p')
    await a.page.keyboard.press('End')
    await a.page.keyboard.type(' We review it every year.')
    await a.page.click('[data-action="save"]')
    await a.page.waitForSelector('.controls-saved')
    const remoteDraft = () => execFileSync('git', ['ls-remote', bare, 'refs/heads/wip/POL-001'], { encoding: 'utf8' }).split('\t')[0]
    await expect.poll(remoteDraft, { timeout: 20_000 }).toBe(git('rev-parse', 'wip/POL-001'))
    expect(git('show', 'wip/POL-001:POL-001.md')).toContain('We deliver what we promise. We review it every year.')

    await fresh(b)
    await b.page.click('.repo-actions .icon-btn[title="Settings"]')
    await b.page.click('.settings-tab-btn[data-tab="sync"]')
    await b.page.waitForSelector('.sync-state-noToken')
    expect(await b.page.textContent('.sync-state')).toContain(bare)
    expect(await b.page.$('.sync-form')).toBeNull()
    expect(await b.page.isDisabled('.sync-now')).toBe(true)
    await b.page.click('.settings-close')
  }, 180_000)

  it('reviews a new version that changed one table cell as one changed row', async () => {
    const table = (rows: string[][]) => {
      const width = rows[0].map((_, k) => Math.max(...rows.map((r) => r[k].length)))
      const line = (r: string[]) => `| ${r.map((c, k) => c.padEnd(width[k])).join(' | ')} |`
      return [line(rows[0]), `| ${width.map((n) => '-'.repeat(n)).join(' | ')} |`, ...rows.slice(1).map(line)].join('\n')
    }
    const rows = [
      ['Instrument', 'Interval'],
      ['Gauge', '12 months'],
      ['Scale', '6 months'],
    ]
    const created = await call(a, 'new_document', {
      path: repo,
      docType: 'PRO',
      title: 'Calibration',
      created: today,
      locale: 'en',
      supersedes: null,
      template: null,
    })
    await call(a, 'save_document', {
      repoPath: repo,
      docPath: created.path,
      body: `## Intervals\n\n${table(rows)}\n`,
      addresses: ['7.1.5'],
      process: null,
    })
    await call(b, 'approve_document', { repoPath: repo, docPath: created.path, signedAt: Math.floor(Date.now() / 1000) })
    await call(a, 'release_document', {
      repoPath: repo,
      docPath: created.path,
      releasedOn: today,
      signedAt: Math.floor(Date.now() / 1000),
      changeNote: null,
    })
    const id = created.doc_id as string
    const next = await call(a, 'start_new_version', { repoPath: repo, docPath: created.path, bump: 'minor', created: today })
    rows[1][0] = 'Gauge block set'
    await call(a, 'save_document', {
      repoPath: repo,
      docPath: next.path,
      body: `## Intervals\n\n${table(rows)}\n`,
      addresses: ['7.1.5'],
      process: null,
    })
    // Every line of the table changed on disk: the longer cell widened its column.
    expect(git('diff', 'main', `wip/${id}`, '--', `${id}.md`).match(/^\+\|/gm)).toHaveLength(4)

    await openDraftAndReview(b, id)
    expect(await b.page.$$eval('.review-pane .diff-change .rv-cell', (els) => els.map((e) => e.textContent))).toEqual([
      'Gauge block set',
      '12 months',
    ])
    expect(await b.page.$$('.review-pane .diff-add, .review-pane .diff-del')).toHaveLength(0)
    expect(await b.page.textContent('.review-pane .diff-change ins')).toBe(' block set')
    expect(await b.page.textContent('.review-pane .review-diff')).not.toContain('|')
    expect(await b.page.textContent('.review-pane .rv-h2')).toBe('Intervals')
    await shot(b.page, 'review-table-cell')
  }, 180_000)

  it('raised no page error', () => {
    expect(errors).toEqual([])
  })
})
