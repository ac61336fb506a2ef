// An author writes documents: the real interface on the real back end in headless Chromium. The
// repository has one released procedure, and two drafts of a colleague that live only on the
// company remote (a bare repository on disk).
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { launchBrowser, openInterface, repoRoot, startBridge, tempDir, type Bridge, type BrowserSession } from './helpers/bridge'
import { layoutFaults } from './helpers/layout'
import { png } from './helpers/png'
import { dialectFixtures } from '../ui/src/lib/editor/dialectFixtures'
import { settled } from './helpers/settle'

const today = new Date().toISOString().slice(0, 10)
const artifacts = join(repoRoot, 'artifacts')

const gitIn =
  (cwd: string) =>
  (...args: string[]) =>
    execFileSync('git', args, {
      cwd,
      encoding: 'utf8',
      env: {
        ...process.env,
        GIT_AUTHOR_NAME: 'Setup',
        GIT_AUTHOR_EMAIL: 'setup@example.org',
        GIT_COMMITTER_NAME: 'Setup',
        GIT_COMMITTER_EMAIL: 'setup@example.org',
      },
    })

async function call(bridge: Bridge, name: string, args: Record<string, unknown>) {
  const r = await bridge.invoke(name, args)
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

// A repository with an identity: `branch` names its released line.
async function makeRepository(work: string, configHome: string, branch: string, chooseFiles: string[] = []) {
  const repo = join(work, `qms-${branch}`)
  mkdirSync(repo)
  const git = gitIn(repo)
  git('init', '-q', '-b', branch)
  git('commit', '-q', '--allow-empty', '-m', 'Start the QMS')
  const bridge = await startBridge({ configHome, chooseFolder: repo, chooseFiles })
  try {
    await call(bridge, 'setup_identity', { repoPath: repo, name: 'Ada Lovelace' })
  } catch (e) {
    await bridge.stop()
    throw e
  }
  return { repo, git, bridge }
}

describe('writing documents', () => {
  let work: string
  let repo: string
  let bare: string
  let bridge: Bridge
  // The program that set the company up, and the one the page talks to: each bridge keeps its
  // device key in memory, and a program whose key is not the identity's signs nothing.
  let setup: Bridge
  let browser: BrowserSession
  let page: Page
  let git: (...args: string[]) => string
  const errors: string[] = []

  beforeAll(async () => {
    work = tempDir('pexa-e2e-editor-')
    const configHome = join(work, 'config')
    mkdirSync(configHome)
    const image = join(work, 'process-map.png')
    writeFileSync(image, png())
    const made = await makeRepository(work, configHome, 'main', [image])
    repo = made.repo
    git = made.git
    setup = made.bridge
    bare = join(work, 'remote.git')
    execFileSync('git', ['init', '-q', '--bare', '-b', 'main', bare])
    try {
      const create = (docType: string, title: string) =>
        call(setup, 'new_document', { path: repo, docType, title, created: today, locale: 'en', supersedes: null, template: null }) as Promise<{
          path: string
        }>
      const proc = await create('PRO', 'Control of records')
      await call(setup, 'save_document', {
        repoPath: repo,
        docPath: proc.path,
        body: 'Records are kept for ten years.\n',
        addresses: ['7.5'],
        process: null,
      })
      await call(setup, 'release_document', {
        repoPath: repo,
        docPath: proc.path,
        releasedOn: today,
        signedAt: Math.floor(Date.now() / 1000),
        changeNote: 'First release',
      })
      // Two drafts that exist only on the remote, as a colleague's device would leave them.
      for (const title of ['Supplier evaluation', 'Calibration']) {
        const d = await create('PRO', title)
        await call(setup, 'save_document', { repoPath: repo, docPath: d.path, body: `${title} in progress.\n`, addresses: [], process: null })
      }
      await call(setup, 'switch_branch', { path: repo, branch: 'main' })
      git('push', '-q', bare, 'main', 'wip/PRO-002', 'wip/PRO-003')
      git('branch', '-q', '-D', 'wip/PRO-002', 'wip/PRO-003')
    } catch (e) {
      await setup.stop()
      throw e
    }

    bridge = setup
    // The credential lives with the running program; the remote itself is the bare repository.
    await call(bridge, 'connect_remote', { repoPath: repo, url: 'https://git.example.com/acme.git', username: 'ada', token: 'secret-token' })
    git('remote', 'set-url', 'origin', bare)
    git('fetch', '-q', 'origin')
    browser = await launchBrowser()
    page = browser.page
    page.on('pageerror', (e) => errors.push(e.message))
    await page.setViewportSize({ width: 1280, height: 800 })
    await openInterface(page, bridge)
    await page.click('.connect .new-btn')
    await page.waitForSelector('.tree-item')
  }, 240_000)

  afterAll(async () => {
    await browser?.close()
    await setup?.stop()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  const file = (ref: string) => git('show', `${ref}`)
  const treeItem = (id: string) => page.locator('.tree-item', { hasText: id }).first()
  const editor = () => page.locator('.editor-host .ProseMirror')

  // The reader leaves a bare address as text, while the editor reads it as a link and writes the
  // link out, so the two renderings differ there by design of the reader.
  const readerLinksNoBareAddress = new Set(['bare address becomes an inline link'])

  it('gives the same rendering for a stored form as for the original', async () => {
    for (const [name, body, stored] of dialectFixtures) {
      if (readerLinksNoBareAddress.has(name)) continue
      const original = await call(bridge, 'render_markdown', { markdown: body })
      const written = await call(bridge, 'render_markdown', { markdown: stored })
      expect(written, name).toEqual(original)
    }
  })

  it('creates a policy from its template and writes it in the stored dialect', async () => {
    const templates = (await call(bridge, 'list_templates', { locale: 'en' })) as unknown as { id: string; title: string; doc_type: string }[]
    const policy = templates.find((t) => t.title === 'Quality policy' && t.doc_type === 'POL')!
    expect(policy).toBeDefined()

    await page.click('.topbar .new-btn')
    await page.waitForSelector('.form-panel')
    await page.selectOption('#newdoc-template', policy.id)
    expect(await page.locator('.type-btn[disabled]').count()).toBe(3)
    await page.waitForSelector('.id-preview')
    expect(await page.textContent('.id-preview')).toBe('Policy · next ID POL-001 · draft')
    expect(await page.inputValue('#newdoc-title')).toBe('Quality policy')
    await shot(page, 'new-document-dialog')
    await page.click('.form-foot .primary-btn')

    await editor().waitFor()
    await page.waitForFunction(() => (document.querySelector('.editor-host .ProseMirror')?.textContent ?? '').includes('✎'))
    // Create leads straight into writing: the cursor is in the editor, not back on the top bar.
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('.ProseMirror') !== null)).toBe(true)
    expect(await page.textContent('.controls-context')).toContain('POL-001')
    expect(await page.locator('.controls-guidance').count()).toBe(1)

    // Replace the prompts with our own text, a list with emphasis and strong emphasis.
    await editor().click()
    await page.keyboard.press('Control+A')
    await page.keyboard.press('Delete')
    await page.keyboard.type(
      '## Purpose\nAcme makes *reliable* parts for its customers.\n- We meet **every** requirement\nWe improve continually\n\n',
    )
    await expect.poll(() => page.locator('.controls-guidance').count()).toBe(0)

    await page.click('[data-tool="diagram"]')
    await page.click('[data-template="flow"]')
    await page.waitForSelector('.editor-host .diagram-block svg')

    await page.click('[data-tool="asset"]')
    const figure = page.locator('.editor-host .figure').first()
    await figure.waitFor()
    await figure.click()
    await page.waitForSelector('.image-bubble')
    await page.click('.image-bubble [data-width="50"]')
    await page.fill('#bubble-caption', 'Our core processes')
    await page.keyboard.press('Enter')
    await shot(page, 'editor-image-bubble')
    await page.click('.image-bubble .bubble-done')

    await page.keyboard.press('Enter')
    await page.click('[data-tool="table"]')
    await page.click('[data-table="insert"]')
    await page.waitForSelector('.editor-host table')
    await page.keyboard.type('Objective')
    await page.keyboard.press('Tab')
    await page.keyboard.type('Target')
    await page.keyboard.press('Tab')
    await page.keyboard.press('Tab')
    await page.keyboard.type('On-time delivery')
    await page.keyboard.press('Tab')
    await page.keyboard.type('98 %')
    await shot(page, 'editor-table-diagram')

    // The save is pressed at once: the last keystroke must still be in what is stored.
    await page.keyboard.type('!')
    await page.click('[data-action="save"]')
    await page.waitForSelector('.controls-saved')
    expect(await page.textContent('.controls-saved')).toBe('Saved')

    const stored = file('wip/POL-001:POL-001.md')
    expect(stored).toContain('98 %!')
    expect(stored).toContain('Acme makes _reliable_ parts for its customers.')
    expect(stored).toContain('- We meet **every** requirement')
    expect(stored).toMatch(/!\[process-map\]\(assets\/[0-9a-f]{64}\.png#w=50 "Our core processes"\)/)
    expect(stored).toContain('```mermaid\nflowchart LR\n  A[Start] --> B[Next step]\n  B --> C[Done]\n```')
    expect(stored).toContain('| Objective        | Target |    |\n| :--------------- | :----- | :- |\n| On-time delivery | 98 %!  |    |')
    expect(stored).not.toContain('<br')
    expect(stored).not.toContain('✎')
  })

  it('asks about unsaved changes when a released document is clicked right after typing', async () => {
    await page.click('.editor-host .ProseMirror h2')
    await page.keyboard.press('End')
    await page.keyboard.type(' now')
    await treeItem('PRO-001').click()
    await page.waitForSelector('.overlay [role=dialog]')
    expect(await page.textContent('.overlay [role=dialog]')).toContain('unsaved')
    await page.keyboard.press('Escape')
    expect(await page.locator('.overlay [role=dialog]').count()).toBe(0)
    expect(await editor().textContent()).toContain('Purpose now')
  })

  it('keeps the typed text when a link drawn in a diagram is clicked in any way', async () => {
    const before = page.url()
    await page.click('.editor-host .ProseMirror h2')
    await page.keyboard.press('End')
    await page.click('[data-tool="diagram"]')
    await page.click('[data-template="flow"]')
    const drawn = page.locator('.editor-host .diagram-block').last()
    await drawn.locator('svg').waitFor()
    // A click on the drawing opens its source for editing.
    await drawn.click()
    const field = drawn.locator('.diagram-source')
    await field.fill(
      [
        'graph TD',
        '  classDef settings-overlay fill:#f00',
        `  A["<a href='/index.html?x'>inside</a>"]:::settings-overlay --> B["<a href='https://example.org/t' target='_blank'>out</a>"]`,
        `  B --> C["<a href='POL-002'>policy</a>"]`,
      ].join('\n'),
    )
    await drawn.locator('a:has-text("policy")').waitFor({ timeout: 20_000 })
    const opened = (await bridge.opened()).length
    for (const text of ['inside', 'out', 'policy'])
      for (const button of ['left', 'middle'] as const) {
        const link = drawn.locator(`a:has-text("${text}")`)
        await link.waitFor({ timeout: 5_000 }).catch(async () => {
          throw new Error(`after ${text}/${button}: ${await drawn.evaluate((d) => d.outerHTML.slice(0, 3000))}`)
        })
        await link.click({ button })
        await settled(page)
        expect(page.url()).toBe(before)
        expect(await editor().textContent()).toContain('Purpose now')
      }
    expect((await bridge.opened()).length).toBe(opened)
    expect(await drawn.evaluate((d) => Array.from(d.querySelectorAll('[class]')).some((e) => e.classList.contains('settings-overlay')))).toBe(false)
  })

  it('discards the changes, then the draft, which removes its branch', async () => {
    await page.click('[data-action="discard"]')
    await page.click('[data-action="confirmDiscard"]')
    await page.waitForSelector('[data-action="abandon"]')
    await page.click('[data-action="abandon"]')
    await page.click('[data-action="confirmAbandon"]')
    await page.waitForSelector('.draft-bar', { state: 'detached' })
    expect(git('branch', '--list', 'wip/POL-001').trim()).toBe('')
    expect(git('rev-parse', '--abbrev-ref', 'HEAD').trim()).toBe('main')
  })

  it('starts a new version of a released document in edit mode', async () => {
    await treeItem('PRO-001').click()
    await page.waitForSelector('[data-action="newVersion"]')
    await page.click('[data-action="newVersion"]')
    await page.waitForSelector('.form-panel')
    expect(await page.locator('.bump-next').allTextContents()).toEqual(['v1.1', 'v2.0'])
    await shot(page, 'new-version-dialog')
    await page.click('.form-foot .primary-btn')
    await editor().waitFor()
    expect(await page.textContent('.controls-badge')).toBe('draft · v1.1')
    expect(git('rev-parse', '--abbrev-ref', 'HEAD').trim()).toBe('wip/PRO-001')
    await page.click('[data-action="discard"]')
    await page.click('.draft-bar .ghost-btn')
    await page.waitForSelector('.draft-bar', { state: 'detached' })
  })

  it('continues a colleague’s draft here, or deletes it from the remote', async () => {
    await treeItem('PRO-002').click()
    await page.waitForSelector('[data-action="adoptDraft"]')
    expect(await page.textContent('.controls-note')).toContain('This draft belongs to')
    await page.click('[data-action="adoptDraft"]')
    await page.waitForSelector('.draft-bar')
    await page.waitForSelector('[data-action="edit"]')
    expect(git('rev-parse', '--abbrev-ref', 'HEAD').trim()).toBe('wip/PRO-002')
    await page.click('.draft-bar .ghost-btn')
    await page.waitForSelector('.draft-bar', { state: 'detached' })

    await treeItem('PRO-003').click()
    await page.click('[data-action="discardRemote"]')
    await page.click('[data-action="confirmDiscardRemote"]')
    // The question gives way at once; the deletion on the remote follows when the command answers.
    await page.waitForSelector('[data-action="confirmDiscardRemote"]', { state: 'detached' })
    await expect.poll(() => execFileSync('git', ['ls-remote', bare], { encoding: 'utf8' })).not.toContain('wip/PRO-003')
  })

  // Where an element stands in the pane that scrolls it: its distance from the pane's visible top
  // and bottom edges (negative when cut), its height, and how far the pane is scrolled.
  const placeInPane = (selector: string) =>
    page.$$eval(selector, (els) => {
      const el = els.at(-1)
      if (!el) return null
      const box = el.getBoundingClientRect()
      for (let p = el.parentElement; p; p = p.parentElement) {
        const overflow = getComputedStyle(p).overflowY
        if ((overflow !== 'auto' && overflow !== 'scroll') || p.scrollHeight <= p.clientHeight) continue
        const pane = p.getBoundingClientRect()
        return {
          top: Math.round(box.top - pane.top),
          bottom: Math.round(pane.bottom - box.bottom),
          height: Math.round(box.height),
          scrolled: p.scrollTop,
        }
      }
      return null
    })
  const shownWhole = async (selector: string) => {
    const at = await placeInPane(selector)
    return !!at && at.height > 20 && at.top >= -1 && at.bottom >= -1 && at.scrolled > 0
  }

  it('keeps a diagram and an image inserted far down a long document in view', async () => {
    const long = (await call(bridge, 'new_document', {
      path: repo,
      docType: 'WI',
      title: 'Incoming inspection',
      created: today,
      locale: 'en',
      supersedes: null,
      template: null,
    })) as { path: string }
    const body = Array.from({ length: 150 }, (_, i) => `Clause ${i + 1}: the goods received are checked against the order.`).join('\n\n') + '\n'
    await call(bridge, 'save_document', { repoPath: repo, docPath: long.path, body, addresses: [], process: null })
    await page.reload()
    await page.waitForSelector('.draft-bar')
    await treeItem('WI-001').click()
    await page.click('[data-action="edit"]')
    await editor().waitFor()
    await editor().locator('p', { hasText: 'Clause 150:' }).click()
    await page.keyboard.press('End')

    await page.click('[data-tool="diagram"]')
    await page.click('[data-template="flow"]')
    await page.waitForSelector('.editor-host .diagram-block svg')
    await expect.poll(() => shownWhole('.editor-host .diagram-block'), { timeout: 5_000 }).toBe(true)

    await page.click('[data-tool="asset"]')
    await page.waitForFunction(() => {
      const img = [...document.querySelectorAll<HTMLImageElement>('.editor-host .figure img')].at(-1)
      return !!img && img.complete && img.naturalWidth > 0
    })
    await expect.poll(() => shownWhole('.editor-host .figure img'), { timeout: 5_000 }).toBe(true)

    // The editor reports its change a moment after the image is drawn; only then does discarding ask.
    await page.waitForSelector('[data-action="save"]:not([disabled])')
    await page.click('[data-action="discard"]')
    await page.click('[data-action="confirmDiscard"]')
    await page.click('.draft-bar .ghost-btn')
    await page.waitForSelector('.draft-bar', { state: 'detached' })
  })

  it('puts what is typed after Ctrl+End below a closing diagram, never into the title', async () => {
    const made = (await call(bridge, 'new_document', {
      path: repo,
      docType: 'WI',
      title: 'Goods receipt',
      created: today,
      locale: 'en',
      supersedes: null,
      template: null,
    })) as { doc_id: string; path: string }
    const body = '# Goods receipt\n\nHow goods are received.\n\n```mermaid\nflowchart LR\n  A[Delivery] --> B[Check]\n```\n'
    await call(bridge, 'save_document', { repoPath: repo, docPath: made.path, body, addresses: [], process: null })
    await page.reload()
    await page.waitForSelector('.draft-bar')
    await treeItem(made.doc_id).click()
    await page.click('[data-action="edit"]')
    await editor().waitFor()
    await page.waitForSelector('.editor-host .diagram-block svg')
    await editor().locator('h1').click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type('Written offline.')
    await page.click('[data-action="save"]')
    // The button is held from the click on; the file is written once the save has answered.
    await page.waitForSelector('.controls-saved')
    expect(readFileSync(made.path, 'utf8')).toContain(
      '# Goods receipt\n\nHow goods are received.\n\n```mermaid\nflowchart LR\n  A[Delivery] --> B[Check]\n```\n\nWritten offline.\n',
    )
    await page.click('.draft-bar .ghost-btn')
    await page.waitForSelector('.draft-bar', { state: 'detached' })
  })

  it('fits the editor and the dialog into a small window in German', async () => {
    await call(bridge, 'set_app_locale', { locale: 'de' })
    await page.setViewportSize({ width: 720, height: 480 })
    await page.reload()
    await page.waitForSelector('.tree-item')
    await page.locator('.tree-item', { hasText: 'PRO-001' }).last().click()
    await page.waitForSelector('[data-action="edit"]')
    await page.click('[data-action="edit"]')
    await editor().waitFor()
    expect(await page.textContent('[data-action="save"]')).toBe('Entwurf speichern')
    expect(await page.evaluate(layoutFaults)).toEqual([])
    await shot(page, 'editor-de-720x480')
    await page.click('.topbar .new-btn')
    await page.waitForSelector('.form-panel')
    expect(await page.textContent('.form-title')).toBe('Neues Dokument')
    await shot(page, 'new-document-dialog-de-720x480')
    await page.keyboard.press('Escape')
    await page.click('.draft-bar .ghost-btn')
    await page.waitForSelector('.draft-bar', { state: 'detached' })
    await call(bridge, 'set_app_locale', { locale: 'en' })
    await page.setViewportSize({ width: 1280, height: 800 })
  })

  it('shows a reader none of the writing actions', async () => {
    const me = (await call(bridge, 'my_identity', { repoPath: repo })) as { public_key: string }
    // A trust-list change counts when the administrator's key signs it.
    await call(setup, 'set_signer_role', { repoPath: repo, publicKey: me.public_key, role: 'reader' })
    await page.reload()
    await page.waitForSelector('.tree-item')
    await treeItem('PRO-001').click()
    await page.waitForSelector('.controls-history')
    expect(await page.locator('[data-action="newVersion"], [data-action="edit"], [data-action="abandon"]').count()).toBe(0)
    expect(await page.locator('.topbar .new-btn').count()).toBe(0)
    expect(errors).toEqual([])
  })
})

describe('a repository whose released line is "master"', () => {
  let work: string
  let bridge: Bridge
  let browser: BrowserSession

  afterAll(async () => {
    await browser?.close()
    await bridge?.stop()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('returns from a draft to the released view', async () => {
    work = tempDir('pexa-e2e-master-')
    const configHome = join(work, 'config')
    mkdirSync(configHome)
    const { repo, git, bridge: setup } = await makeRepository(work, configHome, 'master')
    try {
      await call(setup, 'new_document', {
        path: repo,
        docType: 'PRO',
        title: 'First draft',
        created: today,
        locale: 'en',
        supersedes: null,
        template: null,
      })
    } finally {
      await setup.stop()
    }
    expect(git('rev-parse', '--abbrev-ref', 'HEAD').trim()).toBe('wip/PRO-001')
    bridge = await startBridge({ configHome, chooseFolder: repo })
    browser = await launchBrowser()
    await openInterface(browser.page, bridge)
    await browser.page.click('.connect .new-btn')
    await browser.page.waitForSelector('.draft-bar')
    await browser.page.click('.draft-bar .ghost-btn')
    await browser.page.waitForSelector('.draft-bar', { state: 'detached' })
    expect(git('rev-parse', '--abbrev-ref', 'HEAD').trim()).toBe('master')
    expect(await browser.page.locator('.banner-error').count()).toBe(0)
  }, 120_000)
})

describe('the page as it loads', () => {
  // What the entry page fetches before anything is opened: no diagram renderer, no editor plug-in.
  it('loads no diagram renderer and no editor plug-in with the page', () => {
    const dist = join(repoRoot, 'ui', 'dist')
    const html = readFileSync(join(dist, 'index.html'), 'utf8')
    const seen = new Set<string>()
    const queue = [...html.matchAll(/<script[^>]*src="\/([^"]+)"/g)].map((m) => m[1])
    let code = ''
    while (queue.length) {
      const rel = queue.shift()!
      if (seen.has(rel)) continue
      seen.add(rel)
      const text = readFileSync(join(dist, rel), 'utf8')
      code += text
      // Static imports only: `import(...)` calls load on demand.
      for (const m of text.matchAll(/(?:^|[;}\s])import\s*(?:[\w{},*\s$]+from\s*)?["']\.\/([^"']+)["']/g)) queue.push(`assets/${m[1]}`)
    }
    expect(seen.size).toBeGreaterThan(0)
    for (const marker of ['pexa-live-diagram-', 'figure-caption', 'Syntax error in text']) expect(code, marker).not.toContain(marker)
  })
})
