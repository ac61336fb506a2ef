import { describe, expect, it } from 'vitest'
import { catalogueAsJson } from '../vite.catalogues'

// What the message plugin makes of a catalogue: static texts and texts with placeholders, nested.
const tree = {
  app: { name: { t: 0, b: { t: 2, i: [{ t: 3 }], s: 'pexa' } } },
  reader: {
    from: { t: 0, b: { t: 2, i: [{ t: 3, v: 'aus ' }, { t: 4, k: 'ref' }] } },
    quote: { t: 0, b: { t: 2, i: [{ t: 3 }], s: 'Änderungen „verwerfen" — `jetzt` ${x} \\ \u2028' } },
  },
}
const compiled = `const resource = ${JSON.stringify(tree, null, 2)}\nexport default resource\n`

function evaluate(module: string): unknown {
  expect(module.startsWith('export default JSON.parse(')).toBe(true)
  return new Function(`return ${module.replace(/^export default /, '')}`)()
}

describe('catalogues held as JSON text', () => {
  it('gives back the same tree', () => {
    expect(evaluate(catalogueAsJson(compiled, 'de.json'))).toEqual(tree)
  })

  it.each([
    ['another module shape', 'export default { a: 1 }'],
    ['code, not data', 'const resource = { a: () => 1 }\nexport default resource'],
  ])('refuses %s, naming the file', (_, code) => {
    expect(() => catalogueAsJson(code, 'fr.json')).toThrow(/^fr\.json: /)
  })
})
