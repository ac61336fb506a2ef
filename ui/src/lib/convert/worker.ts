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

// Every failure is answered as a message, so nothing waits on the handler's promise.
scope.onmessage = ({ data }) => void answer(data)

async function answer(data: Request) {
  try {
    const result = await convertFile(data.fileName, data.title, data.hint, data.bytes)
    scope.postMessage({ id: data.id, result })
  } catch (error) {
    scope.postMessage({ id: data.id, error: error instanceof Error ? error.message : String(error) })
  }
}
