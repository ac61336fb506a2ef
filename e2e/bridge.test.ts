// The page reaches the real back end through the interface's own command module, served by the
// test bridge in headless Chromium.
import { createHash, randomBytes } from 'node:crypto'
import { rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { exposeBridgeModule, launchBrowser, startSession, tempDir } from './helpers/bridge'

type Session = Awaited<ReturnType<typeof startSession>>

declare global {
  interface Window {
    pexaBridge: typeof import('../ui/src/lib/bridge')
  }
}

describe('command bridge through the test bridge server', () => {
  let session: Session
  let files: string
  let picked: string
  const pickedContent = Buffer.from('PK\u0003\u0004 handbook')

  beforeAll(async () => {
    files = tempDir('pexa-e2e-files-')
    picked = join(files, 'Handbook v3.docx')
    writeFileSync(picked, pickedContent)
    session = await startSession({ chooseFiles: [picked, join(files, 'missing.pdf')] })
    await exposeBridgeModule(session.page)
  })

  afterAll(async () => {
    await session?.close()
    rmSync(files, { recursive: true, force: true })
  })

  it('answers core_version', async () => {
    expect(await session.page.evaluate(() => window.pexaBridge.invoke('core_version'))).toBe('0.2.0')
  })

  it('hands over the bytes of a file unchanged', async () => {
    const content = Buffer.concat([Buffer.from(Array.from({ length: 256 }, (_, i) => i)), randomBytes(64 * 1024)])
    const path = join(files, 'binary.bin')
    writeFileSync(path, content)
    const bytes = await session.page.evaluate(async (p) => {
      const buffer = (await window.pexaBridge.invoke('read_import_file', { path: p })) as ArrayBuffer
      return Array.from(new Uint8Array(buffer))
    }, path)
    expect(Buffer.from(bytes).equals(content)).toBe(true)
  })

  it('rejects with the code and the detail', async () => {
    const missing = join(files, 'nothing-here')
    const [readError, unknown] = await session.page.evaluate(async (p) => {
      const reason = (call: Promise<unknown>) =>
        call.then(
          () => 'resolved',
          (e: { code: string; detail: string | null }) => ({ code: e.code, detail: e.detail }),
        )
      return [await reason(window.pexaBridge.invoke('read_import_file', { path: p })), await reason(window.pexaBridge.invoke('coreVersion'))]
    }, missing)
    expect(readError).toEqual({ code: 'read_failed', detail: null })
    expect(unknown).toEqual({ code: 'command_not_found', detail: 'command coreVersion not found' })
  })

  it('answers dialogs as scripted and records what would be opened', async () => {
    const list = await session.page.evaluate(() => window.pexaBridge.invoke('pick_import_files'))
    expect(list).toEqual([
      {
        path: picked,
        name: 'Handbook v3.docx',
        size: pickedContent.length,
        sha256: createHash('sha256').update(pickedContent).digest('hex'),
      },
    ])
    await session.page.evaluate(() => window.pexaBridge.invokeFramework('opener.open_url', { url: 'https://example.org/iso' }))
    expect(await session.bridge.opened()).toEqual([{ action: 'open', target: 'https://example.org/iso' }])
  })

  it('refuses a page that never presented the token', async () => {
    const other = await launchBrowser()
    try {
      await other.page.goto(session.bridge.url)
      await exposeBridgeModule(other.page)
      const reason = await other.page.evaluate(() =>
        window.pexaBridge.invoke('core_version').then(
          () => 'resolved',
          (e) => e,
        ),
      )
      expect(reason).toBe('command bridge answered 403')
    } finally {
      await other.close()
    }
  })
})
