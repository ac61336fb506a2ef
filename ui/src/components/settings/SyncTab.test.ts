import { describe, expect, it, vi } from 'vitest'
import { catalogue } from '../../i18n'
import { flushPromises, mount } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: vi.fn() }
})
import { nextTick } from 'vue'
import { invoke } from '../../lib/bridge'
import SyncTab from './SyncTab.vue'
import { makeStores, withStores } from '../shared/storesFixture'
import type { DraftSummary } from '../../lib/types/repository'
import type { RefusedDraft, RemoteStatus, SyncReport, TagConflict } from '../../lib/types/review'

type Handlers = Record<string, (args: Record<string, unknown>) => unknown>
function backend(handlers: Handlers) {
  const calls: [string, Record<string, unknown>][] = []
  vi.mocked(invoke).mockReset()
  vi.mocked(invoke).mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args])
    const h = handlers[name]
    if (!h) throw 'not_available'
    return h(args) as never
  })
  return calls
}
const status = (s: Partial<RemoteStatus>): RemoteStatus => ({ url: null, credential_set: false, username: null, ...s })
const report = (r: Partial<SyncReport>): SyncReport => ({
  pushed: [],
  rejected: [],
  main_fast_forwarded: false,
  main_diverged: false,
  cleaned: [],
  comments_merged: false,
  refused_drafts: [],
  tag_conflicts: [],
  main_refused: null,
  brought_forward: [],
  behind: [],
  refused_incoming: [],
  main_merged: false,
  main_collisions: [],
  push_refused: [],
  releases_taken_in: [],
  taken_over: [],
  ...r,
})

const REPO = '/work/acme-qms'
// The window's stores with the company open, the person working here able to manage or to author
// (or neither), and what the last sync left.
function storesFor(
  who: { canManage?: boolean; canAuthor?: boolean },
  held: { refused?: RefusedDraft[]; tagConflicts?: TagConflict[]; drafts?: DraftSummary[] } = {},
) {
  const role = who.canManage ? 'admin' : who.canAuthor ? 'author' : null
  const stores = makeStores({ repoPath: REPO, drafts: held.drafts, identity: role ? { name: 'Ada', role, public_key: 'ssh-ed25519 ada' } : null })
  stores.workspace.refusedDrafts.value = held.refused ?? []
  stores.workspace.tagConflicts.value = held.tagConflicts ?? []
  return stores
}
const sent = (calls: [string, Record<string, unknown>][], name: string) => calls.filter(([n]) => n === name)

async function tab(remote: RemoteStatus, handlers: Handlers = {}, canManage = true) {
  const calls = backend({ remote_status: () => remote, ...handlers })
  const w = mount(SyncTab, { global: withStores(storesFor({ canManage })) })
  await flushPromises()
  return { w, calls }
}

