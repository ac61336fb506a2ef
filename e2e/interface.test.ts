// The built interface in headless Chromium under the page's real content-security policy, with
// the repository commands that other work has not bound yet answered by a script. Bodies are
// rendered by the back end's own renderer, so the reader shows exactly what it will show on a
// real repository. This is also where the screenshots of the finished screens come from.
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page, Route } from 'playwright-core'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'
import { png } from './helpers/png'
import { layoutFaults } from './helpers/layout'
import { settled } from './helpers/settle'

const artifacts = join(repoRoot, 'artifacts')
const repo = '/srv/qms/acme-qms'
const ASSET = 'assets/3f9a0c1d2b.png'

const summary = (doc_id: string, title: string, extra: Record<string, unknown> = {}) => ({
  doc_id,
  doc_type: doc_id.split('-')[0],
  title,
  status: 'released',
  version: '1.0',
  supersedes: null,
  path: `${repo}/${doc_id}.md`,
  addresses: [],
  process: null,
  relates_to: [],
  imported_sha256: null,
  ...extra,
})

const documents = [
  summary('POL-001', 'Quality policy 2023'),
  summary('POL-002', 'Quality policy', { version: '2.1', supersedes: 'POL-001 v1.0' }),
  summary('PRO-001', 'Control of documented information', { status: 'retired' }),
  summary('PRO-002', 'Purchasing and supplier evaluation', { version: '1.3' }),
  summary('PRO-003', 'Internal audit', { version: '1.0' }),
  summary('SPEC-001', 'Incoming inspection of turned parts', { version: '3.0' }),
  summary('REC-001', 'Supplier evaluation 2024'),
]
const drafts = [
  { doc_id: 'PRO-004', title: 'Customer complaints', branch: 'wip/PRO-004', remote: false, author: 'Ada Lovelace' },
  { doc_id: 'SPEC-002', title: 'Final inspection', branch: 'wip/SPEC-002', remote: true, author: 'Grace Hopper' },
]

const bodies: Record<string, string> = {
  'POL-002': [
    'Acme builds precision parts that customers can rely on. This policy sets the direction of the quality management system and is the frame for every objective below.',
    '',
    '## Commitments',
    '',
    '- Meet customer, statutory and regulatory requirements.',
    '- Keep every controlled document current; [PRO-001](PRO-001) was merged into this handbook.',
    '- Improve the system continually — see [the standard](https://www.iso.org/standard/62085.html).',
    '',
    '## Process map',
    '',
    `![Core processes](${ASSET}#w=50 "Core processes of Acme")`,
    '',
    '```mermaid',
    'flowchart LR',
    '  A[Plan] --> B[Do] --> C[Check] --> D[Act] --> A',
    '```',
    '',
    '## Quality objectives',
    '',
    '| Objective | Target | Owner |',
    '|---|---:|---|',
    '| On-time delivery | 98 % | Logistics |',
    '| Customer complaints | < 5 per year | Quality |',
    '',
  ].join('\n'),
  'POL-001': 'The first policy of the company, kept for reference.\n',
  'PRO-001': 'How documents were controlled before the handbook.\n',
  'REC-001': [
    '<script>window.__pwned = "script"</script>',
    '',
    'Rated <img src="x" onerror="window.__pwned = \'onerror\'"> by purchasing.',
    '',
    "[Click me](javascript:window.__pwned='link') and ![x](javascript:window.__pwned='img')",
    '',
    '<iframe src="https://example.org"></iframe>',
    '',
  ].join('\n'),
}

function meta(entry: (typeof documents)[number]) {
  const retired = entry.status === 'retired'
  return {
    doc_id: entry.doc_id,
    title: entry.title,
    version: entry.version,
    status: entry.status,
    author: 'Ada Lovelace',
    created: '2024-01-15',
    reviewed_by: null,
    reviewed_at: null,
    approved_by: 'Ada Lovelace',
    approved_at: '2024-02-01',
    also_approved_by: entry.doc_id === 'POL-002' ? ['Grace Hopper (2024-02-02)'] : [],
    next_review: '2025-02-01',
    supersedes: entry.supersedes,
    addresses: ['5.2'],
    process: null,
    relates_to: [],
    legacy_id: entry.doc_id === 'POL-002' ? 'QM-01' : null,
    retired_on: retired ? '2024-06-30' : null,
    retired_reason: retired ? 'Merged into the handbook.' : null,
  }
}

