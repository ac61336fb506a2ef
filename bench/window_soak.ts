// Two real windows of the test build left running for a long stretch of an ordinary day: does the
// program stay, and do its resident memory and open descriptors stay level? One window is German
// with LANG naming a locale that is not installed (de_AT.UTF-8), the other English; each has its own
// home folder, its own Xvfb display and a private D-Bus session whose fresh keyring is unlocked
// with an empty password, and a company repository made through its own page. The day is driven
// through the page in a loop: the homes and documents clicked in the tree, drafts switched to and
// saved, readiness and search, a PDF exported through the real save dialog (answered with
// xdotool), back to the released view and a fresh start of the page, the settings tabs clicked
// through. Every minute the program process's VmRSS and open descriptors are written down; a
// vanished process is reported with the kernel's segfault line and the core dump's backtrace
// (core dumps are enabled for the window's process tree; the dump lands in the window's folder).
//
//   cd e2e && npx vite-node ../bench/window_soak.ts [minutes=60]       (build/ of the test build)
//
// Writes the samples as JSON lines to stdout and a summary at the end. Not part of scripts/test.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build as esbuild } from '../ui/node_modules/esbuild/lib/main.js'
import { makeCompany, type Company } from '../e2e/helpers/company'
import type { Bridge } from '../e2e/helpers/bridge'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const build = process.env.PEXA_BUILD_DIR ?? join(root, 'build')
const program = realpathSync(join(build, 'pexa'))
const minutes = Number(process.argv[2] ?? 60)
const started = Date.now()
const endAt = started + minutes * 60_000
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))
const today = new Date().toISOString().slice(0, 10)
const log = (o: Record<string, unknown>) => console.log(JSON.stringify({ t: Math.round((Date.now() - started) / 1000), ...o }))

async function until<T>(what: string, probe: () => Promise<T | null | undefined | false>, ms = 90_000): Promise<T> {
  const end = Date.now() + ms
  while (Date.now() < end) {
    try {
      const v = await probe()
      if (v) return v
    } catch {
      // not there yet
    }
    await sleep(200)
  }
  throw new Error(`timed out waiting for ${what}`)
}

function freePort(): Promise<number> {
  return new Promise((done) => {
    const s = createServer()
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address() as { port: number }
      s.close(() => done(port))
    })
  })
}

function freeDisplay(from: number): number {
  for (let n = from; ; n++) if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) return n
}

// The page's own bridge module, bundled from its source, so that answers in pieces are taken in
// exactly as the interface takes them.
const bridgeModule = (
  await esbuild({ entryPoints: [join(root, 'ui', 'src', 'lib', 'bridge.ts')], bundle: true, format: 'iife', globalName: 'soakBridge', write: false })
).outputFiles[0].text

// The fields the export asks for, read from the interface's own declaration.
const exportKeys = [
  ...readFileSync(join(root, 'ui', 'src', 'lib', 'logic', 'exportPdf.ts'), 'utf8')
    .split('export interface ExportStrings {')[1]
    .split('\n}')[0]
    .matchAll(/^\s+(\w+):/gm),
].map((m) => m[1])

function dmesgSegfaults(): string[] {
  const r = spawnSync('dmesg', [], { encoding: 'utf8' })
  return r.status === 0 ? r.stdout.split('\n').filter((l) => /segfault|general protection|trap/.test(l)) : []
}
const segfaultsBefore = new Set(dmesgSegfaults())

function programPid(home: string): number | null {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== program) continue
      const env = readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0')
      if (env.includes(`HOME=${home}`)) return Number(entry)
    } catch {
      // gone or not ours
    }
  }
  return null
}

function usage(pid: number): { rss_kb: number; fds: number } | null {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8')
    const rss = Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? NaN)
    return { rss_kb: rss, fds: readdirSync(`/proc/${pid}/fd`).length }
  } catch {
    return null
  }
}

interface Window {
  name: string
  lang: string
  locale: 'en' | 'de'
  size: [number, number]
  home: string
  work: string
  display: number
  xvfb?: ChildProcess
  driver?: ChildProcess
  base: string
  session: string
  pid: number | null
  company?: Company
  steps: number
  failedSteps: number
  lastStep: string
  crashes: Array<Record<string, unknown>>
  samples: Array<{ min: number; rss_kb: number; fds: number }>
  exports: number
}

