import type { Plugin } from 'vite'
// The compiled catalogues are plain data, yet as object literals in the entry chunk the page has
// to parse them as code and compile the whole tree into bytecode before its first screen. Held as
// one JSON text each, they cost one string literal to parse and one JSON.parse to build.
const compiledCatalogue = /^const resource = ([\s\S]*)\nexport default resource\s*$/
export function catalogueAsJson(code: string, id: string): string {
  const m = compiledCatalogue.exec(code)
  let tree: unknown
  try {
    if (!m) throw new Error('another module shape')
    tree = JSON.parse(m[1])
  } catch (e) {
    throw new Error(`${id}: the compiled catalogue is not plain data (${(e as Error).message})`)
  }
  return `export default JSON.parse(${JSON.stringify(JSON.stringify(tree))})\n`
}

export function cataloguesAsJson(): Plugin {
  const locales = /\/src\/locales\/[a-z]+\.json$/
  return {
    name: 'catalogues-as-json',
    apply: 'build',
    enforce: 'post',
    transform(code, id) {
      if (!locales.test(id)) return null
      return { code: catalogueAsJson(code, id), map: null }
    },
  }
}

