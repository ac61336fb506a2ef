// Which dialog is open, with what it was opened for. One at a time: every dialog covers the window,
// so opening one is only ever asked for while none is shown. The unsaved-changes question is not
// among them: it is the editing guard's, asked over whatever is open (see editing.ts).
import { computed, ref, shallowRef, type WritableComputedRef } from 'vue'
import type { Document, VersionEntry } from '../types/repository'

export type NewDocPreset = { title?: string; type?: string; template?: string | null }
export type CapaSource = { docId: string; title: string | null }
export type VersionView = { doc: Document; entry: VersionEntry; label: string }
export type ExclusionTarget = { clause: string; title: string }

export type Dialog =
  | { name: 'newDoc'; preset: NewDocPreset | null }
  | { name: 'newVersion' }
  | { name: 'import' }
  | { name: 'identitySetup' }
  | { name: 'settings' }
  | { name: 'join' }
  | { name: 'scheduleAudit' }
  | { name: 'newCapa'; source: CapaSource | null }
  | { name: 'retire' }
  | { name: 'versionView'; view: VersionView }
  | { name: 'exclusion'; target: ExclusionTarget }

export type DialogName = Dialog['name']
type Plain = Exclude<DialogName, 'newDoc' | 'newCapa' | 'versionView' | 'exclusion'>

export function createDialogs() {
  const open = shallowRef<Dialog | null>(null)
  // The settings tab the dialog opens on; it outlives the dialog.
  const settingsTab = ref('company')

  function show(dialog: Dialog) {
    open.value = dialog
  }

  // Closes the named dialog only: a dialog that is not shown has nothing to close.
  function close(name: DialogName) {
    if (open.value?.name === name) open.value = null
  }

  const payload = <N extends DialogName, T>(name: N, pick: (d: Extract<Dialog, { name: N }>) => T) =>
    computed<T | null>(() => (open.value?.name === name ? pick(open.value as Extract<Dialog, { name: N }>) : null))

  // A flag per plain dialog, as the window's template reads and sets them.
  const flag = (name: Plain): WritableComputedRef<boolean> =>
    computed({
      get: () => open.value?.name === name,
      set: (on: boolean) => (on ? show({ name } as Dialog) : close(name)),
    })

  function openSettings(tab: string) {
    settingsTab.value = tab
    show({ name: 'settings' })
  }

  return {
    open,
    show,
    close,
    settingsTab,
    openSettings,
    newDocOpen: computed(() => open.value?.name === 'newDoc'),
    newDocPreset: payload('newDoc', (d) => d.preset),
    newCapaOpen: computed(() => open.value?.name === 'newCapa'),
    capaSource: payload('newCapa', (d) => d.source),
    versionView: payload('versionView', (d) => d.view),
    exclusionTarget: payload('exclusion', (d) => d.target),
    newVersionOpen: flag('newVersion'),
    importOpen: flag('import'),
    identitySetupOpen: flag('identitySetup'),
    settingsOpen: flag('settings'),
    joinOpen: flag('join'),
    scheduleAuditOpen: flag('scheduleAudit'),
    retireOpen: flag('retire'),
  }
}

export type Dialogs = ReturnType<typeof createDialogs>
