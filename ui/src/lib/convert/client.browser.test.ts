import { describe, expect, it } from 'vitest'
import { loadConverter } from './client'

// A page of HTML large enough to keep a converter busy for a while.
function largeHtml(): ArrayBuffer {
  const row = '<tr><td>Step</td><td>Check the <b>incoming</b> goods against the order and the delivery note.</td></tr>'
  const html = `<html><body><h1>Inspection</h1><table>${row.repeat(40_000)}</table></body></html>`
  return new TextEncoder().encode(html).buffer as ArrayBuffer
}

describe('the converter off the page', () => {
  it('leaves the page free to run its timers while a large file converts', async () => {
    const convert = await loadConverter()
    const ticks: number[] = []
    const timer = setInterval(() => ticks.push(performance.now()), 20)
    const started = performance.now()
    const result = await convert('big.html', 'Inspection', 'hint', largeHtml())
    const took = performance.now() - started
    clearInterval(timer)
    expect(result.body).toContain('# Inspection')
    const gaps = ticks.slice(1).map((t, i) => t - ticks[i])
    // On the page, parsing and writing such a file is one long task and the timer is silent for
    // most of it; in a worker it keeps firing.
    expect(ticks.length, `${ticks.length} ticks in ${Math.round(took)} ms`).toBeGreaterThan(5)
    expect(Math.max(...gaps)).toBeLessThan(took / 2)
  }, 120_000)

  it('answers a conversion failure as the error the page expects', async () => {
    const convert = await loadConverter()
    await expect(convert('x.docx', 'X', 'hint', new TextEncoder().encode('no zip').buffer as ArrayBuffer)).rejects.toThrow()
  })
})
