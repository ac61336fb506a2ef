// Conversions run in a worker, so the window keeps answering (typing, scrolling, Escape) however
// long a file takes. Where no worker can start, they run on the page as before.
import type { ConversionResult } from './kind'

export type ConvertFile = (fileName: string, title: string, hint: string, bytes: ArrayBuffer) => Promise<ConversionResult>

interface Pending {
  resolve: (result: ConversionResult) => void
  reject: (error: Error) => void
  args: Parameters<ConvertFile>
}

function onThePage(): Promise<ConvertFile> {
  return import('./convert').then((m) => m.convertFile as ConvertFile)
}

export function loadConverter(): Promise<ConvertFile> {
  if (typeof Worker === 'undefined') return onThePage()
  let worker: Worker
  try {
    worker = new Worker(new URL('./worker.ts', import.meta.url), { type: 'module' })
  } catch {
    return onThePage()
  }
  const pending = new Map<number, Pending>()
  let next = 0
  let started = false
  let broken = false
  worker.onmessage = ({ data }: MessageEvent<{ id: number; result?: ConversionResult; error?: string }>) => {
    started = true
    const request = pending.get(data.id)
    if (!request) return
    pending.delete(data.id)
    if (data.error !== undefined) request.reject(new Error(data.error))
    else request.resolve(data.result as ConversionResult)
  }
  // A worker that never came up (a policy, a missing file) leaves its requests to the page; one
  // that broke mid-way (out of memory) fails the file it was on.
  worker.onerror = () => {
    const waiting = [...pending.values()]
    pending.clear()
    if (!started) {
      broken = true
      worker.terminate()
      for (const w of waiting)
        onThePage()
          .then((convert) => convert(...w.args))
          .then(w.resolve, w.reject)
      return
    }
    for (const w of waiting) w.reject(new Error('convert_failed'))
  }
  const convert: ConvertFile = (fileName, title, hint, bytes) => {
    if (broken) return onThePage().then((c) => c(fileName, title, hint, bytes))
    return new Promise<ConversionResult>((resolve, reject) => {
      const id = next++
      // The page keeps its own copy: a worker that fails to start hands the request back.
      pending.set(id, { resolve, reject, args: [fileName, title, hint, bytes] })
      worker.postMessage({ id, fileName, title, hint, bytes })
    })
  }
  return Promise.resolve(convert)
}
