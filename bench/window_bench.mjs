// What a person waits for in the real window, against the same command through the test bridge:
// opening a generated company of N documents and a search with thousands of hits. In the window
// (test build, driven by WebKitWebDriver under Xvfb) each call is timed in the page from the call
// to the parsed answer, with the longest gap between two frames while it ran (a stalled window);
// then the interface itself: typing the query into the search box until the hits are painted, and
// the tree until its rows are shown after the window opens. Window and bridge runs alternate.
//
//   node bench/window_bench.mjs [documents=10000] [pairs=7]     (build/ of the test build)
//
// Not part of scripts/test.
import { spawn, spawnSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { loadavg, tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { build as esbuild } from '../ui/node_modules/esbuild/lib/main.js'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const build = process.env.PEXA_BUILD_DIR ?? join(root, 'build')
const documents = Number(process.argv[2] ?? 10000)
const pairs = Number(process.argv[3] ?? 7)
const query = 'nonconformity'

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function until(what, probe, tries = 1200) {
  for (let i = 0; i < tries; i++) {
    try {
      const v = await probe()
      if (v) return v
    } catch {
      // not up yet
    }
    await sleep(50)
  }
  throw new Error(`timed out waiting for ${what}`)
}

function freePort() {
  return new Promise((done) => {
    const s = createServer()
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => done(port))
    })
  })
}