describe('the interface in Chromium', () => {
  let bridge: Bridge
  let browser: BrowserSession
  let page: Page
  const calls: string[] = []
  const pageErrors: string[] = []

  async function scripted(
    name: string,
    args: Record<string, unknown>,
  ): Promise<{ ok?: unknown; err?: { code: string; detail: string | null } } | null> {
    switch (name) {
      case 'open_repository':
        return { ok: { documents, drafts, current_branch: 'main' } }
      case 'my_identity':
        return { ok: { name: 'Ada Lovelace', role: 'admin', fingerprint: 'SHA256:x', public_key: 'ssh-ed25519 AAAA' } }
      case 'list_signers':
        return { ok: [] }
      case 'remote_status':
        return { ok: { url: 'https://git.example.org/acme/qms.git', credential_set: true, username: 'ada' } }
      case 'sync_now':
        return { ok: { pushed: [], rejected: [], main_fast_forwarded: false, main_diverged: false, cleaned: [], comments_merged: [] } }
      case 'read_company':
        return { ok: { name: 'Acme Precision GmbH', processes: [] } }
      case 'open_document': {
        const entry = documents.find((d) => d.path === args.path)
        if (!entry) return { err: { code: 'read_failed', detail: null } }
        const rendered = await bridge.invoke('render_markdown', { markdown: bodies[entry.doc_id] ?? 'Text.\n' })
        return {
          ok: {
            meta: meta(entry),
            body_html: rendered.ok,
            repo: { branch: 'main', short_commit: '4e1c2a9', changed_by: null, changed_at: null },
            file_name: `${entry.doc_id}.md`,
          },
        }
      }
      case 'verify_document': {
        const entry = documents.find((d) => d.path === args.path)
        if (entry?.doc_id === 'POL-001')
          return {
            ok: {
              status: 'content_changed',
              signer_name: 'Ada Lovelace',
              role: 'admin',
              version: '1.0',
              signed_at: 1706000000,
              identity_assurance: 'self_asserted',
              approver_names: [],
            },
          }
        return {
          ok: {
            status: 'verified',
            signer_name: 'Ada Lovelace',
            role: 'admin',
            version: entry?.version,
            signed_at: 1706790000,
            identity_assurance: 'attested',
            approver_names: entry?.doc_id === 'POL-002' ? ['Grace Hopper'] : [],
          },
        }
      }
      case 'version_history':
        return { ok: [] }
      default:
        return null // the real back end answers
    }
  }

  beforeAll(async () => {
    bridge = await startBridge({ configHome: tempDir('pexa-e2e-config-') })
    browser = await launchBrowser()
    page = browser.page
    page.on('pageerror', (e) => pageErrors.push(e.message))
    await page.setViewportSize({ width: 1280, height: 800 })
    await page.route('**/invoke/**', async (route: Route) => {
      const name = decodeURIComponent(new URL(route.request().url()).pathname.slice('/invoke/'.length))
      calls.push(name)
      const answer = await scripted(name, JSON.parse(route.request().postData() || '{}'))
      if (answer === null) return route.continue()
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) })
    })
    await page.route('**/asset/**', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: png() }))
    await openInterface(page, bridge)
  }, 60_000)

  afterAll(async () => {
    await browser?.close()
    await bridge?.stop()
  })

  async function shot(name: string) {
    mkdirSync(artifacts, { recursive: true })
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme })
      await settled(page)
      await page.screenshot({ path: join(artifacts, `${name}-${scheme}.png`) })
    }
    await page.emulateMedia({ colorScheme: 'light' })
  }

  it('starts on the connect screen in the system language, without a banner', async () => {
    await page.waitForSelector('.connect-text')
    expect(await page.getAttribute('html', 'lang')).toBe('en')
    expect(await page.$('.banner-error')).toBeNull()
    await shot('tour-connect')
  })

  it('shows the cockpit with the tree by section and type', async () => {
    // The folder chooser answers as cancelled without --choose-folder: open through the script.
    await page.route('**/invoke/framework%3Adialog.open', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: repo }) }),
    )
    await page.click('.connect .new-btn')
    await page.waitForSelector('.cockpit .tree')
    await expect.poll(() => page.textContent('.brand-company')).toContain('Acme Precision GmbH')
    const sections = await page.$$eval('.tree-section > .tree-toggle .tree-toggle-label', (els) => els.map((e) => e.textContent))
    expect(sections).toEqual(['Released', 'Drafts in progress', 'Superseded', 'Retired'])
    const groups = await page.$$eval('.tree-section:first-of-type .tree-toggle--sub .tree-toggle-label', (els) => els.map((e) => e.textContent))
    expect(groups).toEqual(['Policies', 'Procedures', 'Specifications', 'Records'])
    // The automatic sync starts on opening; its status settles once the scripted answer arrives.
    await expect.poll(() => page.getAttribute('.sync-status', 'title')).toBe('Synced with the company’s shared copy · acme-qms')
    expect(await page.textContent('.identity-chip')).toContain('AL')
  })

  it('reads a released policy: verified line, repository image and diagram, under the page policy', async () => {
    await page.click('.tree-item:has(.item-id:text-is("POL-002"))')
    await page.waitForSelector('.reader-title:text-is("Quality policy")')
    expect(await page.textContent('.verify')).toMatch(
      /^Verified — released by \u2068Ada Lovelace\u2069 · .+ · identity attested · approved by \u2068Grace Hopper\u2069$/,
    )
    await page.waitForSelector('.doc-body .diagram svg', { timeout: 20_000 })
    const width = await page.waitForFunction(() => {
      const img = document.querySelector<HTMLImageElement>('.doc-body img')
      return img && img.complete && img.naturalWidth > 0 ? img.naturalWidth : null
    })
    expect(await width.jsonValue()).toBe(160)
    expect(await page.getAttribute('.doc-body img', 'src')).toBe(`/asset/${encodeURIComponent(`${repo}/${ASSET}`)}`)
    expect(await page.$eval('.doc-body img', (i) => (i as HTMLElement).style.maxWidth)).toBe('min(100%, 160px)')
    await shot('tour-reader')
  })

  it('draws a diagram in the colour scheme of the moment it is drawn', async () => {
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme })
      await page.click('.tree-item:has(.item-id:text-is("PRO-002"))')
      await page.waitForSelector('.reader-title:text-is("Purchasing and supplier evaluation")')
      await page.click('.tree-item:has(.item-id:text-is("POL-002"))')
      const diagram = await page.waitForSelector('.doc-body .diagram svg', { timeout: 20_000 })
      await diagram.scrollIntoViewIfNeeded()
      mkdirSync(artifacts, { recursive: true })
      await page.screenshot({ path: join(artifacts, `tour-diagram-${scheme}.png`) })
    }
    await page.emulateMedia({ colorScheme: 'light' })
  })

  it('keeps the web view where it is when a link is clicked', async () => {
    const before = page.url()
    await page.click('.doc-body a[href^="https://www.iso.org"]')
    await expect.poll(async () => (await bridge.opened()).map((o) => o.target)).toContain('https://www.iso.org/standard/62085.html')
    await page.click('.doc-body a[href="PRO-001"]')
    await page.waitForSelector('.reader-title:text-is("Control of documented information")')
    expect(await page.textContent('.superseded-banner')).toContain('Retired 2024-06-30')
    expect(page.url()).toBe(before)
  })

  it('shows a superseded document with a way to its successor', async () => {
    await page.click('.tree-item:has(.item-id:text-is("POL-001"))')
    await page.waitForSelector('.reader-title:text-is("Quality policy 2023")')
    expect(await page.textContent('.reader .badge')).toBe('Superseded · v1.0')
    expect(await page.textContent('.verify')).toContain('Changed since its signed release')
    await page.click('.superseded-banner button')
    await page.waitForSelector('.reader-title:text-is("Quality policy")')
  })

  it('runs nothing from a hostile body rendered by the back end', async () => {
    await page.click('.tree-item:has(.item-id:text-is("REC-001"))')
    await page.waitForSelector('.reader-title:text-is("Supplier evaluation 2024")')
    await page.click('.doc-body a:text-is("Click me")')
    await settled(page)
    const seen = await page.evaluate(() => ({
      pwned: (window as unknown as { __pwned?: string }).__pwned ?? null,
      active: document.querySelectorAll('.doc-body script, .doc-body iframe, .doc-body [onerror]').length,
      text: document.querySelector('.doc-body')?.textContent ?? '',
    }))
    expect(seen).toMatchObject({ pwned: null, active: 0 })
    expect(seen.text).toContain('<script>')
  })

  it('shows a command failure in the banner as text, and the general text for a code with a detail', async () => {
    await page.route('**/invoke/open_document', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: { code: 'frontmatter_invalid', detail: null } }) }),
    )
    await page.click('.tree-item:has(.item-id:text-is("PRO-002"))')
    await page.waitForSelector('.banner-error')
    expect(await page.textContent('.banner-error')).toBe('The document’s metadata (frontmatter) isn’t valid YAML.')
    await page.unroute('**/invoke/open_document')
    await page.route('**/invoke/open_document', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: { code: '<b>read_failed</b>', detail: 'x' } }) }),
    )
    await page.click('.tree-item:has(.item-id:text-is("PRO-003"))')
    await expect.poll(() => page.textContent('.banner-error')).toBe('Something went wrong.')
    expect(await page.$('.banner-error b')).toBeNull()
    await page.unroute('**/invoke/open_document')
  })

  it('holds the cockpit and the reader together at the smallest window, in German', async () => {
    expect((await bridge.invoke('set_app_locale', { locale: 'de' })).err).toBeUndefined()
    await page.route('**/invoke/framework%3Adialog.open', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: repo }) }),
    )
    await page.setViewportSize({ width: 720, height: 480 })
    await page.reload({ waitUntil: 'load' })
    await page.click('.connect .new-btn')
    await page.waitForSelector('.cockpit .tree')
    await expect.poll(() => page.textContent('.brand-company')).toContain('Acme Precision GmbH')
    await page.waitForSelector('.identity-chip')
    await page.click('.tree-item:has(.item-id:text-is("POL-002"))')
    await page.waitForSelector('.doc-body .diagram svg', { timeout: 20_000 })
    expect(await page.$$eval('.meta-grid dt', (els) => els.map((e) => e.textContent))).toContain('Alte Kennung')
    expect(await page.evaluate(layoutFaults)).toEqual([])
    await shot('tour-reader-720-de')
  })

  it('raised no page error', () => {
    expect(pageErrors).toEqual([])
  })
})
