import { describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'

vi.mock('../bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../bridge')>()
  const invoke = vi.fn()
  return { ...real, invoke, invokeFramework: (name: string, args = {}) => invoke(`framework:${name}`, args) }
})
import { backend, view } from './testHarness'
import { createStores } from './index'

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
    for (const init of [
      { ctrlKey: true, key: 'k' },
      { metaKey: true, key: 'K', shiftKey: true },
      { ctrlKey: true, key: 'j' },
    ]) {
      const e = new KeyboardEvent('keydown', { ...init, cancelable: true })
      r.homes.focusSearch(e)
    }
    expect(vi.mocked(input.focus)).toHaveBeenCalledTimes(2)
  })
})
