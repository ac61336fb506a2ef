// Debian's dnsmasq on loopback as the DNS server of a bridge (PEXA_TEST_DNS_SERVERS): the port
// is chosen before the bridge starts, the records once the test knows them.
import { spawn, type ChildProcess } from 'node:child_process'
import { createServer } from 'node:net'

export async function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer()
    server.once('error', fail)
    server.listen(0, '127.0.0.1', () => {
      const port = (server.address() as { port: number }).port
      server.close(() => done(port))
    })
  })
}

export interface Dns {
  stop(): Promise<void>
}

// `records` are TXT records as name and value, answered for names under ".test" only.
export async function startDns(port: number, records: [string, string][]): Promise<Dns> {
  const args = [
    '--no-daemon',
    '--no-resolv',
    '--no-hosts',
    '--bind-interfaces',
    '--listen-address=127.0.0.1',
    `--port=${port}`,
    '--local=/test/',
    '--log-facility=-',
    '--conf-file=/dev/null',
    '--pid-file=',
    ...records.map(([name, value]) => `--txt-record=${name},${value}`),
  ]
  const child: ChildProcess = spawn('/usr/sbin/dnsmasq', args, { stdio: ['ignore', 'pipe', 'pipe'] })
  const exited = new Promise<void>((done) => child.once('exit', () => done()))
  await new Promise<void>((done, fail) => {
    let seen = ''
    const timer = setTimeout(() => fail(new Error(`dnsmasq did not start: ${seen}`)), 10_000)
    const look = (chunk: Buffer) => {
      seen += chunk.toString()
      if (seen.includes('cleared cache')) {
        clearTimeout(timer)
        done()
      }
    }
    child.stdout!.on('data', look)
    child.stderr!.on('data', look)
    child.once('exit', (code) => {
      clearTimeout(timer)
      fail(new Error(`dnsmasq exited with ${code}: ${seen}`))
    })
  })
  return {
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM')
      await exited
    },
  }
}