async function wd(w: Window, method: string, path: string, body?: unknown): Promise<unknown> {
  const res = await fetch(w.base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(180_000),
  })
  const json = (await res.json()) as { value: unknown }
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value).slice(0, 300)}`)
  return json.value
}
const script = (w: Window, source: string, args: unknown[] = []) => wd(w, 'POST', `/session/${w.session}/execute/sync`, { script: source, args })

// One command through the page's bridge (the window's message handler and its replies).
async function invoke(w: Window, name: string, args: Record<string, unknown> = {}): Promise<{ ok?: unknown; err?: string }> {
  const loaded = await script(w, 'return !!window.__soakBridge')
  if (!loaded) await script(w, `${bridgeModule}\nwindow.__soakBridge = soakBridge`)
  return (await wd(w, 'POST', `/session/${w.session}/execute/async`, {
    script: `const [name, args, done] = arguments
      window.__soakBridge.invoke(name, args).then((ok) => done({ ok }), (e) => done({ err: String(e && e.message || e) }))`,
    args: [name, args],
  })) as { ok?: unknown; err?: string }
}

async function startWindow(w: Window): Promise<void> {
  const port = await freePort()
  w.base = `http://127.0.0.1:${port}`
  w.display = freeDisplay(w.display)
  w.xvfb = spawn('Xvfb', [`:${w.display}`, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: 'ignore', detached: true })
  await until('the display', async () => existsSync(`/tmp/.X11-unix/X${w.display}`))
  const run = join(w.home, 'run')
  mkdirSync(run, { recursive: true, mode: 0o700 })
  const env: Record<string, string> = {
    ...(process.env as Record<string, string>),
    HOME: w.home,
    XDG_RUNTIME_DIR: run,
    DISPLAY: `:${w.display}`,
    LANG: w.lang,
  }
  for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'DBUS_SESSION_BUS_ADDRESS', 'LC_ALL', 'LANGUAGE', 'WAYLAND_DISPLAY'])
    delete env[k]
  env.PEXA_TEST_OPEN_LOG = join(w.home, 'opened.log')
  const inner = `ulimit -c unlimited; printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec WebKitWebDriver --port=${port}`
  w.driver = spawn('dbus-run-session', ['--', 'sh', '-c', inner], { env, cwd: w.work, stdio: 'ignore', detached: true })
  await until('the driver', async () => (await fetch(`${w.base}/status`)).ok)
  const created = (await wd(w, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } } },
  })) as { sessionId: string }
  w.session = created.sessionId
  await wd(w, 'POST', `/session/${w.session}/timeouts`, { script: 150_000 })
  await until('the page', async () => (await script(w, 'return document.readyState')) === 'complete')
  await wd(w, 'POST', `/session/${w.session}/window/rect`, { width: w.size[0], height: w.size[1] }).catch(() => {})
  w.pid = await until('the program process', async () => programPid(w.home))
}

async function reload(w: Window): Promise<void> {
  await script(w, 'window.__beforeReload = true; location.reload()')
  await until(
    'the reloaded page',
    async () =>
      (await script(w, "return !window.__beforeReload && document.readyState === 'complete' && !!document.querySelector('.tree')")) === true,
  )
}

async function newWindow(name: string, lang: string, locale: 'en' | 'de', size: [number, number], display: number): Promise<Window> {
  const home = mkdtempSync(join(tmpdir(), `pexa-soak-${name}-`))
  const work = join(home, 'work')
  mkdirSync(work)
  const config = join(home, '.config', 'com.brenvik.pexa')
  mkdirSync(config, { recursive: true })
  writeFileSync(join(config, 'config.json'), JSON.stringify({ repo_path: join(work, 'acme-precision') }))
  const w: Window = {
    name,
    lang,
    locale,
    size,
    home,
    work,
    display,
    base: '',
    session: '',
    pid: null,
    steps: 0,
    failedSteps: 0,
    lastStep: 'start',
    crashes: [],
    samples: [],
    exports: 0,
  }
  await startWindow(w)
  // The company is made through the page, so that this window's device key is its administrator.
  const asBridge = { invoke: (n: string, a: Record<string, unknown>) => invoke(w, n, a) } as unknown as Bridge
  w.company = await makeCompany(work, asBridge)
  if (locale !== 'en') await invoke(w, 'set_app_locale', { locale })
  await reload(w)
  const shown = await script(w, 'return [navigator.language, document.documentElement.lang]')
  log({ window: name, event: 'up', pid: w.pid, lang, navigator_and_page: shown, home })
  return w
}

function fileChooser(w: Window): string | null {
  const env = { ...process.env, DISPLAY: `:${w.display}` }
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '.'], { env, encoding: 'utf8' }).stdout.split(/\s+/).filter(Boolean)
  for (const id of found) {
    const role = spawnSync('xprop', ['-id', id, 'WM_WINDOW_ROLE'], { env, encoding: 'utf8' }).stdout
    if (role.includes('GtkFileChooserDialog')) return id
  }
  return null
}

