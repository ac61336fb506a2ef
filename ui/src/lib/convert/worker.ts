// The converter's own thread: a large or hostile file keeps this busy, never the page.
import { convertFile } from './convert'

interface Request {
  id: number
  fileName: string
  title: string
  hint: string
  bytes: ArrayBuffer
}

const scope = self as unknown as { postMessage(message: unknown): void; onmessage: ((e: MessageEvent<Request>) => void) | null }

scope.onmessage = async ({ data }) => {
  try {
    const result = await convertFile(data.fileName, data.title, data.hint, data.bytes)
    scope.postMessage({ id: data.id, result })
  } catch (error) {
    scope.postMessage({ id: data.id, error: error instanceof Error ? error.message : String(error) })
  }
}
