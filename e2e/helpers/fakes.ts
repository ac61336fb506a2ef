// The loopback service fakes (core/tests/support/fake_services.py) for end-to-end tests: start
// them once per file, hand `env` to every bridge (startBridge({ env })) and talk to their test
// endpoints. They end with the test process.
import { spawn, type ChildProcess } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { request } from 'node:https'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { repoRoot, tempDir } from './bridge'

export interface Fakes {
  prodPort: number
  stagingPort: number
  // The GitLab role: the hosted instance, then the self-managed one.
  gitlabPorts: [number, number]
  // The git role: the company remote over HTTPS below a root folder the test sets.
  gitPort: number
  gitUrl(name: string): string
  setGit(root: string, username: string, token: string): Promise<unknown>
  // PEXA_TEST_ACCOUNTS_PORTS and PEXA_TEST_CA_FILE for the bridges.
  env: Record<string, string>
  // Chromium's switch that trusts exactly the fakes' server key.
  chromiumTrust: string
  // One call of a test endpoint ("/_test/reset", "/_test/last-code", ...) on prod or staging.
  test(path: string, body?: unknown, prod?: boolean): Promise<unknown>
  stop(): void
}

// `gitlabHostedPort` 47444 puts the hosted GitLab instance where the test build's hosted host
// points (a fixed port: such tests must not run beside each other).
export async function startFakes(options: { gitlabHostedPort?: number } = {}): Promise<Fakes> {
  const dir = tempDir('pexa-fakes-')
  const child: ChildProcess = spawn(
    '/usr/bin/python3',
    [join(repoRoot, 'core/tests/support/fake_services.py'), '--dir', dir, '--gitlab-hosted-port', String(options.gitlabHostedPort ?? 0)],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  )
  const line = await new Promise<string>((done, fail) => {
    const timer = setTimeout(() => fail(new Error('fake_services.py did not start')), 30_000)
    createInterface({ input: child.stdout! }).once('line', (l) => {
      clearTimeout(timer)
      done(l)
    })
    child.once('error', fail)
  })
  const match = /^ready accounts=(\d+),(\d+) git=(\d+) gitlab=(\d+),(\d+)$/.exec(line)
  if (!match) throw new Error(`fake_services.py: ${line}`)
  const [prodPort, stagingPort] = [Number(match[1]), Number(match[2])]
  const ca = readFileSync(join(dir, 'ca.pem'))
  const test = (path: string, body?: unknown, prod: boolean | number = true) =>
    new Promise<unknown>((done, fail) => {
      const data = body === undefined ? '' : JSON.stringify(body)
      const req = request(
        {
          host: '127.0.0.1',
          port: typeof prod === 'number' ? prod : prod ? prodPort : stagingPort,
          path,
          method: body === undefined ? 'GET' : 'POST',
          ca,
          headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) },
        },
        (res) => {
          let text = ''
          res.setEncoding('utf8')
          res.on('data', (c) => (text += c))
          res.on('end', () => (res.statusCode === 200 ? done(JSON.parse(text)) : fail(new Error(text))))
        },
      )
      req.on('error', fail)
      req.end(data)
    })
  const gitPort = Number(match[3])
  return {
    prodPort,
    stagingPort,
    gitlabPorts: [Number(match[4]), Number(match[5])],
    gitPort,
    gitUrl: (name) => `https://127.0.0.1:${gitPort}/${name}`,
    setGit: (root, username, token) => test('/_test/git', { root, username, token }, gitPort),
    env: { PEXA_TEST_ACCOUNTS_PORTS: `${prodPort},${stagingPort}`, PEXA_TEST_CA_FILE: join(dir, 'ca.pem') },
    chromiumTrust: `--ignore-certificate-errors-spki-list=${readFileSync(join(dir, 'server-spki.txt'), 'utf8')}`,
    test,
    stop: () => child.kill(),
  }
}
