// Two programs writing one company folder at once, as a second window or a second desktop session
// would: their writers never interleave, each saved draft holds exactly its own document and text,
// and what one refuses it refuses with a clear code. Each test bridge keeps its device key in a
// keyring of its own, and the settings file names the key, so each gets a settings folder of its
// own; the repository's lock does not depend on it.
import { execFileSync } from 'node:child_process'
import { mkdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startBridge, tempDir, type Bridge } from './helpers/bridge'
import { gitIn, today } from './helpers/company'

const MIX_MS = 30_000

interface Log {
  created: string[] // doc ids of the drafts that answered success
  saved: Map<string, string> // doc id → text of its last successful save
  refusals: { command: string; code: string }[]
}

describe('two programs on one company folder', () => {
  let work: string
  let repo: string
  let first: Bridge
  let second: Bridge
  const git = () => gitIn(repo)

  beforeAll(async () => {
    work = tempDir('pexa-e2e-two-')
    repo = join(work, 'company')
    mkdirSync(repo)
    git()('init', '-q', '-b', 'main')
    git()('commit', '-q', '--allow-empty', '-m', 'Start the QMS')
    first = await startBridge({ configHome: join(work, 'config-first') })
    second = await startBridge({ configHome: join(work, 'config-second') })
    const ada = await first.invoke('setup_identity', { repoPath: repo, name: 'Ada Admin' })
    expect(ada.err).toBeUndefined()
    const bea = await second.invoke('setup_identity', { repoPath: repo, name: 'Bea Author' })
    expect(bea.err).toBeUndefined()
    const key = (bea.ok as { public_key: string }).public_key
    expect((await first.invoke('set_signer_role', { repoPath: repo, publicKey: key, role: 'admin' })).err).toBeUndefined()
  })

  afterAll(async () => {
    await first?.stop()
    await second?.stop()
    rmSync(work, { recursive: true, force: true })
  })

  // Creates a draft, saves it twice with texts naming the program and the round, and goes back to
  // the released line, for as long as the mix lasts. The other program's creations and switches
  // move the one HEAD both share in between.
  async function mix(bridge: Bridge, tag: string, until: number): Promise<Log> {
    const log: Log = { created: [], saved: new Map(), refusals: [] }
    const refused = (command: string, code: string) => log.refusals.push({ command, code })
    for (let round = 0; Date.now() < until; round++) {
      const created = await bridge.invoke('new_document', {
        path: repo,
        docType: 'POL',
        title: `${tag} ${round}`,
        created: today,
        locale: 'en',
        supersedes: null,
        template: null,
      })
      if (created.err !== undefined) {
        refused('new_document', created.err.code)
        continue
      }
      const doc = created.ok as { doc_id: string; path: string }
      log.created.push(doc.doc_id)
      for (const step of [1, 2]) {
        const body = `Text of ${tag}, round ${round}, save ${step} of ${doc.doc_id}.\n`
        const saved = await bridge.invoke('save_document', { repoPath: repo, docPath: doc.path, body, addresses: [], process: null })
        if (saved.err !== undefined) refused('save_document', saved.err.code)
        else log.saved.set(doc.doc_id, body)
      }
      const back = await bridge.invoke('switch_branch', { path: repo, branch: 'main' })
      if (back.err !== undefined) refused('switch_branch', back.err.code)
    }
    return log
  }

  it('keeps every draft whole and refuses only with clear codes', async () => {
    const until = Date.now() + MIX_MS
    const logs = await Promise.all([mix(first, 'first', until), mix(second, 'second', until)])
    const created = logs.flatMap((l) => l.created)
    // Both made progress, and no number was handed out twice.
    for (const log of logs) expect(log.saved.size).toBeGreaterThan(0)
    expect(new Set(created).size).toBe(created.length)

    // Refused only because the other program held the folder, or moved the one HEAD both share
    // to another draft between this program's creation and its save.
    for (const { command, code } of logs.flatMap((l) => l.refusals)) {
      expect(code === 'repository_busy' || (command === 'save_document' && code === 'not_a_draft'), `${command}: ${code}`).toBe(true)
    }

    const branches = git()('for-each-ref', '--format=%(refname:short)', 'refs/heads/wip/').split('\n').filter(Boolean)
    expect(branches.sort()).toEqual(created.map((id) => `wip/${id}`).sort())
    for (const log of logs) {
      for (const [id, body] of log.saved) {
        expect(git()('diff', '--name-only', 'main', `wip/${id}`).trim(), id).toBe(`${id}.md`)
        const text = git()('show', `wip/${id}:${id}.md`)
        expect(text.includes(`doc_id: ${id}`) && text.endsWith(body), id).toBe(true)
      }
    }
    expect(git()('status', '--porcelain', '--untracked-files=all')).toBe('')
    execFileSync('git', ['fsck', '--no-dangling'], { cwd: repo, stdio: 'pipe' })

    // Afterwards one program switches, creates and releases as ever.
    expect((await first.invoke('switch_branch', { path: repo, branch: 'main' })).err).toBeUndefined()
    const made = await first.invoke('new_document', {
      path: repo,
      docType: 'POL',
      title: 'After the mix',
      created: today,
      locale: 'en',
      supersedes: null,
      template: null,
    })
    expect(made.err).toBeUndefined()
    const doc = made.ok as { doc_id: string; path: string }
    expect(
      (await first.invoke('save_document', { repoPath: repo, docPath: doc.path, body: 'Released text.\n', addresses: [], process: null })).err,
    ).toBeUndefined()
    const released = await first.invoke('release_document', {
      repoPath: repo,
      docPath: doc.path,
      releasedOn: today,
      signedAt: Math.floor(Date.now() / 1000),
      changeNote: 'First release',
    })
    expect(released.err).toBeUndefined()
    expect(git()('show', `main:${doc.doc_id}.md`)).toContain('Released text.')
  }, 120_000)
})
