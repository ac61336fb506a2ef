// Conversions run in a worker, so the window keeps answering (typing, scrolling, Escape) however
// long a file takes. Only where the page has no workers at all do they run on the page; a worker
// that cannot be started, or fails on its first file or later, fails what it held and is never
// replaced by the page: the file that ended it would end the window next. Which of the two
// converted is left on the page's timeline as a mark (CONVERTED_IN_WORKER, CONVERTED_ON_PAGE), so
// that a check of the real window can tell.
import type { ConversionResult } from './kind'

export type ConvertFile = (fileName: string, title: string, hint: string, bytes: ArrayBuffer) => Promise<ConversionResult>

interface Pending {
  resolve: (result: ConversionResult) => void
  reject: (error: Error) => void
}

export const CONVERTED_IN_WORKER = 'pexa-converted-in-worker'
export const CONVERTED_ON_PAGE = 'pexa-converted-on-page'

function mark(name: string) {
  if (typeof performance !== 'undefined' && typeof performance.mark === 'function') performance.mark(name)
}

function onThePage(): Promise<ConvertFile> {
  return import('./convert').then((m) => {
    const convert = m.convertFile as ConvertFile
    return (fileName, title, hint, bytes) => {
      mark(CONVERTED_ON_PAGE)
      return convert(fileName, title, hint, bytes)
    }
  })
}

// Where the page may not start a worker (its policy refuses the script, say), every file fails.
const refused: ConvertFile = () => Promise.reject(new Error('convert_failed'))

export function loadConverter(): Promise<ConvertFile> {
  if (typeof Worker === 'undefined') return onThePage()
  let worker: Worker
  try {
    worker = new Worker(new URL('./worker.ts', import.meta.url), { type: 'module' })
  } catch {
    return Promise.resolve(refused)
  }
  const pending = new Map<number, Pending>()
  let next = 0
  let broken = false
  worker.onmessage = ({ data }: MessageEvent<{ id: number; result?: ConversionResult; error?: string }>) => {
    const request = pending.get(data.id)
    if (!request) return
    pending.delete(data.id)
    mark(CONVERTED_IN_WORKER)
    if (data.error !== undefined) request.reject(new Error(data.error))
    else request.resolve(data.result as ConversionResult)
  }
  // A worker that ended (out of memory, a script that would not load) cannot say which of its
  // files did it, so each it held fails, and later files get a fresh worker.
  worker.onerror = (event) => {
    event.preventDefault?.()
    broken = true
    worker.terminate()
    const waiting = [...pending.values()]
    pending.clear()
    for (const w of waiting) w.reject(new Error('convert_failed'))
  }
  const convert: ConvertFile = (fileName, title, hint, bytes) => {
    if (broken) return loadConverter().then((c) => c(fileName, title, hint, bytes))
    return new Promise<ConversionResult>((resolve, reject) => {
      const id = next++
      pending.set(id, { resolve, reject })
      worker.postMessage({ id, fileName, title, hint, bytes })
    })
  }
  return Promise.resolve(convert)
}
