import { beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { invoke } from '../bridge'
import { createStores } from './index'
import { catalogue } from '../../i18n'

type Handler = (args: Record<string, unknown>) => unknown
const mocked = vi.mocked(invoke)
let calls: [string, Record<string, unknown>][] = []

function backend(handlers: Record<string, Handler | unknown>) {
  calls = []
  mocked.mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args])
    const h = Object.prototype.hasOwnProperty.call(handlers, name) ? handlers[name] : undefined
    if (h === undefined) throw 'not_available'
    return (typeof h === 'function' ? (h as Handler)(args) : h) as never
  })
}
const reject = (code: unknown) => () => {
  throw code
}
const names = () => calls.map(([n]) => n)

const view = {
  documents: [
    { doc_id: 'POL-001', title: 'Quality policy', status: 'released', path: '/repo/POL-001.md', supersedes: null },
    { doc_id: 'POL-002', title: 'Policy v2', status: 'released', path: '/repo/POL-002.md', supersedes: 'POL-001 v1.0' },
  ],
  drafts: [{ doc_id: 'PRO-004', title: 'Draft', branch: 'wip/PRO-004', remote: false }],
  current_branch: 'main',
}
const document = (status: string | null, id: string | null = 'POL-001') => ({
  meta: { doc_id: id, title: 'Quality policy', status },
  body_html: '<p>x</p>',
  repo: { branch: 'main', short_commit: 'abc1234' },
  file_name: 'POL-001.md',
})

beforeEach(() => {
  catalogue.global.locale.value = 'en'
})

describe('search box', () => {
  it('a text clears the knowledge page and shows the handbook; an empty focus keeps it', async () => {
    backend({ open_repository: view })
    const r = createStores()
    await r.workspace.openRepository('/repo')
    r.homes.knowledgeNode.value = 'n-7.5'
    r.homes.searchActivity()
    expect(r.homes.knowledgeNode.value).toBe('n-7.5')
    r.homes.searchText.value = 'audit'
    r.homes.homeView.value = 'readiness'
    r.homes.searchActivity()
    await nextTick()
    expect(r.homes.knowledgeNode.value).toBeNull()
    expect(r.homes.homeView.value).toBe('handbook')
  })

  it('Control-K and Command-K focus the box, with or without Shift', () => {
    const r = createStores()
    const input = { focus: vi.fn() } as unknown as HTMLInputElement
    r.homes.searchEl.value = input
    for (const init of [{ ctrlKey: true, key: 'k' }, { metaKey: true, key: 'K', shiftKey: true }, { ctrlKey: true, key: 'j' }]) {
      const e = new KeyboardEvent('keydown', { ...init, cancelable: true })
      r.homes.focusSearch(e)
    }
    expect(vi.mocked(input.focus)).toHaveBeenCalledTimes(2)
  })
})
