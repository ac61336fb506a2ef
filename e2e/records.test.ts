// Management reviews, internal audits and corrective actions in their structured editors: the
// real interface on the real back end, in headless Chromium. Records are made by the back end's
// own commands with the bodies the interface's writers produce.
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'
import { localeTexts } from '../ui/src/lib/records/localeTexts'
import { RECORD_LOCALES, type Locale } from '../ui/src/lib/records/texts'
import { MR_ROW_KEYS, mrRow, writeManagementReview } from '../ui/src/lib/records/managementReview'
import { AUD_ROW_KEYS, audRow, planLines, writeAudit, writeFindings } from '../ui/src/lib/records/audit'
import { emptyStages, sourceLine, writeCapa } from '../ui/src/lib/records/capa'
import { writeRows, type ActionRow } from '../ui/src/lib/records/actionRows'
import { newManagementReviewBody } from '../ui/src/lib/records/evidence'
import { settled } from './helpers/settle'

const artifacts = join(repoRoot, 'artifacts')
const texts = localeTexts()
const today = new Date().toISOString().slice(0, 10)
const closureLocked = texts.en!.capa.closureLocked as string

async function shot(page: Page, name: string) {
  mkdirSync(artifacts, { recursive: true })
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme })
    await settled(page)
    await page.screenshot({ path: join(artifacts, `records-${name}-${scheme}.png`) })
  }
  await page.emulateMedia({ colorScheme: 'light' })
}

// The file as the work tree holds it, split at the end of its head.
function fileOf(path: string): { head: string; body: string } {
  const text = readFileSync(path, 'utf8')
  const end = text.indexOf('\n---\n', 3)
  return { head: text.slice(0, end + 1), body: text.slice(end + 5) }
}
const headValue = (path: string, key: string) => {
  const m = new RegExp(`^${key}: *(.*)$`, 'm').exec(fileOf(path).head)
  return m ? m[1].replace(/^"|"$/g, '') : null
}

const facts = (over: Record<string, unknown> = {}) => ({
  relates_to: [],
  audit_scope: null,
  audit_date: null,
  auditor: null,
  due: null,
  effectiveness_on: null,
  closed_on: null,
  ...over,
})
const row = (what: string, owner = '', due = '', done = false): ActionRow => ({ what, owner, due, done })

function auditBody(locale: Locale, filled: boolean, followUp: ActionRow[] = []) {
  const rows = AUD_ROW_KEYS.map((k) => audRow(texts, locale, k, filled ? 'Written.' : ''))
  rows[2].manual = writeFindings(texts, locale, [{ severity: 'minor', text: 'One order unsigned' }])
  rows[3].manual = writeRows(followUp) || (filled ? 'None.' : '')
  return writeAudit(texts, {
    locale,
    title: 'Internal audit — Purchasing 2026',
    date: today,
    plan: planLines(texts, locale, { process: 'Purchasing', auditor: 'Bo Chen', impartial: true }),
    rows,
  })
}

