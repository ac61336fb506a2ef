import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  return { ...real, invoke: vi.fn() }
})
import { invoke } from '../bridge'
import { useSearch, SEARCH_DELAY_MS } from './search'

const mocked = vi.mocked(invoke)

function harness() {
  const query = ref('')
  let state!: ReturnType<typeof useSearch>
  mount(
    defineComponent({
      setup() {
        state = useSearch(
          () => query.value,
          () => '/repo',
        )
        return () => h('div')
      },
    }),
  )
  return { query, state: () => state }
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve()
  await nextTick()
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  mocked.mockReset()
})

describe('the handbook search', () => {
  it('sends one search 200 ms after the last keystroke, with the query as typed', async () => {
    mocked.mockResolvedValue([{ doc_id: 'POL-001', draft: false }])
    const { query, state } = harness()
    for (const q of ['q', 'qu', 'qua ']) {
      query.value = q
      await nextTick()
      vi.advanceTimersByTime(120)
    }
    expect(mocked).not.toHaveBeenCalled()
    vi.advanceTimersByTime(SEARCH_DELAY_MS - 120)
    await flush()
    expect(mocked.mock.calls).toEqual([['search_documents', { repoPath: '/repo', query: 'qua ', locale: 'en' }]])
    expect(state().final.value).toBe(true)
    expect(state().hits.value).toHaveLength(1)
  })

  it('ignores the answer to an older query, and keeps the old results until the new answer', async () => {
    let answerOld!: (v: unknown) => void
    mocked.mockImplementationOnce(() => new Promise((done) => (answerOld = done)))
    mocked.mockResolvedValueOnce([{ doc_id: 'NEW', draft: false }])
    const { query, state } = harness()
    query.value = 'old'
    await nextTick()
    vi.advanceTimersByTime(SEARCH_DELAY_MS)
    query.value = 'new'
    await nextTick()
    expect(state().final.value).toBe(false)
    vi.advanceTimersByTime(SEARCH_DELAY_MS)
    await flush()
    answerOld([{ doc_id: 'OLD', draft: false }])
    await flush()
    expect(state().hits.value.map((h) => h.doc_id)).toEqual(['NEW'])
  })

  it('a blank query empties the results; a failed search is an empty final result that keeps why', async () => {
    mocked.mockRejectedValue('git_failed')
    const { query, state } = harness()
    query.value = 'x'
    await nextTick()
    vi.advanceTimersByTime(SEARCH_DELAY_MS)
    await flush()
    expect([state().hits.value, state().final.value]).toEqual([[], true])
    expect(state().failure.value).toEqual({ reason: 'git_failed' })
    query.value = '  '
    await nextTick()
    vi.advanceTimersByTime(SEARCH_DELAY_MS)
    expect(mocked).toHaveBeenCalledTimes(1)
    expect(state().hits.value).toEqual([])
    expect(state().failure.value).toBeNull()
  })
})