// The export as the page sends it, the save dialog answered as a person would: the file's full
// path typed into the name field, Return.
async function exportPdf(w: Window, docPath: string): Promise<void> {
  const roleWords = Object.fromEntries(['reader', 'author', 'reviewer', 'approver', 'admin'].map((r) => [r, r]))
  const strings = Object.fromEntries(
    exportKeys.map((k) => [k, k === 'lang' ? w.locale : k === 'watermark' ? null : k === 'role_words' ? roleWords : k]),
  )
  const target = join(w.work, `export-${++w.exports}.pdf`)
  const answer = invoke(w, 'export_pdf', { docPath, strings, diagrams: [], fileName: 'export.pdf' }).catch((e) => ({ err: String(e) }))
  const env = { ...process.env, DISPLAY: `:${w.display}` }
  const xdo = (...a: string[]) => spawnSync('xdotool', a, { env, stdio: 'ignore', timeout: 20_000 })
  // An export refused before any dialog opens is named as such, not as a dialog that never came.
  let answered: { err?: string } | null = null
  void answer.then((r) => (answered = r as { err?: string }))
  const dialog = await until('the save dialog', async () => fileChooser(w) ?? (answered ? 'answered' : null), 30_000)
  if (dialog === 'answered') throw new Error(`export_pdf answered before any dialog: ${JSON.stringify(answered).slice(0, 300)}`)
  xdo('windowfocus', '--sync', dialog)
  xdo('key', '--clearmodifiers', 'ctrl+a')
  xdo('type', '--delay', '20', target)
  await until(
    'the dialog to take the path',
    async () => {
      xdo('key', 'Return')
      await sleep(1000)
      return !fileChooser(w)
    },
    60_000,
  )
  const r = await answer
  if (r.err !== undefined) throw new Error(`export_pdf: ${r.err}`)
  if (!existsSync(target)) throw new Error('export_pdf: no file written')
}

async function clickAll(w: Window, selector: string, pauseMs = 400): Promise<number> {
  const n = (await script(w, `return document.querySelectorAll(${JSON.stringify(selector)}).length`)) as number
  for (let i = 0; i < n; i++) {
    await script(w, `const e = document.querySelectorAll(${JSON.stringify(selector)})[${i}]; if (e) e.click()`)
    await sleep(pauseMs)
  }
  return n
}

// One round of the day. Each step is tried on its own; a step that fails is counted and the day
// goes on, since the question here is whether the program stays.
async function day(w: Window, round: number): Promise<void> {
  const c = w.company!
  const repo = c.repo
  const must = (r: { ok?: unknown; err?: string }, what: string) => {
    if (r.err !== undefined) throw new Error(`${what}: ${r.err}`)
    return r.ok
  }
  const released = readdirSync(repo).filter((f) => /^[A-Z]+-\d+\.md$/.test(f))
  const steps: Array<[string, () => Promise<unknown>]> = [
    ['homes', () => clickAll(w, '.tree .tree-home', 1500)],
    ['open released documents', () => clickAll(w, '.tree-section:first-of-type .tree-item:not(.tree-item--remote)', 500)],
    [
      'read every document',
      async () => {
        for (const f of released) {
          const p = join(repo, f)
          must(await invoke(w, 'open_document', { path: p }), 'open_document')
          const body = must(await invoke(w, 'read_body', { path: p }), 'read_body') as string
          must(await invoke(w, 'render_markdown', { markdown: body }), 'render_markdown')
          must(await invoke(w, 'version_history', { repoPath: repo, docId: f.replace(/\.md$/, '') }), 'version_history')
        }
      },
    ],
    [
      'readiness and search',
      async () => {
        must(await invoke(w, 'readiness', { repoPath: repo, today, locale: w.locale }), 'readiness')
        must(await invoke(w, 'search_documents', { repoPath: repo, query: w.locale === 'de' ? 'Lieferung' : 'delivery', locale: w.locale }), 'search')
        must(await invoke(w, 'audit_capa_status', { repoPath: repo, today }), 'audit_capa_status')
        must(await invoke(w, 'management_review_status', { repoPath: repo, today }), 'management_review_status')
        must(await invoke(w, 'list_actions', { repoPath: repo }), 'list_actions')
        must(await invoke(w, 'knowledge_overview', { locale: w.locale }), 'knowledge_overview')
      },
    ],
    [
      'switch to the draft and save',
      async () => {
        must(await invoke(w, 'switch_branch', { path: repo, branch: `wip/${c.draft}` }), 'switch_branch')
        const p = join(repo, `${c.draft}.md`)
        must(await invoke(w, 'open_document', { path: p }), 'open_document')
        must(
          await invoke(w, 'save_document', {
            repoPath: repo,
            docPath: p,
            body: `How gauges are calibrated.\n\nRound ${round} of the day.\n`,
            addresses: ['7.1'],
            process: null,
          }),
          'save_document',
        )
        must(await invoke(w, 'diff_document', { repoPath: repo, docPath: p }), 'diff_document')
      },
    ],
    [
      'back to the released view',
      async () => {
        must(await invoke(w, 'switch_branch', { path: repo, branch: 'main' }), 'switch_branch')
        await reload(w)
      },
    ],
    ['drafts in the tree', () => clickAll(w, '.tree-section:nth-of-type(2) .tree-item:not(.tree-item--remote)', 1500)],
    [
      'back to the released view again',
      async () => {
        must(await invoke(w, 'switch_branch', { path: repo, branch: 'main' }), 'switch_branch')
        await reload(w)
      },
    ],
    ['export a PDF', () => exportPdf(w, join(repo, released[round % released.length]))],
    ['quiet after the export', () => sleep(8000)],
    [
      'settings tabs',
      async () => {
        await script(w, "document.querySelector('.identity-chip')?.click()")
        await sleep(800)
        const tabs = await clickAll(w, '.settings-tab-btn', 1200)
        await script(w, "document.querySelector('.settings-close')?.click()")
        for (const [n, a] of [
          ['read_company', { repoPath: repo }],
          ['list_signers', { repoPath: repo }],
          ['remote_status', { repoPath: repo }],
          ['accounts_status', { repoPath: repo }],
          ['governance_changes', { repoPath: repo }],
        ] as const)
          await invoke(w, n, a)
        return tabs
      },
    ],
  ]
  for (const [name, run] of steps) {
    if (Date.now() > endAt || !alive(w)) return
    w.lastStep = name
    w.steps++
    if (process.env.SOAK_VERBOSE) console.error(w.name, round, name)
    try {
      const clicked = await run()
      if (process.env.SOAK_VERBOSE && typeof clicked === 'number') console.error(w.name, round, name, 'clicked', clicked)
    } catch (e) {
      w.failedSteps++
      log({ window: w.name, step: name, failed: String(e).slice(0, 300) })
      // A dialog or overlay a failed step left open would block the next ones.
      await script(w, "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))").catch(() => {})
    }
  }
}

