import { describe, expect, it } from 'vitest'
import { catalogueAsJson } from '../vite.catalogues'

// What the message plugin makes of a catalogue: static texts and texts with placeholders, nested.
const tree = {
  app: { name: { t: 0, b: { t: 2, i: [{ t: 3 }], s: 'pexa' } } },
  reader: {
    from: {
      t: 0,
      b: {
        t: 2,
        i: [
          { t: 3, v: 'aus ' },
          { t: 4, k: 'ref' },
        ],
      },
    },
    quote: { t: 0, b: { t: 2, i: [{ t: 3 }], s: 'Änderungen „verwerfen" — `jetzt` ${x} \\ \u2028' } },
    t: { b: { t: 0, b: { t: 2, i: [{ t: 3 }], s: 'a group named like the form' } } },
    extra: { t: 0, b: { t: 2, i: [{ t: 3 }], s: 'kept whole', l: 1 } },
    plural: {
      t: 0,
      b: {
        t: 1,
        c: [
          { t: 2, i: [{ t: 3 }], s: 'one' },
          { t: 2, i: [{ t: 3 }], s: 'many' },
        ],
      },
    },
  },
}
const compiled = `const resource = ${JSON.stringify(tree, null, 2)}\nexport default resource\n`

function evaluate(module: string): unknown {
  expect(module.startsWith('export default ')).toBe(true)
  return new Function(`return ${module.replace(/^export default /, '')}`)()
}

describe('catalogues held as JSON text', () => {
  it('gives back the same tree, static texts written as bare strings', () => {
    const module = catalogueAsJson(compiled, 'de.json')
    expect(evaluate(module)).toEqual(tree)
    expect(module).not.toContain('\\"s\\":\\"pexa\\"')
    expect(module).toContain('\\"kept whole\\"')
  })

  it.each([
    ['another module shape', 'export default { a: 1 }'],
    ['code, not data', 'const resource = { a: () => 1 }\nexport default resource'],
    ['a text not compiled', 'const resource = { a: "plain" }\nexport default resource'],
    ['a key that names the prototype', 'const resource = { "__proto__": { "t": 0 } }\nexport default resource'],
  ])('refuses %s, naming the file', (_, code) => {
    expect(() => catalogueAsJson(code, 'fr.json')).toThrow(/^fr\.json: /)
  })
})
