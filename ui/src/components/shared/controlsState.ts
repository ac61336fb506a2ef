// What the controls panes outside reading take from the stores alike. The window shows such a pane
// only with a document in view; the last one stays while the pane goes.
import { computed } from 'vue'
import { useStores } from '../../lib/stores'
import type { Document } from '../../lib/types/repository'

export function useDocInView() {
  const { document: session } = useStores()
  return computed<Document>((shown) => session.doc.value ?? (shown as Document))
}

// Beside the editor or a record editor: the draft, the role, and how its saving stands.
export function useWritingControls() {
  const { document: session, accounts, editing } = useStores()
  return {
    doc: useDocInView(),
    myRole: accounts.myRole,
    dirty: session.dirty,
    saving: editing.saving,
    savedFlash: editing.savedFlash,
    guidance: session.editorGuidance,
  }
}
