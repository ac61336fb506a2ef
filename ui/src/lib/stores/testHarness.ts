// The stores' tests against a scripted back end: each command answers from a table, every call is
// recorded, and the interface speaks English. The test file mocks '../bridge' itself (a mock only
// applies from the file that declares it) before importing this.
import { beforeEach, vi } from 'vitest'
import { invoke } from '../bridge'
import { catalogue } from '../../i18n'

export type Handler = (args: Record<string, unknown>) => unknown
export const mocked = vi.mocked(invoke)
export const calls: [string, Record<string, unknown>][] = []

export function backend(handlers: Record<string, Handler | unknown>) {
  calls.length = 0
  mocked.mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args])
    const h = Object.prototype.hasOwnProperty.call(handlers, name) ? handlers[name] : undefined
    if (h === undefined) throw 'not_available'
    return (typeof h === 'function' ? (h as Handler)(args) : h) as never
  })
}
export const reject = (code: unknown) => () => {
  throw code
}
export const names = () => calls.map(([n]) => n)

export const view = {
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
  repo: { branch: 'main', short_commit: 'abc1234' },
  file_name: 'POL-001.md',
})

beforeEach(() => {
  catalogue.global.locale.value = 'en'
})
