// What a record pane reads and reports. The window shows one pane per record file, so the path is
// the pane's for its whole life; the head is the one in view (the last one while the pane goes).
// The body, facts and open count reach the records store only while the pane is shown: a body
// read for a pane already gone belongs to no record in view.
import { computed, onBeforeUnmount } from 'vue'
import { useStores } from '../../lib/stores'
import type { DocumentMeta, RecordFacts } from '../../lib/types/repository'

export function useRecordPane() {
  const { document: session, accounts, status, records } = useStores()
  let shown = true
  onBeforeUnmount(() => (shown = false))
  const whileShown =
    <A extends unknown[]>(tell: (...args: A) => void) =>
    (...args: A) => {
      if (shown) tell(...args)
    }
  return {
    docPath: session.docPath.value ?? '',
    meta: computed<DocumentMeta>((last) => session.doc.value?.meta ?? last ?? {}),
    signers: accounts.signers,
    reviewStatus: status.mrStatus,
    ready: whileShown((body: string) => records.recordReady(body)),
    change: whileShown((body: string) => records.recordChange(body)),
    facts: whileShown((facts: RecordFacts) => records.recordFacts(facts)),
    fallback: whileShown(() => records.openPlainEditor()),
    open: whileShown((stages: number) => records.stagesOpen(stages)),
  }
}
