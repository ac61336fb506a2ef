// The forms of a settings tab that hold typed text outside the company state (the sync
// connection, an invitation): each tells the settings dialog whether it holds unsent text and
// how to send it, so that closing the dialog asks about them as it does about the company's edits.
import { inject, onBeforeUnmount, provide, type InjectionKey } from 'vue'

export interface UnsavedForm {
  dirty: () => boolean
  // Sends what the form holds; false when it was refused and the form still shows the text.
  save: () => Promise<boolean>
}

const KEY: InjectionKey<Set<UnsavedForm>> = Symbol('unsavedForms')

// Called by the settings dialog: the forms of whichever tab is shown.
export function provideUnsavedForms(): Set<UnsavedForm> {
  const forms = new Set<UnsavedForm>()
  provide(KEY, forms)
  return forms
}

// Called by a form's component; outside the settings dialog it has nobody to tell.
export function useUnsavedForm(form: UnsavedForm) {
  const forms = inject(KEY, null)
  if (!forms) return
  forms.add(form)
  onBeforeUnmount(() => forms.delete(form))
}
