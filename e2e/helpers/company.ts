// A company repository for the home views, made through one bridge's commands so that the
// bridge's device key stays its administrator: processes in three tiers, documents with
// processes and review dates, a completed audit, an open and a closed corrective action, a
// released management review, a local draft, and a corrective-action draft that exists only on
// the company remote (a bare repository).
import { execFileSync } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import type { Bridge } from './bridge'

export const today = new Date().toISOString().slice(0, 10)

export interface Company {
  repo: string
  remote: string
  remoteCase: string // id of the case whose draft is only on the remote
  openCase: string
  audit: string
  review: string
  hostile: string
  draft: string
}

export const HOSTILE_TITLE = '<img src=x onerror="window.__pwned=\'title\'"> Calibration log'

export function gitIn(repo: string) {
  return (...args: string[]) =>
    execFileSync('git', args, {
      cwd: repo,
      encoding: 'utf8',
      env: {
        ...process.env,
        GIT_AUTHOR_NAME: 'Setup',
        GIT_AUTHOR_EMAIL: 'setup@example.org',
        GIT_COMMITTER_NAME: 'Setup',
        GIT_COMMITTER_EMAIL: 'setup@example.org',
        GIT_CONFIG_NOSYSTEM: '1',
        GIT_CONFIG_GLOBAL: '/dev/null',
      },
    })
}

export async function makeCompany(work: string, bridge: Bridge): Promise<Company> {
  const repo = join(work, 'acme-precision')
  const remote = join(work, 'remote.git')
  mkdirSync(repo)
  execFileSync('git', ['init', '-q', '--bare', '-b', 'main', remote])
  const git = gitIn(repo)
  git('init', '-q', '-b', 'main')
  git('commit', '-q', '--allow-empty', '-m', 'Start the QMS')
  git('remote', 'add', 'origin', remote)

  const call = async (name: string, args: Record<string, unknown>) => {
    const r = await bridge.invoke(name, args)
    if (r.err !== undefined) throw new Error(`${name}: ${r.err}`)
    return r.ok as Record<string, unknown>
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
  const create = async (docType: string, title: string) =>
    (await call('new_document', { path: repo, docType, title, created: today, locale: 'en', supersedes: null, template: null })) as {
      doc_id: string
      path: string
    }
  const save = (docPath: string, body: string, addresses: string[], process: string | null = null, recordFacts?: Record<string, unknown>) =>
    call('save_document', { repoPath: repo, docPath, body, addresses, process, ...(recordFacts ? { facts: facts(recordFacts) } : {}) })
  const release = (docPath: string) =>
    call('release_document', { repoPath: repo, docPath, releasedOn: today, signedAt: Math.floor(Date.now() / 1000), changeNote: 'First release' })
  const toMain = () => call('switch_branch', { path: repo, branch: 'main' })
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
    await release(d.path)
    return d.doc_id
  }

  await call('open_repository', { path: repo })
  await call('setup_identity', { repoPath: repo, name: 'Ada Lovelace' })
  const settings = (await call('read_company', { repoPath: repo })) as Record<string, unknown>
  await call('save_company', {
    repoPath: repo,
    settings: {
      ...settings,
      name: 'Acme Precision',
      processes: [
        { name: 'Strategy', kind: 'management' },
        { name: 'Sales', kind: 'core' },
        { name: 'Production', kind: 'core' },
        { name: 'Delivery', kind: 'core' },
        { name: 'Purchasing', kind: 'support' },
      ],
    },
  })

  await released('POL', 'Quality policy', 'Acme builds precision parts customers can rely on.\n', ['5.2'])
  await released('PRO', 'Sales order handling', 'How an order is checked and confirmed.\n', ['8.2'], 'Sales')
  await released('PRO', 'Production control', 'How a job moves through the shop floor.\n', ['8.5'], 'Production')
  const hostile = await released('REC', HOSTILE_TITLE, 'Calibration of the gauges of the measuring room.\n', ['7.1'], 'Production')
  const audit = await released('REC', 'Internal audit Sales', 'Findings of the sales audit.\n', ['9.2'], null, {
    audit_scope: 'Sales',
    audit_date: today,
    auditor: 'Grace Hopper',
  })
  const openCase = await released(
    'REC',
    'Late deliveries',
    'Deliveries were late in March.\n\n- [ ] **Call the carrier** — Ada Lovelace · 2000-01-01\n',
    ['10.2'],
    null,
    { relates_to: [audit], due: '2000-01-02' },
  )
  await released('REC', 'Wrong labels', 'Labels were swapped.\n', ['10.2'], null, {
    relates_to: [audit],
    due: today,
    effectiveness_on: today,
    closed_on: today,
  })
  const review = await released('REC', 'Management review 2026', 'Review of the year.\n', ['9.3'])

  const draft = await create('SPEC', 'Calibration procedure')
  await save(draft.path, 'How gauges are calibrated.\n', ['7.1'])
  await toMain()

  // The remote-only draft: pushed to the bare remote, then gone from this clone's branches.
  const remoteCase = await create('REC', 'Scrap rate too high')
  await save(remoteCase.path, 'Scrap rose in the press shop.\n', ['10.2'], null, { relates_to: [audit], due: '2099-01-01' })
  await toMain()
  git('push', '-q', 'origin', 'main', `wip/${remoteCase.doc_id}`)
  git('branch', '-q', '-D', `wip/${remoteCase.doc_id}`)
  git('fetch', '-q', 'origin')

  return { repo, remote, remoteCase: remoteCase.doc_id, openCase, audit, review, hostile, draft: draft.doc_id }
}
