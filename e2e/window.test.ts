// The real window under Xvfb: the program reopens the repository named in its settings file and
// its reader shows a released document, and holds together at the smallest and a large window
// size, in English and German, light and dark. Driven through WebKitWebDriver, as a person would
// see it; the screenshots are kept in artifacts/. Files imported there are converted in the
// converter's worker.
import { execFileSync, spawn, spawnSync, type ChildProcess } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { buildDir, repoRoot, startBridge, tempDir } from './helpers/bridge'
import { makeRepository, type Fixture } from './helpers/fixture'
import { layoutFaultsScript } from './helpers/layout'

const artifacts = join(repoRoot, 'artifacts')

function freePort(): Promise<number> {
  return new Promise((done) => {
    const s = createServer()
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port
      s.close(() => done(port))
    })
  })
}

async function until<T>(what: string, probe: () => Promise<T | null | undefined | false>, tries = 900): Promise<T> {
  for (let i = 0; i < tries; i++) {
    try {
      const v = await probe()
      if (v) return v
    } catch {
      // not up yet
    }
    await new Promise((r) => setTimeout(r, 100))
  }
  throw new Error(`timed out waiting for ${what}`)
}

interface AppWindow {
  call(method: string, path: string, body?: unknown): Promise<unknown>
  script(source: string): Promise<unknown>
  screenshot(name: string): Promise<void>
  close(): Promise<void>
  // The addresses the program handed to the system's opener, one a line.
  opened(): string[]
  // The X display the window is on and the authority to use it, read from the program's own
  // environment.
  display(): { DISPLAY: string; XAUTHORITY: string }
}

