// The bridges reach the loopback accounts fakes with the addresses and CA the fakes hand out.
import { execFileSync } from 'node:child_process'
import { rmSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, expect, it } from 'vitest'
import { startBridge, tempDir, type Bridge } from './helpers/bridge'
import { startFakes, type Fakes } from './helpers/fakes'

let fakes: Fakes
let bridge: Bridge
let work: string

beforeAll(async () => {
  fakes = await startFakes()
  bridge = await startBridge({ env: fakes.env })
  work = tempDir()
})

afterAll(async () => {
  await bridge?.stop()
  fakes?.stop()
  rmSync(work, { recursive: true, force: true })
})

it('sends a sign-in code request to the production fake', async () => {
  const repo = join(work, 'company')
  execFileSync('git', ['init', '-q', '-b', 'main', repo])
  const answer = await bridge.invoke('request_login_code', {
    repoPath: repo,
    email: ' Ann@Example.com',
    locale: 'de',
  })
  expect(answer.err).toBeUndefined()
  expect(await fakes.test('/_test/last-code')).toMatchObject({ email: 'ann@example.com' })
  expect(await fakes.test('/_test/requests', undefined, false)).toEqual([])
})
