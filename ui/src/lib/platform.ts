// What the interface asks of the window layer besides the application's commands: the folder
// chooser, the system's URL handler, the maximise toggle and the URL under which the page may
// load a repository file. Everything travels through the command bridge.
import { invoke, invokeFramework, localFileUrl } from './bridge'

export { invoke, localFileUrl }

export function chooseFolder(): Promise<string | null> {
  return invokeFramework<string | null>('dialog.open', { directory: true, multiple: false })
}

// Not waited for and never reported: a link the handler refuses simply does nothing.
export function openExternal(url: string): void {
  invokeFramework('opener.open_url', { url }).catch(() => {})
}

export function toggleMaximize(): void {
  invokeFramework('window.toggle_maximize', {}).catch(() => {})
}
