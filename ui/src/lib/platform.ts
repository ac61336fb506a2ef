// What the interface asks of the window layer besides the application's commands: the folder
// chooser, the system's URL handler, the maximise toggle and the URL under which the page may
// load a repository file. Everything travels through the command bridge.
import { invoke } from './bridge'

export { invoke }

export function chooseFolder(): Promise<string | null> {
  return invoke<string | null>('framework:dialog.open', { directory: true, multiple: false })
}

// Not waited for and never reported: a link the handler refuses simply does nothing.
export function openExternal(url: string): void {
  invoke('framework:opener.open_url', { url }).catch(() => {})
}

export function toggleMaximize(): void {
  invoke('framework:window.toggle_maximize', {}).catch(() => {})
}

// The local-file scheme in the window; the test bridge serves the same files under /asset/.
export function localFileUrl(absolutePath: string): string {
  const encoded = encodeURIComponent(absolutePath)
  if (typeof location !== 'undefined' && /^https?:$/.test(location.protocol)) return `/asset/${encoded}`
  return `asset://localhost/${encoded}`
}
