// Two colleagues finish a review round through one company remote (a bare repository), each with
// an own clone, test bridge, settings folder and device key, and each watching an own window:
// Anna writes, Bernd takes the draft over, approves and sends it, Anna's next sync brings his
// approval into her own draft (no new number, no "continue on this device"), one of them releases,
// the other's old draft is gone everywhere and stays gone, and Anna's next version reaches Bernd.
// The round runs twice: released by Bernd, then by Anna. Then a draft edited apart on both
// computers is settled by keeping either version, the other staying readable in the draft's
// history, and a draft Anna is typing in is brought forward under her hands. Every sync is read off the sync tab.
import { execFileSync } from 'node:child_process'
import { mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'
import { gitIn, today } from './helpers/company'

const artifacts = join(repoRoot, 'artifacts')
const company = {
  schema: 1,
  name: 'Berger & Brandt',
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
  name: string
  repo: string
  bridge: Bridge
  browser: BrowserSession
  page: Page
}

describe('two colleagues finish a review round', () => {
  let work: string
  let bare: string
  let anna: Person
  let bernd: Person
  const errors: string[] = []

  async function call(p: Person, name: string, args: Record<string, unknown>) {
    const r = await p.bridge.invoke(name, args)
    if (r.err !== undefined) throw new Error(`${p.name} ${name}: ${r.err}`)
    return r.ok as Record<string, unknown>
  }
  const remoteTip = (ref: string) => execFileSync('git', ['ls-remote', bare, ref], { encoding: 'utf8' }).split('\t')[0]
  const localBranches = (p: Person) =>
    gitIn(p.repo)('for-each-ref', '--format=%(refname)', 'refs/heads/wip/', 'refs/remotes/origin/wip/').split('\n').filter(Boolean)
  const fsck = (p: Person) => execFileSync('git', ['fsck', '--no-dangling'], { cwd: p.repo, stdio: 'pipe' })
  const now = () => Math.floor(Date.now() / 1000)

  // "Sync now" in the sync tab, as the person would: the lines of the report, and the refusals.
  async function syncNow(p: Person): Promise<{ lines: string[]; refused: string[] }> {
    await p.page.click('.repo-actions .icon-btn[title="Settings"]')
    await p.page.click('.settings-tab-btn[data-tab="sync"]')
    await p.page.click('.sync-now')
    await p.page.waitForSelector('.sync-report li')
    const lines = await p.page.$$eval('.sync-report li', (els) => els.map((e) => e.textContent?.trim() ?? ''))
    const refused = await p.page.$$eval('.sync-refused-text', (els) => els.map((e) => e.textContent?.trim() ?? ''))
    await p.page.click('.settings-close')
    return { lines, refused }
  }
  // The draft entries of the person's tree as they read them.
  const treeDrafts = (p: Person) =>
    p.page.$$eval('.tree-item .dot--draft', (dots) =>
      dots.map((dot) => {
        const item = dot.closest('.tree-item')!
        const text = ['.item-id', '.item-title', '.item-author'].map((s) => item.querySelector(s)?.textContent?.trim() ?? '').filter((t) => t !== '')
        return text.join(' ') + (item.classList.contains('tree-item--remote') ? ' (remote)' : '')
      }),
    )
  const draftItem = (id: string, remote = false) =>
    `.tree-item${remote ? '.tree-item--remote' : ':not(.tree-item--remote)'}:has(.dot--draft):has(.item-id:text-is("${id}"))`

  async function person(name: string, repo: string): Promise<Person> {
    const bridge = await startBridge()
    const browser = await launchBrowser()
    const page = browser.page
    page.on('pageerror', (e) => errors.push(String(e)))
    await page.setViewportSize({ width: 1280, height: 800 })
    return { name, repo, bridge, browser, page }
  }

  beforeAll(async () => {
    work = tempDir('pexa-e2e-round-')
    bare = join(work, 'remote.git')
    execFileSync('git', ['init', '-q', '--bare', '-b', 'main', bare])
    const repoA = join(work, 'anna')
    mkdirSync(repoA)
    const gitA = gitIn(repoA)
    gitA('init', '-q', '-b', 'main')
    writeFileSync(join(repoA, '.pexa-company.json'), JSON.stringify(company, null, 2))
    gitA('add', '.pexa-company.json')
    gitA('commit', '-q', '-m', 'Company settings: two approvals of role approver')
    gitA('remote', 'add', 'origin', bare)

    anna = await person('Anna', repoA)
    await call(anna, 'open_repository', { path: repoA })
    await call(anna, 'setup_identity', { repoPath: repoA, name: 'Anna Berger' })
    await call(anna, 'connect_remote', { repoPath: repoA, url: bare, username: 'anna', token: 'folder' })
    await call(anna, 'sync_now', { repoPath: repoA })

    // Bernd's key reaches the company through the remote; Anna makes him an administrator.
    const repoB = join(work, 'bernd')
    execFileSync('git', ['clone', '-q', bare, repoB])
    bernd = await person('Bernd', repoB)
    await call(bernd, 'open_repository', { path: repoB })
    const key = (await call(bernd, 'setup_identity', { repoPath: repoB, name: 'Bernd Brandt' })).public_key
    gitIn(repoB)('push', '-q', 'origin', 'main')
    await call(anna, 'sync_now', { repoPath: repoA })
    await call(anna, 'set_signer_role', { repoPath: repoA, publicKey: key, role: 'admin' })
    await call(anna, 'sync_now', { repoPath: repoA })
    gitIn(repoB)('pull', '-q', '--ff-only')
    await call(bernd, 'connect_remote', { repoPath: repoB, url: bare, username: 'bernd', token: 'folder' })
    await call(bernd, 'sync_now', { repoPath: repoB })

    // Each window opens its own repository once; its automatic sync finds nothing to do. From here
    // on the windows are never reloaded, so only their "Sync now" takes in what the other sent.
    for (const p of [anna, bernd]) {
      await openInterface(p.page, p.bridge)
      await p.page.waitForSelector('.cockpit')
      await p.page.waitForSelector('.sync-dot.sync-synced', { timeout: 30_000 })
    }
  }, 300_000)

  afterEach(async (ctx) => {
    if (ctx.task.result?.state !== 'fail') return
    mkdirSync(artifacts, { recursive: true })
    for (const p of [anna, bernd]) {
      await p?.page.screenshot({ path: join(artifacts, `round-failed-${p.name}.png`) }).catch(() => {})
      console.log(`screen of ${p?.name}:`, await p?.page.evaluate(() => document.body.innerText).catch(() => ''))
    }
  })

  afterAll(async () => {
    for (const p of [anna, bernd]) {
      await p?.browser.close()
      await p?.bridge.stop()
    }
    if (work) rmSync(work, { recursive: true, force: true })
  })

  // One round on a new procedure; `releaser` releases it, the other one's old draft must vanish.
  async function round(title: string, releaser: 'anna' | 'bernd') {
    const [rel, other] = releaser === 'anna' ? [anna, bernd] : [bernd, anna]

    // Anna writes and saves, and sends it.
    const created = await call(anna, 'new_document', {
      path: anna.repo,
      docType: 'PRO',
      title,
      created: today,
      locale: 'en',
      supersedes: null,
      template: null,
    })
    const id = created.doc_id as string
    await call(anna, 'save_document', {
      repoPath: anna.repo,
      docPath: created.path,
      body: `How ${title.toLowerCase()} is done.\n`,
      addresses: [],
      process: null,
    })
    expect((await syncNow(anna)).lines).toEqual(['Synced.', 'Sent 1 update to the company’s shared copy.'])

    // Bernd sees a colleague's new draft, takes it over, approves it and sends the approval.
    expect((await syncNow(bernd)).lines).toEqual(['Synced.', 'Took in colleagues’ work on 1 draft.'])
    await bernd.page.click(draftItem(id, true))
    await bernd.page.waitForSelector('[data-action="adoptDraft"]')
    expect(await bernd.page.textContent('.controls-actions .controls-note')).toBe(
      'This draft belongs to Anna Berger and lives on another device. Take it over to edit, review or approve it here.',
    )
    await bernd.page.click('[data-action="adoptDraft"]')
    await bernd.page.waitForSelector('.draft-bar')
    await call(bernd, 'approve_document', { repoPath: bernd.repo, docPath: join(bernd.repo, `${id}.md`), signedAt: now() })
    expect((await syncNow(bernd)).lines).toEqual(['Synced.', 'Sent 1 update to the company’s shared copy.'])

    // Anna's sync brings his approval into her own draft: nothing refused, nothing to renumber.
    const annaSync = await syncNow(anna)
    expect(annaSync.lines).toEqual(['Synced.', `Took in newer work on your draft ${id} from the company’s shared copy.`])
    expect(annaSync.refused).toEqual([])
    expect(gitIn(anna.repo)('rev-parse', `wip/${id}`).trim()).toBe(remoteTip(`refs/heads/wip/${id}`))
    expect(await anna.page.$('.draft-bar-refused')).toBeNull()
    await anna.page.click(draftItem(id))
    await anna.page.waitForSelector('[data-action="review"]')
    expect(await anna.page.$('[data-action="adoptDraft"]')).toBeNull()
    await anna.page.click('[data-action="review"]')
    await anna.page.waitForSelector('.approval-row:has-text("Bernd Brandt") .chip-approvalValid')
    expect(await anna.page.textContent('.approval-summary')).toContain('Enough approvals')

    if (releaser === 'bernd') {
      // Bernd releases: he needs Anna's approval, which travels as his did.
      await anna.page.click('.approve-btn')
      await anna.page.waitForSelector('.approval-row:has-text("Anna Berger (you)") .chip-approvalValid')
      // Her approval started an automatic sync; wait for it to have sent the approval.
      await expect.poll(() => remoteTip(`refs/heads/wip/${id}`), { timeout: 30_000 }).toBe(gitIn(anna.repo)('rev-parse', `wip/${id}`).trim())
      expect((await syncNow(bernd)).lines).toEqual(['Synced.', `Took in newer work on your draft ${id} from the company’s shared copy.`])
    }
    // The one who does not release goes back to the released documents, as one does.
    await other.page.click('.draft-bar .ghost-btn')
    await other.page.waitForSelector('.draft-bar', { state: 'detached' })

    await call(rel, 'release_document', {
      repoPath: rel.repo,
      docPath: join(rel.repo, `${id}.md`),
      releasedOn: today,
      signedAt: now(),
      changeNote: 'First issue',
    })
    const released = await syncNow(rel)
    expect(released.lines).toContain('Synced.')
    expect(released.lines.some((l) => l.startsWith('Sent '))).toBe(true)
    expect(released.lines).toContain('Removed 1 draft whose document has since been released.')
    expect(remoteTip(`refs/heads/wip/${id}`)).toBe('')

    // The other one's sync takes the release in and removes the old draft there too.
    const taken = await syncNow(other)
    expect(taken.lines).toContain('Took in the latest released documents.')
    expect(taken.lines).toContain('Removed 1 draft whose document has since been released.')
    expect(taken.refused).toEqual([])
    // Gone everywhere, and a further sync neither sends nor brings it back.
    for (const p of [anna, bernd]) {
      expect(localBranches(p).filter((r) => r.endsWith(`/wip/${id}`))).toEqual([])
      expect((await treeDrafts(p)).filter((d) => d.startsWith(`${id} `))).toEqual([])
    }
    expect((await syncNow(other)).lines).toEqual(['Synced.', 'Everything was already up to date.'])
    expect(remoteTip(`refs/heads/wip/${id}`)).toBe('')

    // Anna starts version 1.1; it is sent and reaches Bernd as her draft.
    const next = await call(anna, 'start_new_version', { repoPath: anna.repo, docPath: join(anna.repo, `${id}.md`), bump: 'minor', created: today })
    await call(anna, 'save_document', {
      repoPath: anna.repo,
      docPath: next.path,
      body: `How ${title.toLowerCase()} is done, revised.\n`,
      addresses: [],
      process: null,
    })
    const sent = await syncNow(anna)
    expect(sent.lines).toEqual(['Synced.', 'Sent 1 update to the company’s shared copy.'])
    expect(sent.refused).toEqual([])
    expect(remoteTip(`refs/heads/wip/${id}`)).toBe(gitIn(anna.repo)('rev-parse', `wip/${id}`).trim())
    expect((await syncNow(bernd)).lines).toEqual(['Synced.', 'Took in colleagues’ work on 1 draft.'])
    expect((await treeDrafts(bernd)).filter((d) => d.startsWith(`${id} `))).toEqual([`${id} ${title} Anna Berger (remote)`])

    // Anna leaves her new version for the next round; both clones are whole.
    await anna.page.click('.draft-bar .ghost-btn')
    await anna.page.waitForSelector('.draft-bar', { state: 'detached' })
    for (const p of [anna, bernd]) fsck(p)
    mkdirSync(artifacts, { recursive: true })
    await bernd.page.screenshot({ path: join(artifacts, `round-${releaser}-bernd.png`) })
  }

  it('released by Bernd: the approval reaches Anna, her old draft is gone everywhere, her next version reaches him', async () => {
    await round('Calibration of gauges', 'bernd')
  }, 240_000)

  it('released by Anna: the same round', async () => {
    await round('Receiving inspection', 'anna')
  }, 240_000)

  it('a draft changed apart on two computers: each side is told so, sees both versions, keeps one after asking, and the other stays readable in the draft’s history', async () => {
    // Anna's version 1.1 of PRO-001 from the first round: Bernd takes it over and edits it; Anna
    // edits it too before she syncs.
    const id = 'PRO-001'
    expect((await syncNow(bernd)).lines).toEqual(['Synced.', 'Everything was already up to date.'])
    await call(bernd, 'adopt_remote_draft', { repoPath: bernd.repo, docId: id })
    const save = (p: Person, body: string) =>
      call(p, 'save_document', { repoPath: p.repo, docPath: join(p.repo, `${id}.md`), body, addresses: [], process: null })
    await save(bernd, 'Bernd’s wording.\n')
    expect((await syncNow(bernd)).lines).toEqual(['Synced.', 'Sent 1 update to the company’s shared copy.'])
    await call(anna, 'switch_branch', { path: anna.repo, branch: `wip/${id}` })
    await save(anna, 'Anna’s wording.\n')
    const bernds = remoteTip(`refs/heads/wip/${id}`)
    const annasOwn = gitIn(anna.repo)('rev-parse', `wip/${id}`).trim()

    const seen = await syncNow(anna)
    expect(seen.refused).toEqual([
      `Your draft ${id} (Calibration of gauges) was not sent: the same draft was changed on this computer and on another one, where Bernd Brandt changed it last. Choose which version to keep.`,
    ])
    expect(await anna.page.textContent('.draft-bar-refused .draft-bar-text')).toBe(
      'This draft was changed on this computer and on another one, where Bernd Brandt changed it last, so it could not be sent. Choose which version to keep.',
    )
    expect(await anna.page.$('.draft-bar-refused .draft-renumber')).toBeNull()
    expect(remoteTip(`refs/heads/wip/${id}`)).toBe(bernds)
    // Before anything is kept, each side's changes stand side by side.
    await anna.page.waitForSelector('.draft-bar-refused .keep-versions')
    expect(await anna.page.textContent('.draft-bar-refused .keep-mine-side h4')).toBe('What you changed')
    expect(await anna.page.textContent('.draft-bar-refused .keep-mine-side .keep-lines')).toContain('+ Anna’s wording.')
    expect(await anna.page.textContent('.draft-bar-refused .keep-theirs-side h4')).toBe('What Bernd Brandt changed')
    expect(await anna.page.textContent('.draft-bar-refused .keep-theirs-side .keep-lines')).toContain('+ Bernd’s wording.')

    // Anna keeps hers, asked once; Bernd's version stays in the draft's history and hers goes out
    // on top of it, so nothing on the remote is deleted or replaced.
    await anna.page.click('.draft-bar-refused .keep-mine')
    expect(await anna.page.textContent('.draft-bar-refused .keep-confirm')).toBe(
      `Keep your version of ${id}? It is sent to the company’s shared copy; Bernd Brandt’s version stays readable in the draft’s history.`,
    )
    await anna.page.click('.draft-bar-refused .keep-yes')
    await anna.page.waitForSelector('.draft-bar-refused', { state: 'detached' })
    const annas = gitIn(anna.repo)('rev-parse', `wip/${id}`).trim()
    await expect.poll(() => remoteTip(`refs/heads/wip/${id}`), { timeout: 30_000 }).toBe(annas)
    // The sync that sent it has answered before she goes on, as a person would see in the top bar.
    await anna.page.waitForSelector('.sync-dot.sync-synced', { timeout: 30_000 })
    expect(gitIn(anna.repo)('rev-parse', `wip/${id}^1`, `wip/${id}^2`).trim().split('\n')).toEqual([annasOwn, bernds])
    expect(gitIn(anna.repo)('show', `wip/${id}:${id}.md`)).toContain('Anna’s wording.')

    // Her draft's history lists Bernd's version, and it opens read-only.
    await anna.page.click(draftItem(id))
    const setAside = '.controls-set-aside .set-aside-row'
    await anna.page.waitForSelector(setAside)
    const dayOf = (p: Person) => gitIn(p.repo)('log', '-1', '--date=short', '--format=%cd', `wip/${id}`).trim()
    const day = dayOf(anna)
    expect(await anna.page.$$eval(setAside, (rows) => rows.map((r) => r.textContent?.trim()))).toEqual([
      `Version by Bernd Brandt, set aside on ${day}`,
    ])
    await anna.page.click(setAside)
    await anna.page.waitForSelector('.viewer-panel .viewer-body p')
    expect(await anna.page.textContent('.viewer-panel .viewer-body')).toContain('Bernd’s wording.')
    expect(await anna.page.textContent('.viewer-panel .viewer-body')).not.toContain('Anna’s wording.')
    await anna.page.click('.viewer-close')
    await anna.page.waitForSelector('.viewer-panel', { state: 'detached' })

    // Bernd's draft simply comes forward onto hers: nothing for him to choose.
    const his = await syncNow(bernd)
    expect(his.lines).toEqual(['Synced.', `Took in newer work on your draft ${id} from the company’s shared copy.`])
    expect(his.refused).toEqual([])
    expect(gitIn(bernd.repo)('rev-parse', `wip/${id}`).trim()).toBe(annas)

    // Apart once more, now Bernd keeps the other version: his stays in the history under hers.
    await save(anna, 'Anna’s second wording.\n')
    expect((await syncNow(anna)).lines).toEqual(['Synced.', 'Sent 1 update to the company’s shared copy.'])
    const annasSecond = remoteTip(`refs/heads/wip/${id}`)
    await save(bernd, 'Bernd’s second wording.\n')
    const berndsSecond = gitIn(bernd.repo)('rev-parse', `wip/${id}`).trim()
    expect((await syncNow(bernd)).refused).toEqual([
      `Your draft ${id} (Calibration of gauges) was not sent: the same draft was changed on this computer and on another one, where Anna Berger changed it last. Choose which version to keep.`,
    ])
    await bernd.page.click('.draft-bar-refused .keep-theirs')
    expect(await bernd.page.textContent('.draft-bar-refused .keep-confirm')).toBe(
      `Keep Anna Berger’s version of ${id}? It replaces your text on this computer; your version stays readable in the draft’s history.`,
    )
    await bernd.page.click('.draft-bar-refused .keep-yes')
    await bernd.page.waitForSelector('.draft-bar-refused', { state: 'detached' })
    await expect.poll(() => gitIn(bernd.repo)('rev-parse', `wip/${id}^1`).trim(), { timeout: 30_000 }).toBe(annasSecond)
    expect(gitIn(bernd.repo)('show', `wip/${id}:${id}.md`)).toContain('Anna’s second wording.')
    expect(gitIn(bernd.repo)('rev-parse', `wip/${id}^2`).trim()).toBe(berndsSecond)
    expect((await syncNow(bernd)).lines).toEqual(['Synced.', 'Sent 1 update to the company’s shared copy.'])
    expect(remoteTip(`refs/heads/wip/${id}`)).toBe(gitIn(bernd.repo)('rev-parse', `wip/${id}`).trim())
    // His window lists both of his versions set aside, the latest first.
    await bernd.page.click(draftItem(id))
    await bernd.page.waitForSelector(`${setAside} >> nth=1`)
    expect(await bernd.page.$$eval(setAside, (rows) => rows.map((r) => r.textContent?.trim()))).toEqual([
      `Version by Bernd Brandt, set aside on ${dayOf(bernd)}`,
      `Version by Bernd Brandt, set aside on ${day}`,
    ])
    // Anna's draft comes forward onto it; her own text is what it says, and no one took it over.
    expect((await syncNow(anna)).lines).toEqual(['Synced.', `Took in newer work on your draft ${id} from the company’s shared copy.`])
    expect(await anna.page.$('.draft-bar-taken')).toBeNull()
    for (const p of [anna, bernd]) fsck(p)
  }, 240_000)

  it('the draft Anna is typing in is brought forward: her typed text stays, and the window says the draft changed elsewhere', async () => {
    // Anna's window has finished the syncs the last round left running, so that the one below is
    // the first to see Bernd's work (an earlier one would take it in before she types).
    await anna.page.waitForSelector('.sync-dot.sync-synced', { timeout: 30_000 })
    // Anna's version 1.1 of PRO-002 from the second round: Bernd takes it over and approves it.
    const id = 'PRO-002'
    await call(bernd, 'adopt_remote_draft', { repoPath: bernd.repo, docId: id })
    await call(bernd, 'save_document', {
      repoPath: bernd.repo,
      docPath: join(bernd.repo, `${id}.md`),
      body: 'Bernd’s sentence.\n',
      addresses: [],
      process: null,
    })
    await call(bernd, 'approve_document', { repoPath: bernd.repo, docPath: join(bernd.repo, `${id}.md`), signedAt: now() })
    expect((await syncNow(bernd)).lines).toEqual(['Synced.', 'Sent 1 update to the company’s shared copy.'])

    await anna.page.click(draftItem(id))
    // The last round left another draft in view, with an Edit button of its own: the click waits
    // for this draft's view.
    await anna.page.waitForSelector(`.reader-id:text-is("${id}")`)
    await anna.page.waitForSelector('[data-action="edit"]')
    await anna.page.click('[data-action="edit"]')
    await anna.page.click('.editor-pane .ProseMirror p')
    await anna.page.keyboard.press('End')
    await anna.page.keyboard.type(' Typed before the sync.')
    expect((await syncNow(anna)).lines).toEqual(['Synced.', `Took in newer work on your draft ${id} from the company’s shared copy.`])
    expect(gitIn(anna.repo)('rev-parse', `wip/${id}`).trim()).toBe(remoteTip(`refs/heads/wip/${id}`))
    expect(await anna.page.textContent('.draft-bar-moved .draft-bar-text')).toBe(
      'This draft was changed on another computer and its newer version was taken in. Your unsaved changes are kept; saving them first shows you the newer text beside yours.',
    )
    expect(await anna.page.textContent('.editor-pane .ProseMirror')).toContain('Typed before the sync.')

    // Her save would bury the newer draft unseen: it is refused, the newer text stands beside hers,
    // and once shown her next save goes on top of it.
    const newer = gitIn(anna.repo)('rev-parse', `wip/${id}`).trim()
    await anna.page.click('[data-action="save"]')
    await anna.page.waitForSelector('.draft-bar-newer .newer-text')
    expect(await anna.page.textContent('.draft-bar-newer .newer-text')).toContain('Bernd’s sentence.')
    expect(await anna.page.textContent('.draft-bar-taken .draft-bar-text')).toBe(
      'Bernd Brandt took over this draft on another computer and saved changes to it.',
    )
    expect(await anna.page.textContent('.banner-error')).toContain('was changed on another computer after you opened it')
    expect(gitIn(anna.repo)('rev-parse', `wip/${id}`).trim()).toBe(newer)
    expect(await anna.page.textContent('.editor-pane .ProseMirror')).toContain('Typed before the sync.')
    await anna.page.click('[data-action="save"]')
    await anna.page.waitForSelector('.draft-bar-newer', { state: 'detached' })
    expect(gitIn(anna.repo)('rev-parse', `wip/${id}~1`).trim()).toBe(newer)
    expect(gitIn(anna.repo)('show', `wip/${id}:${id}.md`)).toContain('Typed before the sync.')

    // Bernd took the draft over and approved it; Anna's save on top reaches him, named.
    await syncNow(anna)
    await syncNow(bernd)
    expect(await bernd.page.textContent('.draft-bar-taken .draft-bar-text')).toBe(
      'Anna Berger took over this draft on another computer and saved changes to it.',
    )
  }, 240_000)

  it('in German, the versions set aside are listed in the draft’s history and read there', async () => {
    const id = 'PRO-001'
    const days = gitIn(bernd.repo)('log', '--merges', '--date=short', '--format=%cd', `wip/${id}`)
      .trim()
      .split('\n')
      .map((d) => d.split('-').reverse().join('.'))
    expect(days).toHaveLength(2)
    await call(bernd, 'set_app_locale', { locale: 'de' })
    await openInterface(bernd.page, bernd.bridge)
    await bernd.page.waitForSelector('.cockpit')
    await bernd.page.click(draftItem(id))
    const setAside = '.controls-set-aside .set-aside-row'
    await bernd.page.waitForSelector(`${setAside} >> nth=1`)
    expect(await bernd.page.textContent('.controls-set-aside .controls-label')).toBe('Verlauf des Entwurfs')
    expect(await bernd.page.$$eval(setAside, (rows) => rows.map((r) => r.textContent?.trim()))).toEqual(
      days.map((d) => `Fassung von Bernd Brandt, nicht übernommen am ${d}`),
    )
    await bernd.page.click(`${setAside} >> nth=1`)
    await bernd.page.waitForSelector('.viewer-panel .viewer-body p')
    expect(await bernd.page.textContent('.viewer-panel .viewer-body')).toContain('Bernd’s wording.')
    await bernd.page.click('.viewer-close')
    await call(bernd, 'set_app_locale', { locale: 'en' })
  }, 120_000)

  it('raised no page error', () => {
    expect(errors).toEqual([])
  })
})
