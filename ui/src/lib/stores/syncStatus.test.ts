import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { backend, names, view } from './testHarness'
import { createStores } from './index'
import { catalogue } from '../../i18n'

// The commands answer at once; a run ends within a few turns of the microtask queue.
async function settle() {
  for (let i = 0; i < 50; i++) await Promise.resolve()
}
const SECOND = 1000
const MINUTE = 60 * SECOND

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now: new Date(2026, 11, 24, 9, 0, 0) })
})
afterEach(() => {
  vi.useRealTimers()
})

async function connected(sync: () => unknown) {
  backend({ open_repository: view, remote_status: { credential_set: true }, sync_now: sync as never })
  const r = createStores()
  await r.workspace.openRepository('/repo')
  return r
}

describe('the top bar’s sync status', () => {
  it.each([
    [
      'en',
      {
        now: 'Synced with the company’s shared copy',
        minutes: 'Last synced 3 minutes ago',
        today: 'Last synced at 09:00 AM',
        earlier: 'Last synced on 2026-12-24 at 09:00 AM',
        offline: 'Offline — changes stay on this computer for now',
      },
    ],
    [
      'de',
      {
        now: 'Mit der gemeinsamen Ablage synchronisiert',
        minutes: 'Zuletzt synchronisiert vor 3 Minuten',
        today: 'Zuletzt synchronisiert um 09:00 Uhr',
        earlier: 'Zuletzt synchronisiert am 24.12.2026 um 09:00 Uhr',
        offline: 'Offline — Änderungen bleiben vorerst auf diesem Computer',
      },
    ],
  ])('in %s says "synced" only right after a sync, then when it last synced', async (lang, words) => {
    catalogue.global.locale.value = lang as 'en'
    let fail = false
    const r = await connected(() => {
      if (fail) throw 'remote_unreachable'
      return {}
    })
    await r.workspace.runAutoSync()
    expect(r.workspace.syncStatus.value).toEqual([words.now])
    await vi.advanceTimersByTimeAsync(45 * SECOND)
    expect(r.workspace.syncStatus.value).toEqual([words.now])
    await vi.advanceTimersByTimeAsync(3 * MINUTE - 45 * SECOND)
    expect(r.workspace.syncStatus.value).toEqual([words.minutes])
    await vi.advanceTimersByTimeAsync(2 * 60 * MINUTE)
    expect(r.workspace.syncStatus.value).toEqual([words.today])
    await vi.advanceTimersByTimeAsync(24 * 60 * MINUTE)
    expect(r.workspace.syncStatus.value).toEqual([words.earlier])
    // A sync that fails says so, and still when the last good one was.
    fail = true
    await r.workspace.runAutoSync()
    expect(r.workspace.syncState.value).toBe('offline')
    expect(r.workspace.syncStatus.value).toEqual([words.offline, words.earlier])
  })

  it('says nothing of another repository’s last sync', async () => {
    const r = await connected(() => ({}))
    await r.workspace.runAutoSync()
    await r.workspace.openRepository('/repo')
    expect(r.workspace.syncStatus.value).toEqual(['Synced with the company’s shared copy'])
    await r.workspace.openRepository('/other')
    expect(r.workspace.syncState.value).toBe('idle')
    expect(r.workspace.syncStatus.value).toEqual([])
  })

  it.each([
    ['en', 'Not synced — changes stay on this computer for now', 'The disk is full, so nothing was changed.'],
    ['de', 'Nicht synchronisiert — Änderungen bleiben vorerst auf diesem Computer', 'Der Datenträger ist voll'],
  ])('in %s names a fault of this computer or the remote instead of saying offline', async (lang, state, why) => {
    catalogue.global.locale.value = lang as 'en'
    let code: unknown = 'disk_full'
    const r = await connected(() => {
      throw code
    })
    await r.workspace.runAutoSync()
    expect(r.workspace.syncState.value).toBe('failed')
    expect(r.workspace.syncStatus.value).toHaveLength(2)
    expect(r.workspace.syncStatus.value[0]).toBe(state)
    expect(r.workspace.syncStatus.value[1]).toContain(why)
    for (const [c, s] of [
      ['remote_unreachable', 'offline'],
      ['remote_auth', 'issue'],
      [{ not: 'a code' }, 'offline'],
      ['repository_busy', 'failed'],
      ['remote_damaged', 'failed'],
    ] as const) {
      code = c
      await r.workspace.runAutoSync()
      expect(r.workspace.syncState.value).toBe(s)
    }
  })

  it('a sync that held something back is not told as synced', async () => {
    const refused = { doc_id: 'PRO-004', title: null, remote_title: null, kind: 'diverged' as const, changed_by: 'Bea' }
    for (const [answer, state] of [
      [{ refused_drafts: [refused], rejected: ['wip/PRO-004'] }, 'partial'],
      [{ main_diverged: true }, 'partial'],
      [{ behind: ['wip/PRO-004'] }, 'partial'],
      [{ tag_conflicts: [{ tag: 'release/POL-001/1.0', local_target: 'a', remote_target: 'b' }] }, 'partial'],
      [{ main_fast_forwarded: true, pushed: ['main'], cleaned: ['wip/POL-001'] }, 'synced'],
    ] as const) {
      const r = await connected(() => answer)
      await r.workspace.runAutoSync()
      expect(r.workspace.syncState.value).toBe(state)
      if (state === 'partial')
        expect(r.workspace.syncStatus.value).toEqual([
          'Not everything was exchanged with the company’s shared copy — see Settings → Document sync',
          'Last synced a moment ago',
        ])
    }
  })
})