describe('structured records', () => {
  let work: string
  let repo: string
  let bridge: Bridge
  let browser: BrowserSession
  let page: Page
  const errors: string[] = []
  const git = (...args: string[]) => execFileSync('git', args, { cwd: repo }).toString().trim()

  const call = async (name: string, args: Record<string, unknown>) => {
    const r = await bridge.invoke(name, args)
    if (r.err !== undefined) throw new Error(`${name}: ${JSON.stringify(r.err)}`)
    return r.ok as Record<string, unknown>
  }
  const toMain = () => call('switch_branch', { path: repo, branch: 'main' })
  const create = async (title: string, f?: Record<string, unknown>) => {
    await toMain()
    const args: Record<string, unknown> = { path: repo, docType: 'REC', title, created: today, locale: 'en', supersedes: null, template: null }
    if (f) args.facts = f
    return (await call('new_document', args)) as { doc_id: string; path: string; branch: string }
  }
  const save = (docPath: string, body: string, addresses: string[], f?: Record<string, unknown>) =>
    call('save_document', { repoPath: repo, docPath, body, addresses, process: null, ...(f ? { facts: f } : {}) })
  const release = (docPath: string) =>
    call('release_document', { repoPath: repo, docPath, releasedOn: today, signedAt: Math.floor(Date.now() / 1000), changeNote: 'First release' })

  const openTreeItem = async (id: string) => {
    await page.click(`.tree-item:has(.item-id:text-is("${id}"))`)
  }
  const reload = async () => {
    await page.reload({ waitUntil: 'load' })
    await page.waitForSelector('.cockpit .tree')
  }

  beforeAll(async () => {
    work = tempDir('pexa-e2e-records-')
    repo = join(work, 'acme-qms')
    mkdirSync(repo)
    execFileSync('git', ['init', '-q', '-b', 'main'], { cwd: repo })
    execFileSync('git', ['-c', 'user.name=Setup', '-c', 'user.email=setup@example.org', 'commit', '-q', '--allow-empty', '-m', 'Start'], {
      cwd: repo,
    })
    bridge = await startBridge({ chooseFolder: repo })
    await call('setup_identity', { repoPath: repo, name: 'Ada Lovelace' })
    browser = await launchBrowser()
    page = browser.page
    page.on('pageerror', (e) => errors.push(e.message))
    await page.setViewportSize({ width: 1280, height: 800 })
  }, 240_000)

  afterAll(async () => {
    await browser?.close()
    await bridge?.stop()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('reads back the action rows of bodies in every language as the back end lists them', async () => {
    const rows = [row('fix **seal** now', 'QA · Ada', '2026-06-30'), row('Order\na gauge*', '', '2026-07-01', true), row('Train staff', 'Bo Chen')]
    const expected = (doc_id: string) => [
      { doc_id, text: 'fix *seal* now', owner: 'QA Ada', due: '2026-06-30', done: false, draft: true },
      { doc_id, text: 'Order a gauge', owner: null, due: '2026-07-01', done: true, draft: true },
      { doc_id, text: 'Train staff', owner: 'Bo Chen', due: null, done: false, draft: true },
    ]
    const made: { id: string; want: ReturnType<typeof expected> }[] = []
    for (const [i, locale] of RECORD_LOCALES.entries()) {
      const mrDoc = await create(`Review ${locale}`)
      const mrRows = MR_ROW_KEYS.map((k) => mrRow(texts, locale, k))
      await save(
        mrDoc.path,
        writeManagementReview(texts, { locale, title: 'R', purpose: 'P', date: today, rows: mrRows, decisions: writeRows(rows), retention: '' }),
        ['9.3'],
      )
      made.push({ id: mrDoc.doc_id, want: expected(mrDoc.doc_id) })
      // Audits and cases in turn across the languages.
      const other = await create(`Other ${locale}`)
      if (i % 2 === 0) {
        await save(other.path, auditBody(locale, false, rows), ['9.2'], facts({ audit_date: today, audit_scope: 'Purchasing' }))
      } else {
        const stages = { ...emptyStages(), what: 'Leak.', actions: writeRows(rows) }
        await save(
          other.path,
          writeCapa(texts, { locale, title: 'C', source: [sourceLine(texts, locale, 'REC-0001')], stages }),
          ['10.2'],
          facts({ due: today }),
        )
      }
      made.push({ id: other.doc_id, want: expected(other.doc_id) })
    }
    await toMain()
    const listed = (await call('list_actions', { repoPath: repo })) as unknown as { doc_id: string }[]
    for (const { id, want } of made) {
      const items = listed.filter((a) => a.doc_id === id).map(({ doc_title: _t, ...rest }: Record<string, unknown>) => rest)
      expect(items, id).toEqual(want)
    }
    // Leave the tree small for the screens below.
    for (const { id } of made) await call('abandon_draft', { repoPath: repo, docId: id })
  })

  it('continues a review draft made by the back end and saves an action', async () => {
    const draft = await create('Management review 2026')
    await save(
      draft.path,
      newManagementReviewBody(texts, 'en', {
        readiness: null,
        documents: [],
        drafts: [],
        releases: [],
        review: null,
        today,
        year: 2026,
        companyName: 'Acme',
      }),
      ['9.3'],
    )
    await toMain()
    await openInterface(page, bridge)
    await page.click('.connect .new-btn')
    await page.waitForSelector('.cockpit .tree')
    await openTreeItem(draft.doc_id)
    await page.click('[data-action="continue"]:text-is("Continue review")')
    await page.waitForSelector('.rec-pane[data-record="mr"]')
    const commits = Number(git('rev-list', '--count', draft.branch))

    await page.click('.rec-toggle:has-text("Ada Lovelace")')
    await page.fill('[data-row="previous"] textarea', 'No earlier review; nothing to follow up.')
    await page.click('[data-row="decisions"] .rec-add')
    await page.fill('[data-row="decisions"] .action-what', 'Hire a second welder')
    await page.fill('[data-row="decisions"] .action-owner', 'Ada Lovelace')
    await page.fill('[data-row="decisions"] .action-due', '2026-06-30')
    await shot(page, 'management-review')
    await page.click('[data-action="save"]')
    await page.waitForSelector('.controls-saved')

    expect(Number(git('rev-list', '--count', draft.branch))).toBe(commits + 1)
    const actions = (await call('list_actions', { repoPath: repo })) as unknown as Record<string, unknown>[]
    expect(actions.filter((a) => a.doc_id === draft.doc_id)).toEqual([
      {
        doc_id: draft.doc_id,
        doc_title: 'Management review 2026',
        text: 'Hire a second welder',
        owner: 'Ada Lovelace',
        due: '2026-06-30',
        done: false,
        draft: true,
      },
    ])
    expect(fileOf(draft.path).body).toContain('### Date and participants\n\nAda Lovelace\n')
    await call('abandon_draft', { repoPath: repo, docId: draft.doc_id }).catch(() => {})
    expect(errors).toEqual([])
  })

  it('opens a body it cannot read in the plain editor and leaves it unchanged', async () => {
    const draft = await create('Complaint', facts({ due: '2026-09-01' }))
    const text = '# Complaint\n\n## What happened\n\nCustomer called.\n\n## Agenda\n\nFree notes.\n'
    await save(draft.path, text, ['10.2'], facts({ due: '2026-09-01' }))
    await reload()
    await page.waitForSelector(`.tree-item:has(.item-id:text-is("${draft.doc_id}"))`)
    await openTreeItem(draft.doc_id)
    await page.click('[data-action="continue"]')
    await page.waitForSelector('.editor-pane')
    expect(await page.$('.rec-pane')).toBeNull()
    expect(fileOf(draft.path).body).toBe(text)
    await call('switch_branch', { path: repo, branch: 'main' })
    await call('abandon_draft', { repoPath: repo, docId: draft.doc_id })
  })

  let caseId = ''
  it('raises a corrective action from a released audit; closure waits for the effectiveness check', async () => {
    const audit = await create('Internal audit — Purchasing 2026', facts({ audit_scope: 'Purchasing', audit_date: today, auditor: 'Bo Chen' }))
    await save(audit.path, auditBody('en', true), ['9.2'], facts({ audit_scope: 'Purchasing', audit_date: today, auditor: 'Bo Chen' }))
    await release(audit.path)
    await toMain()
    await reload()
    await openTreeItem(audit.doc_id)
    await page.click('[data-action="createCapa"]')
    await page.waitForSelector('.rec-dialog')
    expect(await page.textContent('[data-field="source"]')).toBe(`From ${audit.doc_id} — Internal audit — Purchasing 2026`)
    await page.fill('[data-field="title"]', 'Unsigned purchase order')
    await shot(page, 'new-capa-dialog')
    await page.click('[data-action="create"]')
    await page.waitForSelector('.rec-pane[data-record="capa"]')
    expect(await page.textContent('.rec-source')).toContain(`Raised from ${audit.doc_id} — Internal audit — Purchasing 2026`)
    // What the dialog asked is the first stage too, and both panes count what is left alike.
    expect(await page.inputValue('[data-row="what"] textarea')).toBe('Unsigned purchase order')
    await page.waitForSelector('[data-field="openCount"]')
    expect([await page.textContent('.rec-count'), await page.textContent('[data-field="openCount"]')]).toEqual([
      '5 stages still open',
      '5 stages still open',
    ])
    expect(await page.textContent('[data-row="closure"]')).toContain(closureLocked)
    expect(await page.$('[data-row="closure"] textarea')).toBeNull()
    await page.fill('[data-field="effectiveness"]', '2026-09-01')
    await page.waitForSelector('[data-row="closure"] textarea')
    await page.fill('[data-row="what"] textarea', 'A purchase order was sent without a second signature.')
    await shot(page, 'capa')
    await page.click('[data-action="save"]')
    await page.waitForSelector('.controls-saved')
    caseId = /REC-\d+/.exec((await page.textContent('.draft-bar-text')) ?? '')![0]
    const casePath = join(repo, `${caseId}.md`)
    expect(fileOf(casePath).head).toContain(audit.doc_id)
    expect(headValue(casePath, 'effectiveness_on')).toBe('2026-09-01')
    expect(headValue(casePath, 'addresses')).toContain('10.2')
    // Released as it stands, so that the next tests can continue the case.
    await call('release_document', {
      repoPath: repo,
      docPath: join(repo, `${caseId}.md`),
      releasedOn: today,
      signedAt: Math.floor(Date.now() / 1000),
      changeNote: 'Opened',
    })
    await toMain()
  })

  it('continues a released case as v1.1 in its editor, and refuses a second draft', async () => {
    await reload()
    await openTreeItem(caseId)
    await page.click('[data-action="continueCase"]')
    await page.waitForSelector('.rec-pane[data-record="capa"]')
    expect(headValue(join(repo, `${caseId}.md`), 'version')).toBe('1.1')
    expect(git('rev-parse', '--abbrev-ref', 'HEAD')).toBe(`wip/${caseId}`)

    await toMain()
    await reload()
    await openTreeItem(caseId)
    await page.click('[data-action="continueCase"]')
    await page.waitForSelector('.banner-error')
    expect(await page.textContent('.banner-error')).toBe('A draft of this document is already in progress.')
    expect(await page.$('.rec-pane')).toBeNull()
    expect(git('rev-parse', '--abbrev-ref', 'HEAD')).toBe('main')
    await call('abandon_draft', { repoPath: repo, docId: caseId })
  })

  it('opens an audit draft made by the back end and saves a new auditor', async () => {
    const f = facts({ audit_scope: 'Purchasing', audit_date: today, auditor: 'Bo Chen', due: '2026-12-31' })
    const draft = await create('Internal audit — Purchasing 2026', f)
    await save(draft.path, auditBody('en', false), ['9.2'], f)
    await toMain()
    await reload()
    await openTreeItem(draft.doc_id)
    await page.click('[data-action="continue"]')
    await page.waitForSelector('.rec-pane[data-record="aud"]')
    const auditor = page.locator('[data-row="plan"] .rec-input').nth(1)
    await auditor.fill('Grace Hopper')
    await shot(page, 'audit')
    await page.click('[data-action="save"]')
    await page.waitForSelector('.controls-saved, .banner-error')
    expect(await page.$('.banner-error')).toBeNull()
    const status = (await call('audit_capa_status', { repoPath: repo, today })) as { audits: Record<string, unknown>[] }
    expect(status.audits.find((a) => a.doc_id === draft.doc_id)?.auditor).toBe('Grace Hopper')
    expect(headValue(draft.path, 'due')).toBeNull()
    expect(headValue(draft.path, 'auditor')).toBe('Grace Hopper')
    expect(fileOf(draft.path).body).toContain('- Auditor: Grace Hopper\n')
    expect(errors).toEqual([])
  })
})