async function startBridge(config) {
  const child = spawn(join(build, 'pexa-test-bridge'), [], {
    env: { ...process.env, XDG_CONFIG_HOME: config, XDG_DATA_HOME: join(config, 'data') },
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  const line = await new Promise((done) => createInterface({ input: child.stdout }).once('line', done))
  const [, url, token] = /^listening (\S+) token (\S+)$/.exec(line)
  return {
    async invoke(name, args) {
      const t0 = performance.now()
      const res = await fetch(`${url}invoke/${name}`, {
        method: 'POST',
        headers: { 'X-Bridge-Token': token, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      })
      const reply = JSON.parse(await res.text())
      if (!('ok' in reply)) throw new Error(`${name}: ${reply.err}`)
      return performance.now() - t0
    },
    stop: () => child.kill('SIGTERM'),
  }
}

async function openWindow(repo) {
  const home = mkdtempSync(join(tmpdir(), 'pexa-window-bench-home-'))
  const config = join(home, '.config', 'com.brenvik.pexa')
  mkdirSync(config, { recursive: true })
  writeFileSync(join(config, 'config.json'), JSON.stringify({ repo_path: repo }))
  const port = await freePort()
  const base = `http://127.0.0.1:${port}`
  const env = { ...process.env, HOME: home }
  for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'DBUS_SESSION_BUS_ADDRESS']) delete env[k]
  const driver = spawn('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', 'WebKitWebDriver', `--port=${port}`], {
    env,
    stdio: 'ignore',
    detached: true,
  })
  const call = async (method, path, body) => {
    const res = await fetch(base + path, { method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) })
    const json = await res.json()
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`)
    return json.value
  }
  await until('the driver', async () => (await fetch(`${base}/status`)).ok)
  const started = performance.now()
  const { sessionId } = await call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: join(build, 'pexa'), args: ['--automation'] } } },
  })
  const s = `/session/${sessionId}`
  return {
    started,
    script: (source, args = []) => call('POST', `${s}/execute/sync`, { script: source, args }),
    asyncScript: (source, args = []) => call('POST', `${s}/execute/async`, { script: source, args }),
    refresh: () => call('POST', `${s}/refresh`, {}),
    async close() {
      await call('DELETE', s).catch(() => {})
      try {
        process.kill(-driver.pid, 'SIGTERM')
      } catch {
        // gone
      }
      rmSync(home, { recursive: true, force: true })
    },
  }
}

// One command in the page through the window's bridge, by the page's own bridge module (bundled
// here from its source, so the benchmark takes answers in exactly as the interface does): the time
// to the parsed answer and the longest frame gap meanwhile.
const bridgeModule = (
  await esbuild({ entryPoints: [join(root, 'ui', 'src', 'lib', 'bridge.ts')], bundle: true, format: 'iife', globalName: 'pageBridge', write: false })
).outputFiles[0].text
const inPage = `${bridgeModule}
const [name, args, done] = arguments
let last = performance.now(), worst = 0, running = true
const tick = (t) => { worst = Math.max(worst, t - last); last = t; if (running) requestAnimationFrame(tick) }
requestAnimationFrame(tick)
const t0 = performance.now()
pageBridge.invoke(name, args).then(() => {
  const ms = performance.now() - t0
  requestAnimationFrame(() => { running = false; done({ ms, worst: Math.max(worst, performance.now() - last) }) })
}, (e) => { running = false; done({ error: String(e) }) })`

// Types the query into the search box and waits for the painted hits: the time from the answer
// arriving (the count shown) to the first rows painted, and keystroke delays while it lands.
const searchBox = `
const [query, done] = arguments
const box = document.querySelector('input[type="search"], .search-input, input.search')
if (!box) { done({ error: 'no search box' }); return }
const delays = []
let last = performance.now(), worst = 0, running = true
const tick = (t) => { worst = Math.max(worst, t - last); last = t; if (running) requestAnimationFrame(tick) }
requestAnimationFrame(tick)
box.value = ''
box.dispatchEvent(new Event('input', { bubbles: true }))
const t0 = performance.now()
// When the answer's last reply (its last piece) reached the page.
const handler = window.webkit.messageHandlers.pexa
const post = handler.postMessage
let answeredAt = 0
handler.postMessage = function (m) {
  return post.call(this, m).then((r) => { answeredAt = performance.now(); return r })
}
box.value = query
box.dispatchEvent(new Event('input', { bubbles: true }))
let typed = 0
const typer = setInterval(() => {
  // Keys while the answer lands: each one timed to its next frame.
  const k0 = performance.now()
  box.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true }))
  requestAnimationFrame(() => delays.push(performance.now() - k0))
  if (++typed > 40) clearInterval(typer)
}, 25)
const seen = () => document.querySelectorAll('.search-results .hit-row').length
const wait = () => {
  if (seen() > 0) {
    const shownAt = performance.now()
    requestAnimationFrame(() => {
      const paintedAt = performance.now()
      requestAnimationFrame(() => {
        running = false
        clearInterval(typer)
        handler.postMessage = post
        delays.sort((a, b) => a - b)
        done({ ms: shownAt - t0, afterAnswer: paintedAt - answeredAt, rows: seen(), count: document.querySelector('.search-results .count')?.textContent,
               worst, keys: delays })
      })
    })
  } else setTimeout(wait, 2)
}
wait()`

// After a reload: the frames from when the script can first run until the tree's rows are shown.
const treeLands = `
const [done] = arguments
let last = performance.now(), worst = 0
const tick = (t) => {
  worst = Math.max(worst, t - last); last = t
  if (document.querySelectorAll('.tree-item').length > 0) {
    const shown = performance.now()
    requestAnimationFrame((t2) => done({ shown, worst: Math.max(worst, t2 - last) }))
  } else if (performance.now() > 60000) done({ error: 'no tree after a reload' })
  else requestAnimationFrame(tick)
}
requestAnimationFrame(tick)`

function generate(docs) {
  const repo = join(tmpdir(), `pexa-window-bench-${docs}`)
  rmSync(repo, { recursive: true, force: true })
  const r = spawnSync(join(build, 'bench', 'generate_company'), [String(docs), repo], { stdio: 'inherit' })
  if (r.status !== 0) throw new Error('generate_company failed')
  return repo
}

const repo = generate(documents)
const loadBefore = loadavg()
const configHome = mkdtempSync(join(tmpdir(), 'pexa-window-bench-config-'))
const bridge = await startBridge(configHome)
const win = await openWindow(repo)
const results = { bridgeOpen: [], windowOpen: [], openStall: [], bridgeSearch: [], windowSearch: [], searchStall: [] }
try {
  const treeShown = await until('the tree', () => win.script("return document.querySelectorAll('.tree-item').length > 0 && performance.now()"))
  const treeRows = await win.script("return document.querySelectorAll('.tree-item').length")
  for (let i = 0; i < pairs + 1; i++) {
    const b = await bridge.invoke('open_repository', { path: repo })
    const w = await win.asyncScript(inPage, ['open_repository', { path: repo }])
    const bs = await bridge.invoke('search_documents', { repoPath: repo, query })
    const ws = await win.asyncScript(inPage, ['search_documents', { repoPath: repo, query }])
    if (w.error || ws.error) throw new Error(w.error ?? ws.error)
    if (i === 0) continue
    results.bridgeOpen.push(b)
    results.windowOpen.push(w.ms)
    results.openStall.push(w.worst)
    results.bridgeSearch.push(bs)
    results.windowSearch.push(ws.ms)
    results.searchStall.push(ws.worst)
  }
  // The page opened anew: from the page's own start until its tree shows, the longest frame.
  const reopened = []
  for (let i = 0; i < 3; i++) {
    await win.refresh()
    const r = await win.asyncScript(treeLands)
    if (r.error) throw new Error(r.error)
    reopened.push(r)
  }
  // The interface: the handbook home's search box, typed into as a person would.
  await win.script("document.querySelector('.tree-home')?.click()")
  // As a person would: the home is shown and has loaded before the first key.
  await sleep(1500)
  const painted = []
  for (let i = 0; i < 8; i++) {
    const r = await win.asyncScript(searchBox, [query])
    if (r.error) throw new Error(r.error)
    painted.push(r)
  }
  const f = (v) => v.toFixed(1).padStart(8)
  const load = (l) => l.map((x) => x.toFixed(2)).join(' ')
  console.log(`documents ${documents}, ${pairs} pairs (medians, ms), load ${load(loadBefore)} before, ${load(loadavg())} after`)
  // The goal for the page's answer: within 1.2 times the bridge's plus 50 ms (1.00 is the goal).
  const line = (what, w, b, stall) =>
    console.log(`${what.padEnd(18)} window ${f(median(w))}   test bridge ${f(median(b))}   ratio ${(median(w) / median(b)).toFixed(2)}   of 1.2x bridge+50 ${(median(w) / (1.2 * median(b) + 50)).toFixed(2)}   worst frame ${f(Math.max(...stall))}`)
  line('open_repository', results.windowOpen, results.bridgeOpen, results.openStall)
  line('search_documents', results.windowSearch, results.bridgeSearch, results.searchStall)
  const last = painted[painted.length - 1]
  // Keys of all rounds together: one round has about twenty, too few for a 95th percentile.
  const keys = painted.flatMap((p) => p.keys).sort((a, b) => a - b)
  const keyP95 = keys[Math.floor(keys.length * 0.95)] ?? 0
  console.log(`search box         typed to hits painted ${f(median(painted.map((p) => p.ms)))} (includes the 200 ms pause before searching), painted ${f(median(painted.map((p) => p.afterAnswer)))} after the answer's last piece   rows in the page ${last.rows} of ${last.count}   worst frame ${f(Math.max(...painted.map((p) => p.worst)))}   key p95 ${f(keyP95)} of ${keys.length} keys, worst ${f(keys[keys.length - 1] ?? 0)}`)
  console.log(`tree               rows in the page ${treeRows}   shown ${f(treeShown)} ms after the page started`)
  console.log(`page reloaded      tree shown ${f(median(reopened.map((r) => r.shown)))} ms after the page started   worst frame meanwhile ${f(Math.max(...reopened.map((r) => r.worst)))}`)
} finally {
  await win.close()
  bridge.stop()
  rmSync(configHome, { recursive: true, force: true })
}
