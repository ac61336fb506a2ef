// The stores' tests against a scripted back end: each command answers from a table, every call is
// recorded, and the interface speaks English. The test file mocks '../bridge' itself (a mock only
// applies from the file that declares it) before importing this.
import { beforeEach, vi } from 'vitest'
import { invoke } from '../bridge'
import { catalogue } from '../../i18n'
import type { CommandName, Commands } from '../generated/commands'

// What a scripted command answers: its answer's own keys, any of them left out where a test does
// not need them; a key the back end does not send fails the type check.
export type Scripted<T> = T extends readonly (infer I)[]
  ? Scripted<I>[]
  : T extends ArrayBuffer
    ? T
    : T extends object
      ? { [K in keyof T]?: Scripted<T[K]> }
      : T
type Answer<N extends CommandName> = Scripted<Commands[N]['answer']>
export type Handler<N extends CommandName> = (args: Commands[N]['args']) => Answer<N> | Promise<Answer<N>>
// The framework's own commands (dialogs, updates) answer whatever the test gives.
export type Handlers = { [N in CommandName]?: Answer<N> | Handler<N> } & { [N in `framework:${string}`]?: unknown }

export const mocked = vi.mocked(invoke)
export const calls: [string, Record<string, unknown>][] = []

export function backend(handlers: Handlers) {
  calls.length = 0
  mocked.mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args])
    const h: unknown = Object.prototype.hasOwnProperty.call(handlers, name) ? handlers[name as CommandName] : undefined
    if (h === undefined) throw 'not_available'
    return (typeof h === 'function' ? (h as (a: Record<string, unknown>) => unknown)(args) : h) as never
  })
}
export const reject = (code: unknown) => () => {
  throw code
}
export const names = () => calls.map(([n]) => n)

export const view: Scripted<Commands['open_repository']['answer']> = {
  documents: [
    { doc_id: 'POL-001', title: 'Quality policy', status: 'released', path: '/repo/POL-001.md', supersedes: null },
    { doc_id: 'POL-002', title: 'Policy v2', status: 'released', path: '/repo/POL-002.md', supersedes: 'POL-001 v1.0' },
  ],
  drafts: [{ doc_id: 'PRO-004', title: 'Draft', branch: 'wip/PRO-004', remote: false }],
  current_branch: 'main',
}
export const document = (status: string | null, id: string | null = 'POL-001') => ({
  meta: { doc_id: id, title: 'Quality policy', status },
  body_html: '<p>x</p>',
  repo: { branch: 'main', short_commit: 'abc1234', changed_by: null, changed_at: null },
  file_name: 'POL-001.md',
})

beforeEach(() => {
  catalogue.global.locale.value = 'en'
})
