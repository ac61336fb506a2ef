// The update banner's state: one check when the banner first shows, the offered release held
// for the install, and the restart into the installed version. The restart waits for unsaved
// edits to be settled: it goes through the guard the banner is given, so "Keep editing" (or a
// save that fails) means no restart now, and the next start runs the new version.
import { reactive } from 'vue'
import { invokeFramework } from '../bridge'

export type UpdatePhase = 'idle' | 'available' | 'downloading' | 'failed'
export type Guard = (action: () => unknown) => unknown

interface OfferedUpdate {
  handle: number
  version: string
}

function isOffer(value: unknown): value is OfferedUpdate {
  const v = value as Partial<OfferedUpdate> | null
  return !!v && typeof v === 'object' && typeof v.handle === 'number' && typeof v.version === 'string'
}

export function updaterState() {
  const state = reactive({ phase: 'idle' as UpdatePhase, version: '' })
  let held: OfferedUpdate | null = null
  let checked = false

  async function start(): Promise<void> {
    if (checked) return
    checked = true
    try {
      const answer = await invokeFramework<unknown>('updater.check', {})
      if (!isOffer(answer)) return
      held = answer
      state.version = answer.version
      state.phase = 'available'
    } catch {
      // Offline, no release, or an unreadable manifest: nothing to show, and no second try.
    }
  }

  async function install(guard: Guard = (action) => action()): Promise<void> {
    if (!held || state.phase !== 'available') return
    state.phase = 'downloading'
    try {
      await invokeFramework('updater.download_and_install', { handle: held.handle })
    } catch {
      state.phase = 'failed'
      return
    }
    // The new version is in place; from here it runs at the latest on the next start.
    state.phase = 'idle'
    await guard(async () => {
      try {
        await invokeFramework('process.restart', {})
      } catch {
        state.phase = 'failed'
      }
    })
  }

  function dismiss(): void {
    if (state.phase === 'available') state.phase = 'idle'
  }

  return { state, start, install, dismiss }
}

export type UpdaterState = ReturnType<typeof updaterState>
