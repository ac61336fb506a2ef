import { afterEach, describe, expect, it, vi } from 'vitest'

const onThePage = vi.fn()
vi.mock('./convert', () => ({ convertFile: onThePage }))

// A worker that ends before answering, as one does that runs out of memory on its file; the
// first one may die before it ever said anything.
class DyingWorker {
  static made = 0
  onmessage: ((e: MessageEvent) => void) | null = null
  onerror: ((e: Partial<ErrorEvent>) => void) | null = null
  constructor() {
    DyingWorker.made++
  }
  postMessage() {
    setTimeout(() => this.onerror?.({ message: 'out of memory', preventDefault() {} }), 0)
  }
  terminate() {}
}

afterEach(() => vi.unstubAllGlobals())

describe('the converter client', () => {
  it('fails the file of a worker that ended, on its first file and later, and never converts it on the page', async () => {
    vi.stubGlobal('Worker', DyingWorker)
    const { loadConverter } = await import('./client')
    const convert = await loadConverter()
    const bytes = new ArrayBuffer(4)
    await expect(convert('a.md', 'A', 'h', bytes)).rejects.toThrow('convert_failed')
    await expect(convert('b.md', 'B', 'h', bytes)).rejects.toThrow('convert_failed')
    expect(onThePage).not.toHaveBeenCalled()
    // The second file went to a fresh worker, not to the one that ended.
    expect(DyingWorker.made).toBe(2)
  })

  it('fails every file where the page may not start a worker, and never converts it on the page', async () => {
    vi.stubGlobal(
      'Worker',
      class {
        constructor() {
          throw new DOMException('refused by the page policy', 'SecurityError')
        }
      },
    )
    vi.resetModules()
    const { loadConverter } = await import('./client')
    const convert = await loadConverter()
    await expect(convert('a.docx', 'A', 'h', new ArrayBuffer(4))).rejects.toThrow('convert_failed')
    expect(onThePage).not.toHaveBeenCalled()
  })
})
