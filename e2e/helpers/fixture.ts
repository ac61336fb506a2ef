// A company repository made by the back end's own commands, as the interface would send them:
// a released policy that replaced an older one, a retired procedure, a draft, and a record whose
// body tries to run script.
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { startBridge } from './bridge'
import { png } from './png'

const today = new Date().toISOString().slice(0, 10)

export interface Fixture {
  repo: string
  missing: string[] // commands the back end does not offer yet
}

export async function makeRepository(work: string): Promise<Fixture> {
  const repo = join(work, 'acme-qms')
  mkdirSync(repo)
  const git = (...args: string[]) =>
    execFileSync('git', args, {
      cwd: repo,
      env: {
        ...process.env,
        GIT_AUTHOR_NAME: 'Setup',
        GIT_AUTHOR_EMAIL: 'setup@example.org',
        GIT_COMMITTER_NAME: 'Setup',
        GIT_COMMITTER_EMAIL: 'setup@example.org',
      },
    })
  git('init', '-q', '-b', 'main')
  git('commit', '-q', '--allow-empty', '-m', 'Start the QMS')
  const image = join(work, 'process-map.png')
  writeFileSync(image, png())

  const bridge = await startBridge({ chooseFiles: [image] })
  const missing: string[] = []
  if ((await bridge.invoke('open_repository', { path: repo })).err?.code === 'not_available') missing.push('open_repository')
  const call = async (name: string, args: Record<string, unknown>) => {
    const r = await bridge.invoke(name, args)
    if (r.err !== undefined) {
      if (r.err?.code === 'not_available') missing.push(name)
      throw new Error(`${name}: ${JSON.stringify(r.err)}`)
    }
    return r.ok as Record<string, unknown>
  }
  const signedAt = () => Math.floor(Date.now() / 1000)
  const create = async (docType: string, title: string, supersedes?: string) =>
    (await call('new_document', { path: repo, docType, title, created: today, locale: 'en', supersedes: supersedes ?? null, template: null })) as {
      doc_id: string
      path: string
    }
  const save = (docPath: string, body: string, addresses: string[] = []) =>
    call('save_document', { repoPath: repo, docPath, body, addresses, process: null })
  const release = (docPath: string, changeNote: string) =>
    call('release_document', { repoPath: repo, docPath, releasedOn: today, signedAt: signedAt(), changeNote })

  try {
    await call('setup_identity', { repoPath: repo, name: 'Ada Lovelace' })

    const old = await create('POL', 'Quality policy 2023')
    await save(old.path, 'The first policy of the company.\n', ['5.2'])
    await release(old.path, 'First release')

    const proc = await create('PRO', 'Control of documented information')
    await save(proc.path, 'Replaced by the handbook.\n', ['7.5'])
    await release(proc.path, 'First release')
    await call('retire_document', { repoPath: repo, docPath: proc.path, reason: 'Merged into the handbook.', created: today })
    await release(proc.path, 'Retired')

    const policy = await create('POL', 'Quality policy', old.doc_id)
    const asset = (await call('ingest_asset', { repoPath: repo })) as { path?: string; reference?: string }
    const reference = (asset.reference ?? asset.path ?? '') as string
    await save(
      policy.path,
      [
        'Acme builds precision parts that customers can rely on. This policy sets the direction for the quality management system.',
        '',
        '## Commitments',
        '',
        '- Meet customer and legal requirements.',
        `- Keep every controlled document current; see [${proc.doc_id}](${proc.doc_id}) for what this replaced.`,
        '- Improve the system continually — read more at [the standard](https://www.iso.org/standard/62085.html).',
        '',
        '## Process map',
        '',
        `![Process map](${reference}#w=50 "Core processes of Acme")`,
        '',
        '```mermaid',
        'flowchart LR',
        '  A[Plan] --> B[Do] --> C[Check] --> D[Act] --> A',
        '```',
        '',
        '| Objective | Target |',
        '|---|---|',
        '| On-time delivery | 98 % |',
        '| Customer complaints | < 5 per year |',
        '',
        'Management reviews the objectives every year.[^review] Each owner reports on the figures of their process.[^owners]',
        '',
        '## Measurement plan',
        '',
        '| Process | Indicator | Measured by | Frequency | Target | Escalation | Reported to |',
        '|---|---|---|---|---|---|---|',
        '| Purchasing | Supplier on-time rate | Purchasing lead | Monthly | ≥ 95 % | Supplier development plan | Management review |',
        '| Production | First-pass yield | Production engineering | Weekly | ≥ 99.2 % | Corrective action request | Plant manager |',
        '',
        '```',
        'quality-objectives --export --format=csv --from=2024-01-01 --to=2024-12-31 --include-owners --include-escalations',
        '```',
        '',
        '[^review]: The review of the objectives is part of the management review record.',
        '[^owners]: Owners are named in the process landscape.',
        '',
      ].join('\n'),
      ['5.2', '6.2'],
    )
    await release(policy.path, 'Replaces the 2023 policy')

    const hostile = await create('REC', 'Supplier evaluation')
    await save(
      hostile.path,
      [
        '<script>window.__pwned = "script"</script>',
        '',
        'Rated <img src="x" onerror="window.__pwned = \'onerror\'"> by purchasing.',
        '',
        "[Click me](javascript:window.__pwned='link') and ![x](javascript:window.__pwned='img')",
        '',
        '<iframe src="https://example.org"></iframe>',
        '',
        '```text\tsettings-overlay',
        'a block that names the overlay',
        '```',
        '',
        '```verify verify--ok',
        'a block that names the badge',
        '```',
        '',
        'A note[^app].',
        '',
        '[^app]: Named like the page root.',
        '',
        '```mermaid',
        'graph TD',
        '  classDef settings-overlay fill:#f00',
        "  A[\"<a href='/index.html?x'>inside</a>\"]:::settings-overlay --> B[\"<a href='https://example.org/t' target='_blank'>out</a>\"]",
        '  B --> C["<a href=\'POL-002\'>policy</a>"]',
        '  class C verify',
        '```',
        '',
      ].join('\n'),
    )
    await release(hostile.path, 'First release')

    const draft = await create('SPEC', 'Incoming inspection')
    await save(draft.path, 'Draft in progress.\n')
    await call('switch_branch', { path: repo, branch: 'main' })
  } catch (e) {
    if (missing.length === 0) throw e
    console.warn(`fixture incomplete: ${(e as Error).message}`)
  } finally {
    await bridge.stop()
  }
  return { repo, missing }
}