describe('a failed automatic sync', () => {
  it.each([
    ['en', 'Offline — changes stay on this computer for now', 'Synced with the company’s shared copy'],
    ['de', 'Offline — Änderungen bleiben vorerst auf diesem Computer', 'Mit der gemeinsamen Ablage synchronisiert'],
  ])('in %s is tried again after growing pauses, at once when the network returns, until it succeeds', async (lang, offline, synced) => {
    catalogue.global.locale.value = lang as 'en'
    const tried: number[] = []
    let online = false
    const r = await connected(() => {
      tried.push(Date.now())
      if (!online) throw 'remote_unreachable'
      return { pushed: ['wip/PRO-004'] }
    })
    const network = new EventTarget()
    r.workspace.watchNetwork(network)
    const start = Date.now()
    await r.workspace.runAutoSync()
    expect(r.workspace.syncStatus.value).toEqual([offline])
    // The pauses double from 5 s and stop growing at a minute.
    for (let i = 0; i < 16; i++) {
      await vi.advanceTimersByTimeAsync(30 * SECOND)
      await settle()
    }
    const pauses = tried.map((t, i) => (t - (i === 0 ? start : tried[i - 1])) / SECOND)
    expect(pauses).toEqual([0, 5, 10, 20, 40, 60, 60, 60, 60, 60, 60])
    expect(r.workspace.syncState.value).toBe('offline')

    // The network is back: the save made offline goes out without anyone asking, and nothing
    // more is tried after the sync that succeeded.
    online = true
    const before = tried.length
    network.dispatchEvent(new Event('online'))
    await settle()
    expect(tried.length).toBe(before + 1)
    expect(r.workspace.syncState.value).toBe('synced')
    expect(r.workspace.syncStatus.value).toEqual([synced])
    await vi.advanceTimersByTimeAsync(30 * MINUTE)
    await settle()
    expect(tried.length).toBe(before + 1)
  })

  it('tried again once the network is back fails anew from the shortest pause; a refused credential waits for the person', async () => {
    const tried: number[] = []
    let code = 'remote_unreachable'
    const r = await connected(() => {
      tried.push(Date.now())
      throw code
    })
    const network = new EventTarget()
    r.workspace.watchNetwork(network)
    await r.workspace.runAutoSync()
    await vi.advanceTimersByTimeAsync(5 * SECOND + 10 * SECOND)
    await settle()
    expect(tried).toHaveLength(3)
    network.dispatchEvent(new Event('online'))
    await settle()
    expect(tried).toHaveLength(4)
    await vi.advanceTimersByTimeAsync(5 * SECOND)
    await settle()
    expect(tried).toHaveLength(5)

    // The remote refuses the access token: trying again cannot mend that, nor can the network.
    code = 'remote_auth'
    await vi.advanceTimersByTimeAsync(10 * SECOND)
    await settle()
    expect(tried).toHaveLength(6)
    expect(r.workspace.syncState.value).toBe('issue')
    network.dispatchEvent(new Event('online'))
    await vi.advanceTimersByTimeAsync(30 * MINUTE)
    await settle()
    expect(tried).toHaveLength(6)
    expect(names().filter((n) => n === 'sync_now')).toHaveLength(6)
  })
})
