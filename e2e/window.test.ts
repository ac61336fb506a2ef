// The real window under Xvfb: the program reopens the repository named in its settings file and
// its reader shows a released document. Driven through WebKitWebDriver, as a person would see it.
import { spawn, type ChildProcess } from 'node:child_process'
import { mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { buildDir, repoRoot, tempDir } from './helpers/bridge'
import { makeRepository, type Fixture } from './helpers/fixture'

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

describe('the real window', () => {
  let work: string
  let home: string
  let fixture: Fixture
  let driver: ChildProcess
  let base: string
  let session: string

  const call = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(base + path, { method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) })
    const json = (await res.json()) as { value: unknown }
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`)
    return json.value
  }
  const script = (source: string) => call('POST', `/session/${session}/execute/sync`, { script: source, args: [] })

  beforeAll(async () => {
    work = tempDir('pexa-e2e-window-')
    fixture = await makeRepository(work)
    home = tempDir('pexa-e2e-home-')
    const config = join(home, '.config', 'com.brenvik.pexa')
    mkdirSync(config, { recursive: true })
    writeFileSync(join(config, 'config.json'), JSON.stringify({ repo_path: fixture.repo }))

    const port = await freePort()
    base = `http://127.0.0.1:${port}`
    const env: Record<string, string> = { ...(process.env as Record<string, string>), HOME: home }
    for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME']) delete env[k]
    driver = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', 'WebKitWebDriver', `--port=${port}`], { env, stdio: 'ignore', detached: true })
    await until('the driver', async () => (await fetch(`${base}/status`)).ok)
    const created = (await call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: join(buildDir, 'pexa'), args: ['--automation'] } } },
    })) as { sessionId: string }
    session = created.sessionId
  }, 240_000)

  afterAll(async () => {
    if (session) await call('DELETE', `/session/${session}`).catch(() => {})
    if (driver?.pid) {
      try {
        process.kill(-driver.pid, 'SIGTERM')
      } catch {
        // already gone
      }
    }
    if (work) rmSync(work, { recursive: true, force: true })
    if (home) rmSync(home, { recursive: true, force: true })
  })

  it('reopens the last repository and reads a released document', async (ctx) => {
    if (fixture.missing.length) ctx.skip()
    await until('the tree', () => script("return document.querySelectorAll('.tree-item').length > 0"))
    await script(`[...document.querySelectorAll('.tree-item')].find((b) => b.querySelector('.item-id')?.textContent === 'POL-002').click()`)
    const title = await until('the reader', () => script("return document.querySelector('.reader-title')?.textContent"))
    expect(title).toBe('Quality policy')
    const verify = await until('the verified line', () => script("return document.querySelector('.verify')?.textContent"))
    expect(verify).toContain('Verified — released by Ada Lovelace')
    await until('the image', () => script("const i = document.querySelector('.doc-body img'); return i && i.complete && i.naturalWidth > 0"))
    await until('the diagram', () => script("return !!document.querySelector('.doc-body .diagram svg')"))
    const png = (await call('GET', `/session/${session}/screenshot`)) as string
    mkdirSync(artifacts, { recursive: true })
    writeFileSync(join(artifacts, 'window-reader.png'), Buffer.from(png, 'base64'))
  })
})
