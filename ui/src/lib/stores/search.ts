// The handbook's search: one call 200 ms after the last change of a non-blank query; an answer
// counts only while its query is still the one typed, so a slow older answer cannot overwrite a
// newer one. A failed search is told as such, not as a search that found nothing.
import { onBeforeUnmount, ref, shallowRef, watch, type Ref } from 'vue'
import { call } from '../commands'
import { currentLocale } from '../../i18n'
import type { SearchHit } from '../types/status'

export const SEARCH_DELAY_MS = 200

export function useSearch(query: () => string, repoPath: () => string | null) {
  const hits = shallowRef<SearchHit[]>([])
  const final: Ref<boolean> = ref(false)
  // Why the last search failed; null once one answers or the query is blank.
  const failure = shallowRef<{ reason: unknown } | null>(null)
  let timer: ReturnType<typeof setTimeout> | null = null

  function cancel() {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  async function run(asked: string) {
    const path = repoPath()
    let answer: SearchHit[]
    let failed: { reason: unknown } | null = null
    try {
      answer = path ? ((await call('search_documents', { repoPath: path, query: asked, locale: currentLocale() })) ?? []) : []
    } catch (reason) {
      answer = []
      failed = { reason }
    }
    if (query() !== asked) return
    hits.value = answer
    failure.value = failed
    final.value = true
  }

  function changed(q: string) {
    cancel()
    final.value = false
    if (q.trim() === '') {
      hits.value = []
      failure.value = null
      return
    }
    timer = setTimeout(() => {
      timer = null
      void run(q)
    }, SEARCH_DELAY_MS)
  }

  watch(query, changed, { immediate: true })
  onBeforeUnmount(cancel)
  return { hits, final, failure }
}