describe('sync tab', () => {
  it.each([
    [
      'connected',
      status({ url: 'https://git.example.com/qms.git', credential_set: true, username: 'ada' }),
      'Syncing with https://git.example.com/qms.git',
      { form: false, manage: true },
    ],
    [
      'address without a token',
      status({ url: 'https://git.example.com/qms.git' }),
      'https://git.example.com/qms.git — this computer holds no access token for it, so nothing is synced from here.',
      { form: true, manage: false },
    ],
    ['no remote', status({}), 'The company’s shared copy is not connected — the QMS lives on this computer only.', { form: true, manage: false }],
  ])('%s', async (_name, remote, line, admin) => {
    const { w } = await tab(remote)
    expect(w.find('.sync-state').text()).toBe(line)
    expect(w.find('.sync-folder-name').text()).toBe('acme-qms')
    expect({ form: w.find('.sync-form').exists(), manage: w.find('.sync-manage').exists() }).toEqual(admin)
    expect(w.find('.sync-now').attributes('disabled') !== undefined).toBe(!remote.credential_set)
    const reader = await tab(remote, {}, false)
    expect(reader.w.find('.sync-form').exists() || reader.w.find('.sync-manage').exists()).toBe(false)
  })

  it('says why the connection could not be read instead of "not connected", and drops the line once a reading answers', async () => {
    const calls = backend({
      remote_status: () => {
        throw 'git_failed'
      },
    })
    const w = mount(SyncTab, { global: withStores(storesFor({ canManage: true })) })
    await flushPromises()
    expect(w.get('.sync-read-error').text()).toBe('The company folder couldn’t be read.')
    expect(w.get('.sync-read-error').attributes('role')).toBe('alert')
    expect(w.find('.sync-state').exists()).toBe(false)
    backend({ remote_status: () => status({ url: 'https://git.example.com/qms.git', credential_set: true }) })
    await (w.vm as unknown as { readStatus(): Promise<void> }).readStatus()
    await flushPromises()
    expect(w.find('.sync-read-error').exists()).toBe(false)
    expect(w.get('.sync-state').text()).toBe('Syncing with https://git.example.com/qms.git')
    expect(calls.map(([n]) => n)).toEqual(['remote_status'])
  })

  it.each([
    [report({}), ['Synced.', 'Everything was already up to date.']],
    [report({ pushed: ['refs/heads/main', 'refs/heads/wip/PRO-002'] }), ['Synced.', 'Sent 2 updates to the company’s shared copy.']],
    [
      report({ pushed: ['refs/heads/main'], main_fast_forwarded: true, releases_taken_in: ['release/POL-001/2.0'] }),
      ['Synced.', 'Sent 1 update to the company’s shared copy.', 'Took in the latest released documents.'],
    ],
    [report({ main_fast_forwarded: true, releases_taken_in: ['release/POL-001/2.0'] }), ['Synced.', 'Took in the latest released documents.']],
    // The released line moved by a trust-list or settings change only: no released documents came.
    [report({ main_fast_forwarded: true }), ['Synced.', 'Took in the company’s latest changes (no new release among them).']],
    [report({ rejected: ['refs/heads/wip/X'] }), ['Synced.', 'The company’s shared copy refused 1 update from this computer.']],
    // A refused draft is named on its own line (below), not counted here.
    [
      report({
        rejected: ['wip/PRO-002'],
        refused_drafts: [{ doc_id: 'PRO-002', title: null, remote_title: null, kind: 'number_taken', changed_by: null }],
      }),
      ['Synced.'],
    ],
    [
      report({ main_refused: { path: 'x/../../escape.md', commit: '0123456789abcdef', author: 'Bea', reason: 'unsafe_path', detail: null } }),
      [
        'Synced.',
        'The released documents on the company’s shared copy were not taken in: Bea’s change 0123456 contains the file name “x/../../escape.md”, which cannot be stored safely on this computer. Your documents stay as they were. An administrator must mend the company’s shared copy.',
      ],
    ],
    // What the intake refused: the main by its reason, every other reference on a line of its own.
    [
      report({
        main_refused: { path: '', commit: '0123456789abcdef', author: 'Eve', reason: 'too_large', detail: 'too_large in 9f' },
        refused_incoming: [
          { ref: 'main', commit: '0123456789abcdef', object: '9f', check: 'too_large', size: 31457280 },
          { ref: 'wip/POL-300', commit: 'abcdef0123456789', object: '8e', check: 'duplicate_entries' },
        ],
      }),
      [
        'Synced.',
        'The released documents on the company’s shared copy were not taken in: Eve’s change 0123456 holds a file of 30 MB, more than the 25 MB a document or attachment may have. Your documents stay as they were. An administrator must mend the company’s shared copy.',
        'POL-300 was not taken in from the company’s shared copy: its change abcdef0 holds data that fails the integrity checks (duplicate_entries). Everything else was synced; an administrator must mend the company’s shared copy.',
      ],
    ],
    [
      report({ refused_incoming: [{ ref: 'wip/POL-301', commit: 'abcdef0123456789', object: '8e', check: 'too_large', size: 26214401 }] }),
      [
        'Synced.',
        'POL-301 was not taken in from the company’s shared copy: its change abcdef0 holds a file of 26 MB, more than the 25 MB a document or attachment may have. Everything else was synced.',
      ],
    ],
    [
      report({
        main_refused: { path: '', commit: 'fedcba9876543210', author: 'Mallory', reason: 'other_root', detail: 'root commit fedcba9876543210' },
      }),
      [
        'Synced.',
        'The released documents on the company’s shared copy were not taken in: Mallory’s change fedcba9 brings in a separate history that this company’s trust list never started. Your documents stay as they were. An administrator can put the released line on the company’s shared copy back to this computer’s.',
      ],
    ],
    [
      report({ main_refused: { path: '', commit: '1111111222222', author: 'Eve', reason: 'dated_ahead', detail: 'dated 2100-01-01' } }),
      [
        'Synced.',
        'The released documents on the company’s shared copy were not taken in: Eve’s change 1111111 is dated 2100-01-01, ahead of this computer’s clock. Your documents stay as they were. An administrator can put the released line on the company’s shared copy back to this computer’s.',
      ],
    ],
    [
      report({ main_diverged: true }),
      ['Synced.', 'The released line on the company’s shared copy has moved apart from this computer’s; ask an admin to reconcile it.'],
    ],
    // A colleague's approval or edits came into one's own drafts; released drafts were tidied away.
    [report({ brought_forward: ['wip/PRO-001'] }), ['Synced.', 'Took in newer work on your draft PRO-001 from the company’s shared copy.']],
    [
      report({ brought_forward: ['wip/PRO-001', 'wip/POL-003'], cleaned: ['wip/PRO-002'] }),
      [
        'Synced.',
        'Took in newer work on your drafts PRO-001, POL-003 from the company’s shared copy.',
        'Removed 1 draft whose document has since been released.',
      ],
    ],
    [report({ cleaned: ['wip/A', 'wip/B'] }), ['Synced.', 'Removed 2 drafts whose documents have since been released.']],
    [
      report({ behind: ['wip/PRO-001'] }),
      [
        'Synced.',
        'The company’s shared copy holds newer work on your draft PRO-001; it was not taken in because this computer holds changes to it that are not yet saved in the draft.',
      ],
    ],
    // The server's own rule is named with its text, not counted as an unnamed refusal.
    [
      report({
        pushed: ['wip/FINE'],
        rejected: ['main', 'wip/PRO-002', 'refs/tags/release/POL-001/1.0'],
        push_refused: [
          { ref: 'main', message: 'pre-receive hook declined' },
          { ref: 'wip/PRO-002', message: 'protected branch' },
          { ref: 'refs/tags/release/POL-001/1.0', message: 'tags are protected' },
        ],
      }),
      [
        'Synced.',
        'Sent 1 update to the company’s shared copy.',
        'The server holding the company’s shared copy refused the released line (“pre-receive hook declined”), PRO-002 (“protected branch”), POL-001 v1.0 (“tags are protected”). Nothing of it was changed there; ask whoever administers that server about this rule.',
      ],
    ],
    // Nothing went out and nothing came in, yet the remote's tags differ: not "up to date".
    [report({ tag_conflicts: [{ tag: 'release/X/1.0', local_target: 'a', remote_target: 'b' }] }), ['Synced.']],
  ])('Sync now reports %j', async (answer, lines) => {
    const { w, calls } = await tab(status({ url: 'https://h/q.git', credential_set: true }), { sync_now: () => answer })
    await w.find('.sync-now').trigger('click')
    await flushPromises()
    expect(w.findAll('.sync-report li').map((l) => l.text())).toEqual(lines)
    expect(sent(calls, 'sync_now')).toHaveLength(1)
  })

  it('names the released line in the window’s language when the server refuses it', async () => {
    catalogue.global.locale.value = 'de'
    try {
      const answer = report({ rejected: ['main'], push_refused: [{ ref: 'refs/heads/main', message: 'protected' }] })
      const { w } = await tab(status({ url: 'https://h/q.git', credential_set: true }), { sync_now: () => answer })
      await w.find('.sync-now').trigger('click')
      await flushPromises()
      expect(w.findAll('.sync-report li').map((l) => l.text())[1]).toBe(
        'Der Server der gemeinsamen Ablage hat die freigegebene Linie (“protected”) abgelehnt. Dort wurde davon nichts geändert; fragen Sie die Person, die diesen Server verwaltet, nach dieser Regel.',
      )
    } finally {
      catalogue.global.locale.value = 'en'
    }
  })

  it('refuses an incomplete form without a call, then connects with the token as typed', async () => {
    let remote = status({})
    const { w, calls } = await tab(remote, {
      remote_status: () => remote,
      connect_remote: () => {
        remote = status({ url: 'https://h/q.git', credential_set: true, username: 'ada' })
        return null
      },
    })
    await w.find('.sync-url-input').setValue('  https://h/q.git ')
    await w.find('.sync-user-input').setValue(' ada ')
    await w.find('.sync-form').trigger('submit')
    expect(w.find('.settings-error').text()).toBe('Enter the address of the company’s shared copy, the username and the access token.')
    expect(calls.map(([n]) => n)).toEqual(['remote_status'])
    expect((w.find('.sync-token-input').element as HTMLInputElement).type).toBe('password')
    await w.find('.sync-token-input').setValue(' tok ')
    await w.find('.sync-form').trigger('submit')
    await flushPromises()
    expect(calls[1]).toEqual(['connect_remote', { repoPath: REPO, url: 'https://h/q.git', username: 'ada', token: ' tok ' }])
    expect(w.emitted('changed')).toHaveLength(1)
    expect(w.find('.settings-error').exists()).toBe(false)
    expect(w.find('.sync-state').text()).toBe('Syncing with https://h/q.git')
  })

  it('keeps what was typed before the stored connection arrived, and fills only the fields left as they were', async () => {
    let answer: (s: RemoteStatus) => void = () => {}
    backend({ remote_status: () => new Promise<RemoteStatus>((resolve) => (answer = resolve)) })
    const w = mount(SyncTab, { global: withStores(storesFor({ canManage: true })) })
    await flushPromises()
    await w.find('.sync-url-input').setValue('https://h/q.git')
    answer(status({ url: 'https://old/q.git', username: 'bea' }))
    await flushPromises()
    const field = (sel: string) => (w.find(sel).element as HTMLInputElement).value
    expect([field('.sync-url-input'), field('.sync-user-input')]).toEqual(['https://h/q.git', 'bea'])
  })

  it('asks for a token when the new address is on another host, and keeps the stored one on the same host', async () => {
    const { w, calls } = await tab(status({ url: 'https://git.example.com/qms.git', credential_set: true, username: 'ada' }), {
      connect_remote: () => null,
    })
    await w.find('.sync-update').trigger('click')
    await w.find('.sync-url-input').setValue('https://other.example/qms.git')
    await w.find('.sync-form').trigger('submit')
    expect(w.find('.settings-error').text()).toContain('This address is on another host.')
    expect(calls.map(([n]) => n)).toEqual(['remote_status'])
    await w.find('.sync-url-input').setValue('https://GIT.example.com/moved.git')
    await w.find('.sync-form').trigger('submit')
    await flushPromises()
    expect(calls[1]).toEqual(['connect_remote', { repoPath: REPO, url: 'https://GIT.example.com/moved.git', username: 'ada', token: '' }])
  })

  it('disconnects after one confirmation and shows a refusal on the error line', async () => {
    const { w, calls } = await tab(status({ url: 'https://h/q.git', credential_set: true, username: 'ada' }), {
      disconnect_remote: () => {
        throw 'cannot_manage'
      },
    })
    await w.find('.sync-disconnect').trigger('click')
    expect(calls.map(([n]) => n)).toEqual(['remote_status'])
    await w.find('.sync-disconnect-yes').trigger('click')
    await flushPromises()
    expect(calls.map(([n]) => n)).toEqual(['remote_status', 'disconnect_remote'])
    expect(w.find('.settings-error').text()).toBe('Only an admin can change roles.')
  })

  it('names the lock file another program holds, with its age, when Sync now meets it', async () => {
    const { w } = await tab(status({ url: 'https://h/q.git', credential_set: true }), {
      sync_now: () => {
        throw 'foreign_lock:/work/acme-qms/.git/refs/remotes/origin/main.lock, 4 min'
      },
    })
    await w.find('.sync-now').trigger('click')
    await flushPromises()
    expect(w.find('.settings-error').text()).toBe(
      'Another program holds a lock file in the company folder or on the company’s shared copy, so nothing was changed. If no such program is still running, delete the file named here, then try again. (/work/acme-qms/.git/refs/remotes/origin/main.lock, 4 min)',
    )
  })

  it('names each refused draft with both titles and offers authors a new number', async () => {
    const refused = [
      { doc_id: 'PRO-002', title: 'Calibration', remote_title: 'Receiving inspection', kind: 'number_taken' as const, changed_by: null },
      { doc_id: 'PRO-007', title: null, remote_title: null, kind: 'number_taken' as const, changed_by: null },
    ]
    backend({ remote_status: () => status({ url: '/r.git', credential_set: true }) })
    const stores = storesFor({ canAuthor: true }, { refused })
    const renumber = vi.spyOn(stores.workspace, 'renumberDraft').mockResolvedValue()
    const w = mount(SyncTab, { global: withStores(stores) })
    await flushPromises()
    expect(w.findAll('.sync-refused-text').map((p) => p.text())).toEqual([
      'Your draft PRO-002 (Calibration) was not sent: a colleague’s draft with the same number (Receiving inspection) is already on the company’s shared copy. Their draft stays as it is.',
      'Your draft PRO-007 (untitled) was not sent: a colleague’s draft with the same number (untitled) is already on the company’s shared copy. Their draft stays as it is.',
    ])
    expect(w.find('.sync-refused-warning').text()).toContain('Approvals given under the old number no longer count')
    await w.findAll('.sync-renumber')[1].trigger('click')
    expect(renumber.mock.calls).toEqual([['PRO-007']])

    stores.accounts.identity.value = null
    await nextTick()
    expect(w.findAll('.sync-refused-text')).toHaveLength(2)
    expect(w.find('.sync-renumber').exists()).toBe(false)
  })

  it('counts colleagues’ drafts the sync brought, changed or saw go, once the window has read the repository anew', async () => {
    const remote = (doc_id: string, title: string, author = 'Bernd') => ({ doc_id, title, branch: `origin/wip/${doc_id}`, remote: true, author })
    const own = { doc_id: 'PRO-001', title: 'Mine', branch: 'wip/PRO-001', remote: false }
    const adopted = { doc_id: 'PRO-006', title: 'Taken over', branch: 'wip/PRO-006', remote: false }
    const before = [
      own,
      remote('PRO-002', 'Old title'),
      remote('PRO-003', 'Unchanged'),
      remote('PRO-004', 'Released by Bernd'),
      remote('PRO-006', 'Taken over'),
    ]
    const after = [own, remote('PRO-002', 'New title'), remote('PRO-003', 'Unchanged'), remote('PRO-005', 'New draft'), adopted]
    for (const [drafts, lines] of [
      [after, ['Synced.', 'Took in colleagues’ work on 3 drafts.']],
      [before, ['Synced.', 'Everything was already up to date.']],
    ] as const) {
      // The window reads the repository anew after the sync: the drafts are then these.
      const calls = backend({
        remote_status: () => status({ url: 'https://h/q.git', credential_set: true }),
        sync_now: () => report({}),
        open_repository: () => ({ documents: [], drafts: [...drafts], current_branch: 'main' }),
      })
      const w = mount(SyncTab, { global: withStores(storesFor({}, { drafts: before })) })
      await flushPromises()
      await w.find('.sync-now').trigger('click')
      await flushPromises()
      expect(sent(calls, 'sync_now')).toHaveLength(1)
      expect(sent(calls, 'open_repository')).toHaveLength(1)
      expect(w.findAll('.sync-report li').map((l) => l.text())).toEqual(lines)
    }
  })

  it('says a draft changed on two computers is that, names who changed it, and offers either version after asking', async () => {
    const refused = [
      { doc_id: 'PRO-001', title: 'Calibration', remote_title: 'Calibration', kind: 'diverged' as const, changed_by: 'Bernd Brandt' },
      { doc_id: 'PRO-002', title: 'Audit plan', remote_title: null, kind: 'released' as const, changed_by: null },
      { doc_id: 'PRO-003', title: 'Gauges', remote_title: 'Inspection', kind: 'number_taken' as const, changed_by: 'Bernd Brandt' },
    ]
    backend({ remote_status: () => status({ url: '/r.git', credential_set: true }) })
    const stores = storesFor({ canAuthor: true }, { refused })
    const keepMine = vi.spyOn(stores.workspace, 'keepMine').mockResolvedValue()
    const keepTheirs = vi.spyOn(stores.workspace, 'keepTheirs').mockResolvedValue()
    const w = mount(SyncTab, { global: withStores(stores) })
    await flushPromises()
    expect(w.findAll('.sync-refused-text').map((p) => p.text())).toEqual([
      'Your draft PRO-001 (Calibration) was not sent: the same draft was changed on this computer and on another one, where Bernd Brandt changed it last. Choose which version to keep.',
      'Your draft PRO-002 (Audit plan) was not sent: the document was released meanwhile. The work in this draft that the release does not contain is kept on this computer only.',
      'Your draft PRO-003 (Gauges) was not sent: a colleague’s draft with the same number (Inspection) is already on the company’s shared copy. Their draft stays as it is.',
    ])
    // A new number only where two different drafts share one; nothing to do for a released one.
    const [diverged, released, taken] = w.findAll('.sync-refused')
    expect([diverged, released, taken].map((d) => d.find('.sync-renumber').exists())).toEqual([false, false, true])
    expect(released.findAll('button')).toHaveLength(0)

    await diverged.find('.keep-mine').trigger('click')
    expect(diverged.find('.keep-confirm').text()).toBe(
      'Keep your version of PRO-001? It is sent to the company’s shared copy; Bernd Brandt’s version stays readable in the draft’s history.',
    )
    expect(diverged.find('.keep-yes').text()).toBe('Set Bernd Brandt’s version aside')
    expect(keepMine).not.toHaveBeenCalled()
    await diverged.find('.keep-yes').trigger('click')
    expect(keepMine.mock.calls).toEqual([['PRO-001']])

    await diverged.find('.keep-theirs').trigger('click')
    expect(diverged.find('.keep-confirm').text()).toBe(
      'Keep Bernd Brandt’s version of PRO-001? It replaces your text on this computer; your version stays readable in the draft’s history.',
    )
    await diverged.find('.keep-cancel').trigger('click')
    expect(keepTheirs).not.toHaveBeenCalled()
    await diverged.find('.keep-theirs').trigger('click')
    await diverged.find('.keep-yes').trigger('click')
    expect(keepTheirs.mock.calls).toEqual([['PRO-001']])
  })

  it('says a draft was deleted on the remote by someone else and sends it again only when asked', async () => {
    const refused = [{ doc_id: 'PRO-004', title: 'Supplier audit', remote_title: null, kind: 'deleted_on_remote' as const, changed_by: null }]
    backend({ remote_status: () => status({ url: '/r.git', credential_set: true }) })
    const stores = storesFor({ canAuthor: true }, { refused })
    const again = vi.spyOn(stores.workspace, 'sendDraftAgain').mockResolvedValue()
    const w = mount(SyncTab, { global: withStores(stores) })
    await flushPromises()
    expect(w.find('.sync-refused-text').text()).toBe(
      'Your draft PRO-004 (Supplier audit) was deleted from the company’s shared copy on another computer. It stays on this computer and is not sent again unless you choose to; to drop it, open it and discard it here.',
    )
    expect(again).not.toHaveBeenCalled()
    await w.find('.sync-send-again').trigger('click')
    expect(again.mock.calls).toEqual([['PRO-004']])
  })

  it('offers administrators to put a refused remote main back, and names who must allow an update the remote forbids', async () => {
    const refused = report({ main_refused: { path: '', commit: 'fedcba9876543210', author: 'Mallory', reason: 'other_root', detail: null } })
    const connected = status({ url: 'https://h/q.git', credential_set: true })
    const reader = await tab(connected, { sync_now: () => refused }, false)
    await reader.w.find('.sync-now').trigger('click')
    await flushPromises()
    expect(reader.w.find('.sync-restore-main').exists()).toBe(false)

    let forbids = true
    const { w, calls } = await tab(connected, {
      sync_now: () => refused,
      restore_company_main: () => {
        if (forbids) throw 'remote_forbids_replace'
        return { commit: 'abcdef0123456789', replaced: 'fedcba9876543210' }
      },
    })
    await w.find('.sync-now').trigger('click')
    await flushPromises()
    await w.find('.sync-restore-main').trigger('click')
    await flushPromises()
    expect(w.find('.settings-error').text()).toContain('The administrator of the server that holds it must allow this one update')
    expect(w.find('.sync-restore-main').exists()).toBe(true)

    forbids = false
    await w.find('.sync-restore-main').trigger('click')
    await flushPromises()
    expect(sent(calls, 'restore_company_main')).toEqual([
      ['restore_company_main', { repoPath: REPO }],
      ['restore_company_main', { repoPath: REPO }],
    ])
    expect(w.find('.sync-restored').text()).toBe('The released line on the company’s shared copy is this computer’s again (abcdef0).')
    expect(w.find('.sync-restore-main').exists()).toBe(false)
    expect(w.find('.settings-error').exists()).toBe(false)
  })

  it('tells administrators which release tags the remote holds otherwise, from the last sync and from Sync now', async () => {
    const kept = { tag: 'release/POL-001/1.0', local_target: 'a1b2c3d4e5f6', remote_target: '0f9e8d7c6b5a' }
    const line =
      'The company’s shared copy holds another release tag release/POL-001/1.0 (0f9e8d7) than this computer (a1b2c3d). This computer keeps its signed release and did not take in the shared copy’s tag; find out who sent it.'
    const connected = status({ url: 'https://h/q.git', credential_set: true })
    for (const canManage of [true, false]) {
      backend({ remote_status: () => connected, sync_now: () => report({ tag_conflicts: [] }) })
      const w = mount(SyncTab, { global: withStores(storesFor({ canManage }, { tagConflicts: [kept] })) })
      await flushPromises()
      expect(w.findAll('.sync-tag-conflict').map((p) => p.text())).toEqual(canManage ? [line] : [])
      await w.find('.sync-now').trigger('click')
      await flushPromises()
      expect(w.findAll('.sync-tag-conflict')).toHaveLength(0)
    }
    const { w } = await tab(status({ url: 'https://h/q.git', credential_set: true }), {
      sync_now: () => report({ tag_conflicts: [kept] }),
    })
    await w.find('.sync-now').trigger('click')
    await flushPromises()
    expect(w.findAll('.sync-tag-conflict').map((p) => p.text())).toEqual([line])
  })

  it('names the documents changed on both sides to administrators, keeps the remote’s line on request and says which drafts came back', async () => {
    const connected = status({ url: 'https://h/q.git', credential_set: true })
    const collided = report({ main_diverged: true, main_collisions: ['POL-001', 'SOP-002'] })
    for (const canManage of [true, false]) {
      backend({ remote_status: () => connected, sync_now: () => collided })
      const w = mount(SyncTab, { global: withStores(storesFor({ canManage })) })
      await flushPromises()
      await w.find('.sync-now').trigger('click')
      await flushPromises()
      expect(w.find('.sync-collisions').exists()).toBe(canManage)
    }
    const { w, calls } = await tab(connected, {
      sync_now: () => collided,
      keep_company_main: () => ['wip/POL-001', 'wip/SOP-002'],
    })
    await w.find('.sync-now').trigger('click')
    await flushPromises()
    expect(w.find('.sync-collisions').text()).toContain(
      'These documents were changed on this computer and on the company’s shared copy, so the released lines were not merged: POL-001, SOP-002.',
    )
    await w.find('.sync-keep-main').trigger('click')
    await flushPromises()
    const keep = sent(calls, 'keep_company_main')
    expect(keep).toHaveLength(1)
    expect(keep[0][1].repoPath).toBe(REPO)
    expect(keep[0][1].created).toMatch(/^\d{4}-\d{2}-\d{2}$/)
    expect(w.find('.sync-collisions').exists()).toBe(false)
    expect(w.find('.sync-kept').text()).toBe('This computer’s texts are back as drafts: POL-001, SOP-002.')
  })

  it('says when the remote’s released line was merged with this computer’s', async () => {
    const { w } = await tab(status({ url: 'https://h/q.git', credential_set: true }), {
      sync_now: () => report({ main_merged: true, pushed: ['main'] }),
    })
    await w.find('.sync-now').trigger('click')
    await flushPromises()
    const lines = w.findAll('.sync-report li').map((l) => l.text())
    expect(lines).toContain('Merged the released documents on the company’s shared copy with this computer’s releases.')
    expect(lines).not.toContain('Everything was already up to date.')
  })
})