function alive(w: Window): boolean {
  return w.pid !== null && existsSync(`/proc/${w.pid}`) && !readFileSync(`/proc/${w.pid}/status`, 'utf8').includes('State:\tZ')
}

function stopWindow(w: Window): void {
  for (const child of [w.driver, w.xvfb]) {
    if (child?.pid) {
      try {
        process.kill(-child.pid, 'SIGTERM')
      } catch {
        // gone
      }
    }
  }
}

// A vanished program: the kernel's line and the core dump's backtrace, then the window again.
async function crashed(w: Window): Promise<void> {
  await sleep(3000)
  const kernel = dmesgSegfaults().filter((l) => !segfaultsBefore.has(l))
  const cores = readdirSync(w.work).filter((f) => /^core/.test(f))
  const backtrace = cores.map(
    (core) =>
      spawnSync('gdb', ['-batch', '-ex', 'thread apply all bt 30', program, join(w.work, core)], { encoding: 'utf8', maxBuffer: 64 << 20 }).stdout,
  )
  const crash = { at_min: (Date.now() - started) / 60_000, pid: w.pid, last_step: w.lastStep, kernel, cores, backtrace }
  w.crashes.push(crash)
  log({ window: w.name, event: 'crash', ...crash })
  stopWindow(w)
  await sleep(2000)
  await startWindow(w)
  await reload(w).catch(() => {})
}

async function soak(w: Window): Promise<void> {
  let round = 0
  while (Date.now() < endAt) {
    if (!alive(w)) {
      await crashed(w)
      continue
    }
    await day(w, round++).catch((e) => log({ window: w.name, round, error: String(e).slice(0, 300) }))
  }
}

const windows = await Promise.all([newWindow('de', 'de_AT.UTF-8', 'de', [720, 480], 140), newWindow('en', 'C.UTF-8', 'en', [1280, 800], 150)])
const sampler = setInterval(() => {
  const min = Math.round((Date.now() - started) / 60_000)
  for (const w of windows) {
    const u = w.pid !== null && alive(w) ? usage(w.pid) : null
    if (u) w.samples.push({ min, ...u })
    log({ window: w.name, sample: min, pid: w.pid, ...(u ?? { gone: true }), steps: w.steps, failed: w.failedSteps })
  }
}, 60_000)
await Promise.all(windows.map(soak))
clearInterval(sampler)
for (const w of windows) {
  const at10 = w.samples.find((s) => s.min >= 10)
  const last = w.samples[w.samples.length - 1]
  log({
    window: w.name,
    summary: true,
    minutes: (Date.now() - started) / 60_000,
    steps: w.steps,
    failed: w.failedSteps,
    crashes: w.crashes.length,
    at10,
    last,
    new_kernel_lines: dmesgSegfaults().filter((l) => !segfaultsBefore.has(l)),
  })
  stopWindow(w)
}
process.exit(0)
