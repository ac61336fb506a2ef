// What the interface asks of the window layer besides the application's commands: the folder
// chooser, the system's URL handler, the maximise toggle and the URL under which the page may
// load a repository file. Everything travels through the command bridge.
import { invokeFramework, localFileUrl } from './bridge'

export { localFileUrl }

export function chooseFolder(): Promise<string | null> {
  return invokeFramework<string | null>('dialog.open', { directory: true, multiple: false })
}

// Not waited for and never reported: a link the handler refuses simply does nothing.
export function openExternal(url: string): void {
  invokeFramework('opener.open_url', { url }).catch(() => {})
}

// A window manager that refuses leaves the window as it is, which the person sees.
export function toggleMaximize(): void {
  invokeFramework('window.toggle_maximize', {}).catch(() => {})
}

// Lets the window close after its close request ("close-requested") has been answered. A window
// that does not close is still there to be closed again: nothing more can be said.
export function closeWindow(): Promise<void> {
  return invokeFramework<void>('window.close', {}).catch(() => {})
}

// Events of the window layer (files dragged onto the window). One collecting call runs while
// any listener is registered; the window layer answers it with the events that arrived.
type EventHandler = (payload: unknown) => void
const eventHandlers = new Map<number, { event: string; handler: EventHandler }>()
let collecting = false

async function collectEvents(): Promise<void> {
  if (collecting) return
  collecting = true
  try {
    while (eventHandlers.size > 0) {
      let batch: unknown
      try {
        batch = await invokeFramework<unknown>('events.fetch', {})
      } catch {
        return
      }
      if (!Array.isArray(batch)) continue
      for (const item of batch as { event?: unknown; payload?: unknown }[]) {
        for (const { event, handler } of [...eventHandlers.values()]) {
          if (item && item.event === event) handler(item.payload)
        }
      }
    }
  } finally {
    collecting = false
  }
}

// Answers the function that removes the listener; rejects when it cannot be registered.
export async function listen(event: string, handler: EventHandler): Promise<() => void> {
  const id = await invokeFramework<number>('events.listen', { event })
  eventHandlers.set(id, { event, handler })
  void collectEvents()
  return () => {
    if (!eventHandlers.delete(id)) return
    // Its handler is already gone, so an event the window still sends is dropped here.
    invokeFramework('events.unlisten', { eventId: id }).catch(() => {})
  }
}