// One driver under its own Xvfb display, with one window of the program. `theme` "dark" asks GTK
// (and so the web view's colour scheme) for the dark look.
// `keyring`: the driver runs in a D-Bus session of its own with a fresh, unlocked keyring, for
// a window that makes its own device key.
async function openWindow(repo: string, theme: 'light' | 'dark', keyring = false): Promise<AppWindow> {
  const home = tempDir('pexa-e2e-home-')
  const config = join(home, '.config', 'com.brenvik.pexa')
  mkdirSync(config, { recursive: true })
  writeFileSync(join(config, 'config.json'), JSON.stringify({ repo_path: repo }))

  const port = await freePort()
  const base = `http://127.0.0.1:${port}`
  const env: Record<string, string> = { ...(process.env as Record<string, string>), HOME: home }
  for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'DBUS_SESSION_BUS_ADDRESS']) delete env[k]
  env.GTK_THEME = theme === 'dark' ? 'Adwaita:dark' : 'Adwaita'
  // What the program hands to the system's opener is written down instead of launched.
  env.PEXA_TEST_OPEN_LOG = join(home, 'opened.log')
  if (keyring) {
    env.XDG_RUNTIME_DIR = join(home, 'run')
    mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 })
  }
  const inner = `printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec WebKitWebDriver --port=${port}`
  const command = keyring ? ['dbus-run-session', '--', 'sh', '-c', inner] : ['WebKitWebDriver', `--port=${port}`]
  const driver: ChildProcess = spawn('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', ...command], {
    env,
    stdio: 'ignore',
    detached: true,
  })
  const call = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(base + path, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const json = (await res.json()) as { value: unknown }
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`)
    return json.value
  }
  let session = ''
  const close = async () => {
    if (session) await call('DELETE', `/session/${session}`).catch(() => {})
    if (driver.pid) {
      try {
        process.kill(-driver.pid, 'SIGTERM')
      } catch {
        // already gone
      }
    }
    rmSync(home, { recursive: true, force: true })
  }
  try {
    await until('the driver', async () => (await fetch(`${base}/status`)).ok)
    const created = (await call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: join(buildDir, 'pexa'), args: ['--automation'] } } },
    })) as { sessionId: string }
    session = created.sessionId
  } catch (e) {
    await close()
    throw e
  }
  return {
    call: (method, path, body) => call(method, `/session/${session}${path}`, body),
    script: (source) => call('POST', `/session/${session}/execute/sync`, { script: source, args: [] }),
    async screenshot(name) {
      // Painted without compositing (as on Xvfb), the engine takes the picture with the next update
      // it paints, which a page at rest never sends: an element that changes without showing
      // anything gives it some.
      await call('POST', `/session/${session}/execute/sync`, {
        script: `const d = document.createElement('div')
          d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none'
          document.body.append(d)
          let n = 0
          const step = () => {
            d.style.background = n % 2 ? 'rgba(0,0,0,0)' : 'rgba(255,255,255,0)'
            if (++n < 40) setTimeout(step, 25)
            else d.remove()
          }
          setTimeout(step, 25)`,
        args: [],
      })
      const png = (await call('GET', `/session/${session}/screenshot`)) as string
      mkdirSync(artifacts, { recursive: true })
      writeFileSync(join(artifacts, `${name}.png`), Buffer.from(png, 'base64'))
    },
    close,
    display() {
      for (const entry of readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue
        try {
          if (readlinkSync(`/proc/${entry}/exe`) !== join(buildDir, 'pexa')) continue
          const vars = readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0')
          const value = (name: string) => vars.find((v) => v.startsWith(`${name}=`))?.slice(name.length + 1) ?? ''
          if (vars.includes(`HOME=${home}`) && value('DISPLAY')) return { DISPLAY: value('DISPLAY'), XAUTHORITY: value('XAUTHORITY') }
        } catch {
          // gone meanwhile, or another user's
        }
      }
      throw new Error('the window has no display')
    },
    opened: () =>
      existsSync(env.PEXA_TEST_OPEN_LOG)
        ? readFileSync(env.PEXA_TEST_OPEN_LOG, 'utf8')
            .split('\n')
            .filter((l) => l !== '')
        : [],
  }
}

describe('the real window', () => {
  let work: string
  let fixture: Fixture
  let light: AppWindow | undefined

  beforeAll(async () => {
    work = tempDir('pexa-e2e-window-')
    fixture = await makeRepository(work)
    light = await openWindow(fixture.repo, 'light')
  }, 240_000)

  afterAll(async () => {
    await light?.close()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  const openPolicy = async (w: AppWindow) => {
    await until('the tree', () => w.script("return document.querySelectorAll('.tree-item').length > 0"))
    await w.script(`[...document.querySelectorAll('.tree-item')].find((b) => b.querySelector('.item-id')?.textContent === 'POL-002').click()`)
    return until('the reader', () => w.script("return document.querySelector('.reader-title')?.textContent"))
  }

  it('reopens the last repository and reads a released document', async (ctx) => {
    if (fixture.missing.length) ctx.skip()
    const w = light!
    expect(await openPolicy(w)).toBe('Quality policy')
    const verify = await until('the verified line', () => w.script("return document.querySelector('.verify')?.textContent"))
    expect(verify).toContain('Verified — released by \u2068Ada Lovelace\u2069')
    await until('the image', () => w.script("const i = document.querySelector('.doc-body img'); return i && i.complete && i.naturalWidth > 0"))
    await until('the diagram', () => w.script("return !!document.querySelector('.doc-body .diagram svg')"))
    await w.screenshot('window-reader')
  })

  it('lets nothing of a hostile body take the window: no navigation, no overlay', async (ctx) => {
    if (fixture.missing.length) ctx.skip()
    const w = light!
    await until('the tree', () => w.script("return document.querySelectorAll('.tree-item').length > 0"))
    await w.script(`[...document.querySelectorAll('.tree-item')].find((b) => b.querySelector('.item-id')?.textContent === 'REC-001').click()`)
    await until('the hostile drawing', () => w.script("return document.querySelectorAll('.doc-body .diagram a').length === 3"))
    const page = (await w.call('GET', '/url')) as string
    // A mark the page keeps only as long as it is not loaded again.
    await w.script('window.__same = true')
    const still = async () => {
      await new Promise((r) => setTimeout(r, 400))
      return [await w.call('GET', '/url'), await w.script("return window.__same === true && document.querySelector('.reader-title')?.textContent")]
    }
    const covered = await w.script(`return ['.tree-item', 'button.icon-btn'].map((sel) => {
      const el = document.querySelector(sel)
      const r = el.getBoundingClientRect()
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
      return el === hit || el.contains(hit)
    })`)
    expect(covered).toEqual([true, true])
    for (const n of [0, 1, 2]) {
      for (const button of [0, 1]) {
        const [x, y] = (await w.script(`const a = document.querySelectorAll('.doc-body .diagram a')[${n}]
          a.scrollIntoView({ block: 'center' })
          const r = a.getBoundingClientRect()
          return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`)) as [number, number]
        await w.call('POST', '/actions', {
          actions: [
            {
              type: 'pointer',
              id: 'mouse',
              parameters: { pointerType: 'mouse' },
              actions: [
                { type: 'pointerMove', origin: 'viewport', x, y },
                { type: 'pointerDown', button },
                { type: 'pointerUp', button },
              ],
            },
          ],
        })
        await w.call('DELETE', '/actions')
        const [url, title] = await still()
        expect(url).toBe(page)
        // The policy link opens its document in the reader, as a link of the body does.
        expect(['Supplier evaluation', 'Quality policy']).toContain(title)
        if (title !== 'Supplier evaluation') {
          await w.script(`[...document.querySelectorAll('.tree-item')].find((b) => b.querySelector('.item-id')?.textContent === 'REC-001').click()`)
          await until('the hostile drawing', () => w.script("return document.querySelectorAll('.doc-body .diagram a').length === 3"))
        }
      }
    }
    expect(w.opened()).toEqual(['open https://example.org/t', 'open https://example.org/t'])
    // Nor may a script: another page of the interface's own scheme is refused like any other.
    for (const go of [
      "location.assign('pexa://localhost/index.html?x')",
      "location.href = 'pexa://localhost/POL-002'",
      "window.open('pexa://localhost/')",
    ]) {
      await w.script(go)
      expect(await still()).toEqual([page, 'Supplier evaluation'])
    }
  })

  it('shows the readiness home with the figures of the readiness command', async (ctx) => {
    if (fixture.missing.length) ctx.skip()
    const w = light!
    const bridge = await startBridge()
    const day = new Date().toISOString().slice(0, 10)
    const report = (await bridge.invoke('readiness', { repoPath: fixture.repo, today: day, locale: 'en' }).finally(() => bridge.stop())).ok as {
      percent: number
    }
    await until('the tree', () => w.script("return document.querySelectorAll('.tree-home').length > 0"))
    await w.script("document.querySelectorAll('.tree-homes .tree-home')[1].click()")
    const pct = await until('the readiness home', () => w.script("return document.querySelector('.readiness-home .summary-card .pct')?.textContent"))
    expect(pct).toBe(`${report.percent}%`)
    await w.screenshot('window-readiness')
  })

  it.each(['light', 'dark'] as const)(
    'holds together at 720 × 480 and 1440 × 900, in English and German (%s)',
    async (scheme, ctx) => {
      if (fixture.missing.length) ctx.skip()
      const w = scheme === 'light' ? light! : await openWindow(fixture.repo, 'dark')
      try {
        expect(await w.script("return matchMedia('(prefers-color-scheme: dark)').matches")).toBe(scheme === 'dark')
        for (const locale of ['en', 'de']) {
          await w.call('POST', '/execute/async', {
            script: `const done = arguments[arguments.length - 1]; window.webkit.messageHandlers.pexa.postMessage({ name: 'set_app_locale', args: { locale: '${locale}' } }).then(done, done)`,
            args: [],
          })
          await w.call('POST', '/refresh', {})
          await openPolicy(w)
          await until('the diagram and the footnotes', () =>
            w.script("return !!document.querySelector('.doc-body .diagram svg') && !!document.querySelector('.footnote-definition')"),
          )
          expect(await w.script("return document.querySelectorAll('.meta-grid dt')[4].textContent")).toBe(
            locale === 'de' ? 'Freigegeben von' : 'Approved by',
          )
          expect(await w.script("return document.querySelector('.tree-section .tree-toggle-label').textContent")).toBe(
            locale === 'de' ? 'Freigegeben' : 'Released',
          )
          for (const [width, height, columns] of [
            [720, 480, 2],
            [1440, 900, 4],
          ]) {
            const where = `${width}x${height}-${locale}-${scheme}`
            await w.call('POST', '/window/rect', { width, height })
            await until(`the window at ${where}`, async () => {
              const size = (await w.script('return [innerWidth, innerHeight]')) as number[]
              return size[0] === width && size[1] === height
            })
            await w.script("document.querySelector('.pane-mid').scrollTop = 0")
            const gridColumns = "return getComputedStyle(document.querySelector('.meta-grid')).gridTemplateColumns.split(' ').length"
            await until(`the grid at ${where}`, async () => (await w.script(gridColumns)) === columns, 100)
            expect(await w.script(gridColumns)).toBe(columns)
            expect(await w.script(layoutFaultsScript), where).toEqual([])
            await w.screenshot(`window-reader-${where}`)

            // The body's end (the wide table, the code and the footnotes) scrolls the pane only.
            await w.script("document.querySelector('.doc-body').lastElementChild.scrollIntoView({ block: 'end' })")
            const scrolled = "return document.querySelector('.pane-mid').scrollTop"
            await until(`the end of the body at ${where}`, async () => ((await w.script(scrolled)) as number) > 0, 100)
            expect(await w.script(scrolled)).toBeGreaterThan(0)
            expect(await w.script(layoutFaultsScript), `${where} at the end of the body`).toEqual([])
            await w.screenshot(`window-reader-${where}-end`)

            // Keyboard focus on the last tree entry (End, the tree being one Tab stop) scrolls the tree,
            // never the page.
            await w.script("document.querySelector('.tree-home').focus()")
            for (let i = 0; i < 60; i++) {
              const there = await w.script(
                "const items = document.querySelectorAll('.tree-item'); return document.activeElement === items[items.length - 1]",
              )
              if (there) break
              await w.call('POST', '/actions', {
                actions: [
                  {
                    type: 'key',
                    id: 'keyboard',
                    actions: [
                      { type: 'keyDown', value: '\uE010' },
                      { type: 'keyUp', value: '\uE010' },
                    ],
                  },
                ],
              })
            }
            expect(
              await w.script("const items = document.querySelectorAll('.tree-item'); return document.activeElement === items[items.length - 1]"),
            ).toBe(true)
            expect(await w.script(layoutFaultsScript), `${where} with the last tree entry focused`).toEqual([])
          }
        }
      } finally {
        if (scheme === 'dark') await w.close()
      }
    },
    240_000,
  )
})

// A Word file and a Markdown file imported as a person does it in the real window: picked in the
// system's file chooser (answered with xdotool), converted in the converter's worker, never on
// the page's main thread. The page leaves a mark for each conversion the worker answered and for
// each it made itself.
describe('importing in the real window', () => {
  let work: string
  let w: AppWindow | undefined

  // A Word file as Word writes one: the main part named in the package's relationships.
  function writeDocx(path: string) {
    const script = `
import sys, zipfile
ns = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
doc = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document ' + ns + '><w:body>'
       '<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Supplier rating</w:t></w:r></w:p>'
       '<w:p><w:r><w:t>Suppliers are rated every year.</w:t></w:r></w:p></w:body></w:document>')
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/></Types>')
    z.writestr('_rels/.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    z.writestr('word/_rels/document.xml.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>')
    z.writestr('word/document.xml', doc)
    z.writestr('word/styles.xml', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:styles ' + ns + '><w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style></w:styles>')
`
    execFileSync('/usr/bin/python3', ['-c', script, path])
  }

  beforeAll(async () => {
    work = tempDir('pexa-e2e-window-import-')
    const repo = join(work, 'acme-qms')
    mkdirSync(repo)
    const git = (...args: string[]) =>
      execFileSync('git', ['-C', repo, '-c', 'user.name=Setup', '-c', 'user.email=s@example.org', ...args], {
        env: { ...process.env, GIT_CONFIG_GLOBAL: '/dev/null' },
      })
    execFileSync('git', ['init', '-q', '-b', 'main', repo])
    git('commit', '-q', '--allow-empty', '-m', 'Start the QMS')
    writeDocx(join(work, 'Supplier rating.docx'))
    writeFileSync(join(work, 'Complaints.md'), '# Complaints\n\nEvery complaint is answered within two days.\n')
    w = await openWindow(repo, 'light', true)
    // This window's own key sets the company up, so that it may import.
    await until('the page', () => w!.script("return document.readyState === 'complete' && !!window.webkit"))
    const setUp = (await w.call('POST', '/execute/async', {
      script: `const [repoPath, done] = arguments
        window.webkit.messageHandlers.pexa.postMessage({ name: 'setup_identity', args: { repoPath, name: 'Ada Lovelace' } }).then(() => done('ok'), (e) => done(String(e)))`,
      args: [repo],
    })) as string
    expect(setUp).toBe('ok')
    await w.call('POST', '/refresh', {})
  }, 240_000)

  afterAll(async () => {
    await w?.close()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  // The system's chooser, found by its window role, is given the file's full path and Return.
  async function choose(path: string) {
    const env = { ...process.env, ...w!.display() }
    const xdo = (...a: string[]) => spawnSync('xdotool', a, { env, stdio: 'ignore', timeout: 20_000 })
    const chooser = () => {
      const found = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '.'], { env, encoding: 'utf8' }).stdout.split(/\s+/).filter(Boolean)
      return (
        found.find((id) => spawnSync('xprop', ['-id', id, 'WM_WINDOW_ROLE'], { env, encoding: 'utf8' }).stdout.includes('GtkFileChooserDialog')) ??
        null
      )
    }
    const dialog = await until('the file chooser', async () => chooser(), 300)
    xdo('windowfocus', '--sync', dialog)
    xdo('key', '--clearmodifiers', 'ctrl+l')
    xdo('type', '--delay', '20', path)
    await until(
      'the chooser to take the file',
      async () => {
        xdo('key', 'Return')
        await new Promise((r) => setTimeout(r, 1000))
        return !chooser()
      },
      60,
    )
  }

  it("converts a Word file and a Markdown file in the converter's worker", async () => {
    const page = w!
    await until('the cockpit', () => page.script("return !!document.querySelector('.cockpit .tree')"))
    await page.script("document.querySelector('.topbar .new-btn').click()")
    await until('the import entry', () => page.script("const b = document.querySelector('.import-entry button'); if (b) b.click(); return !!b"))
    for (const [n, file] of [
      [1, 'Supplier rating.docx'],
      [2, 'Complaints.md'],
    ] as const) {
      await until('the add button', () =>
        page.script("const b = document.querySelector('.dialog .drop-zone button, .dialog .toolbar button'); if (b) b.click(); return !!b"),
      )
      await choose(join(work, file))
      await until(`row ${n}`, () => page.script(`return document.querySelectorAll('tr.row').length === ${n}`))
    }
    await page.script("document.querySelector('button.run').click()")
    const states = await until('both rows imported', async () => {
      const s = (await page.script("return [...document.querySelectorAll('tr.row')].map((r) => r.getAttribute('data-status'))")) as string[]
      return s.every((x) => x === 'done' || x === 'failed') && s
    })
    expect(states).toEqual(['done', 'done'])
    // Read as Word wrote it: nothing to note.
    expect(await page.script("return document.querySelectorAll('tr.notes-row').length")).toBe(0)
    const marks = (await page.script(
      "return ['pexa-converted-in-worker', 'pexa-converted-on-page'].map((m) => performance.getEntriesByName(m, 'mark').length)",
    )) as number[]
    expect(marks).toEqual([2, 0])
    await page.screenshot('window-import-done')
  }, 180_000)
})
