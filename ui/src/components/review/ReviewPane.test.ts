import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: vi.fn() }
})
import { invoke } from '../../lib/bridge'
import ReviewPane from './ReviewPane.vue'
import { makeStores, withStores } from '../shared/storesFixture'
import type { ReadinessReport } from '../../lib/types/status'
import type { ReviewDiff } from '../../lib/types/review'

const diff = (d: Partial<ReviewDiff>): ReviewDiff => ({ body: [], clauses_added: [], clauses_removed: [], guidance: 0, retires: null, ...d })
const requirements = [{ clause: '7.5', title: 'Documented information' }]

async function show(answer: ReviewDiff | (() => never)) {
  vi.mocked(invoke).mockReset()
  vi.mocked(invoke).mockImplementation(async () => (typeof answer === 'function' ? answer() : answer) as never)
  // The draft PRO-001 of the company in /r under review, what it counts told to the review store.
  const stores = makeStores({ repoPath: '/r' })
  stores.document.docPath.value = '/r/PRO-001.md'
  stores.status.readiness.value = { requirements } as unknown as ReadinessReport
  const loaded = vi.spyOn(stores.review, 'reviewLoaded').mockReturnValue()
  const w = mount(ReviewPane, { global: withStores(stores) })
  await flushPromises()
  const lines = w
    .findAll('.diff-line')
    .map((l) => [
      l.classes().find((c) => c.startsWith('diff-') && c !== 'diff-line' && c !== 'diff-clause'),
      l.find('.diff-mark').text(),
      l.find('.diff-text').text(),
    ])
  const sections = w.findAll('.review-section').map((s) => s.text())
  return { w, lines, sections, loaded, stores }
}

describe('review pane', () => {
  it('asks for the difference once and shows only the no-change line when nothing changed', async () => {
    const { w, lines, sections, loaded } = await show(diff({ guidance: 2 }))
    expect(vi.mocked(invoke).mock.calls).toEqual([['diff_document', { repoPath: '/r', docPath: '/r/PRO-001.md' }]])
    expect(w.find('.review-nochange').text()).toBe('No changes from the released version.')
    expect(w.find('.review-guidance').text()).toMatch(/^2 guidance notes \(✎\) or placeholders/)
    expect(lines).toEqual([])
    expect(sections).toEqual([])
    expect(w.find('.review-retire').exists()).toBe(false)
    expect(loaded.mock.calls[0][0]).toMatchObject({ guidance: 2, retires: null })
  })

  it.each([
    [
      'a head-only change lists the clause without a content heading',
      diff({ clauses_added: ['7.5'] }),
      ['Clauses addressed'],
      [['diff-add', '+', '7.5 — Documented information']],
    ],
    [
      'a clause without a title is shown by its number, removals with U+2212',
      diff({ clauses_removed: ['4.4'] }),
      ['Clauses addressed'],
      [['diff-del', '\u2212', '4.4']],
    ],
    [
      'body lines without clause changes stand without a heading',
      diff({
        body: [
          { kind: 'context', text: 'Scope' },
          { kind: 'del', text: 'old' },
          { kind: 'add', text: 'new' },
        ],
      }),
      [],
      [
        ['diff-context', '', 'Scope'],
        ['diff-del', '\u2212', 'old'],
        ['diff-add', '+', 'new'],
      ],
    ],
    [
      'clauses and body get both headings',
      diff({ clauses_added: ['7.5'], body: [{ kind: 'add', text: 'x' }] }),
      ['Clauses addressed', 'Content'],
      [
        ['diff-add', '+', '7.5 — Documented information'],
        ['diff-add', '+', 'x'],
      ],
    ],
  ])('%s', async (_name, answer, wantSections, wantLines) => {
    const { w, lines, sections } = await show(answer)
    expect(sections).toEqual(wantSections)
    expect(lines).toEqual(wantLines)
    expect(w.find('.review-nochange').exists()).toBe(false)
  })

  it('shows a retirement with its reason, and a failed difference as a failure, not as no change', async () => {
    const retiring = await show(diff({ retires: 'Process discontinued' }))
    expect(retiring.w.find('.review-retire-lead').text()).toBe('This release takes the document out of force')
    expect(retiring.w.find('.review-retire-reason').text()).toBe('Process discontinued')
    const failed = await show(() => {
      throw 'git_failed'
    })
    expect(failed.loaded.mock.calls[0][0]).toEqual(diff({}))
    expect(failed.w.find('.review-nochange').exists()).toBe(false)
    expect(failed.stores.messages.errorCode.value).toEqual({ code: 'git_failed', detail: null })
  })

  it('shows markup in a diff line as text', async () => {
    const { w } = await show(diff({ body: [{ kind: 'add', text: '<img src=x onerror=alert(1)>' }] }))
    expect(w.find('img').exists()).toBe(false)
    expect(w.find('.diff-text').text()).toBe('<img src=x onerror=alert(1)>')
  })

  it('shows a table whose padding moved as one changed row, its new words inserted and its old ones deleted', async () => {
    const body = [
      ...['| Item | Limit |', '|---|---|', '| Gauge | 0.1 mm |', '| Scale | 1 g |'].map((text) => ({ kind: 'del', text })),
      ...['| Item  | Limit   |', '|-------|---------|', '| Gauge | 0.05 mm |', '| Scale | 1 g     |'].map((text) => ({ kind: 'add', text })),
    ]
    const { w } = await show(diff({ body }))
    expect(w.findAll('.diff-change')).toHaveLength(1)
    expect(w.findAll('.diff-add, .diff-del')).toHaveLength(0)
    const changed = w.find('.diff-change')
    expect(changed.find('.diff-mark').text()).toBe('\u00b1')
    expect(changed.findAll('.rv-cell').map((c) => c.text())).toEqual(['Gauge', '0.10.05 mm'])
    expect([changed.find('del').text(), changed.find('ins').text()]).toEqual(['0.1', '0.05'])
    expect(w.find('.rv-header').text()).toBe('ItemLimit')
    expect(w.text()).not.toContain('|')
  })
})
