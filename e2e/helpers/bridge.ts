// Shared by the end-to-end tests: start the test bridge server (the real interface and back end
// on loopback), launch Debian's Chromium headless with a fresh profile, and open the interface
// in it with the bridge's session cookie.
import { spawn, type ChildProcess } from 'node:child_process'
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { chromium, type BrowserContext, type Page } from 'playwright-core'

const here = dirname(fileURLToPath(import.meta.url))
export const repoRoot = resolve(here, '..', '..')
export const buildDir = process.env.PEXA_BUILD_DIR ?? join(repoRoot, 'build')
// Debian's headless build of Chromium: the same engine without the desktop browser's own pages and
// compositor around it, which cost more processor time than the interface under test.
export const chromiumPath = process.env.PEXA_CHROMIUM ?? '/usr/lib/chromium/chromium-headless-shell'

export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

export interface BridgeOptions {
  chooseFolder?: string
  chooseFiles?: string[]
  saveFile?: string
  secretService?: boolean
  // The settings folder's parent ($XDG_CONFIG_HOME); a fresh temporary folder when absent.
  configHome?: string
  env?: Record<string, string>
}

export interface OpenedEntry {
  action: 'open' | 'reveal'
  target: string
}

// A command's rejection as it crosses: its code, and the detail that goes with it (null for none).
export interface Rejection {
  code: string
  detail: string | null
}

export interface Bridge {
  url: string // "http://127.0.0.1:PORT/"
  token: string
  configHome: string
  process: ChildProcess
  // Calls a command from the test itself (not through the page), with the token header.
  invoke(name: string, args?: unknown): Promise<{ ok?: unknown; err?: Rejection; bytes?: Uint8Array }>
  opened(): Promise<OpenedEntry[]>
  // Asks to close the window as the window manager does; answers whether the page was asked.
  requestClose(): Promise<boolean>
  // Whether the page has let the close go ahead (or was never asked).
  closed(): Promise<boolean>
  stop(): Promise<void>
}

export function tempDir(prefix = 'pexa-e2e-'): string {
  return mkdtempSync(join(tmpdir(), prefix))
}

export async function startBridge(options: BridgeOptions = {}): Promise<Bridge> {
  const ownConfig = options.configHome === undefined
  const configHome = options.configHome ?? tempDir('pexa-e2e-config-')
  mkdirSync(configHome, { recursive: true })
  const args: string[] = []
  if (options.chooseFolder !== undefined) args.push('--choose-folder', options.chooseFolder)
  if (options.chooseFiles !== undefined) args.push('--choose-files', options.chooseFiles.join(':'))
  if (options.saveFile !== undefined) args.push('--save-file', options.saveFile)
  if (options.secretService) args.push('--secret-service')
  // Its own data folder too, so no test clones into or deletes from a real home.
  const dataHome = tempDir('pexa-e2e-data-')
  const child = spawn(join(buildDir, 'pexa-test-bridge'), args, {
    env: { ...process.env, XDG_CONFIG_HOME: configHome, XDG_DATA_HOME: dataHome, ...options.env },
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  const exited = new Promise<void>((done) => child.once('exit', () => done()))

  const line = await new Promise<string>((done, fail) => {
    const lines = createInterface({ input: child.stdout! })
    const timer = setTimeout(() => fail(new Error('pexa-test-bridge did not start')), 30_000)
    lines.once('line', (l) => {
      clearTimeout(timer)
      done(l)
    })
    child.once('error', (e) => {
      clearTimeout(timer)
      fail(e)
    })
    child.once('exit', (code) => {
      clearTimeout(timer)
      fail(new Error(`pexa-test-bridge exited with ${code}`))
    })
  })
  const match = /^listening (http:\/\/127\.0\.0\.1:\d+\/) token (\S+)$/.exec(line)
  if (!match) throw new Error(`unexpected first line from pexa-test-bridge: ${line}`)
  const [, url, token] = match

  return {
    url,
    token,
    configHome,
    process: child,
    async invoke(name, body = {}) {
      const res = await fetch(`${url}invoke/${encodeURIComponent(name)}`, {
        method: 'POST',
        headers: { 'X-Bridge-Token': token, 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      })
      if (res.status !== 200) throw new Error(`bridge answered ${res.status}`)
      if ((res.headers.get('content-type') ?? '').startsWith('application/octet-stream')) {
        return { bytes: new Uint8Array(await res.arrayBuffer()) }
      }
      return (await res.json()) as { ok?: unknown; err?: Rejection }
    },
    async opened() {
      const res = await fetch(`${url}opened`, { headers: { 'X-Bridge-Token': token } })
      return (await res.json()) as OpenedEntry[]
    },
    async requestClose() {
      const res = await fetch(`${url}close`, { method: 'POST', headers: { 'X-Bridge-Token': token } })
      return ((await res.json()) as { asked: boolean }).asked
    },
    async closed() {
      const res = await fetch(`${url}closed`, { headers: { 'X-Bridge-Token': token } })
      return ((await res.json()) as { closed: boolean }).closed
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM')
      await exited
      if (ownConfig) rmSync(configHome, { recursive: true, force: true })
      rmSync(dataHome, { recursive: true, force: true })
    },
  }
}

export interface BrowserSession {
  context: BrowserContext
  page: Page
  close(): Promise<void>
}

// Chromium with a fresh profile folder, removed again on close.
export async function launchBrowser(extraArgs: string[] = []): Promise<BrowserSession> {
  const profile = tempDir('pexa-e2e-profile-')
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: [...chromiumArgs, ...extraArgs],
  })
  const page = context.pages()[0] ?? (await context.newPage())
  return {
    context,
    page,
    async close() {
      await context.close()
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

// Opens the interface with the session cookie, so the page's own calls are admitted.
export async function openInterface(page: Page, bridge: Bridge): Promise<void> {
  await page.goto(`${bridge.url}?token=${bridge.token}`, { waitUntil: 'load' })
}

// Starts a bridge and a browser showing the interface; `close` ends both.
export async function startSession(options: BridgeOptions = {}): Promise<{
  bridge: Bridge
  browser: BrowserSession
  page: Page
  close(): Promise<void>
}> {
  const bridge = await startBridge(options)
  let browser: BrowserSession
  try {
    browser = await launchBrowser()
    await openInterface(browser.page, bridge)
  } catch (e) {
    await bridge.stop()
    throw e
  }
  return {
    bridge,
    browser,
    page: browser.page,
    async close() {
      await browser.close()
      await bridge.stop()
    },
  }
}

// Makes the interface's own command module (ui/src/lib/bridge.ts, compiled here from source)
// callable from tests as `window.pexaBridge` in the page. Evaluated through the debugging
// protocol, so the page's content-security policy still governs every request it makes.
export async function exposeBridgeModule(page: Page): Promise<void> {
  const { build } = await import('esbuild')
  const out = await build({
    entryPoints: [join(repoRoot, 'ui', 'src', 'lib', 'bridge.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    globalName: 'pexaBridge',
    target: 'es2022',
  })
  await page.evaluate(out.outputFiles[0].text + '\nwindow.pexaBridge = pexaBridge;')
}
