import type { Plugin } from 'vite'
// The compiled catalogues are plain data, yet as object literals in the entry chunk the page has
// to parse them as code and compile the whole tree into bytecode before its first screen. Held as
// one JSON text each, they cost one string literal to parse and one JSON.parse to build.
const compiledCatalogue = /^const resource = ([\s\S]*)\nexport default resource\s*$/

// Most texts are static; the compiled form of each, {t:0,b:{t:2,i:[{t:3}],s}}, is written as its
// bare string and rebuilt by `unpack` when the catalogue is loaded.
type Tree = { [key: string]: unknown }
const isObject = (v: unknown): v is Tree => typeof v === 'object' && v !== null && !Array.isArray(v)
const hasKeys = (v: Tree, keys: string[]) => Object.keys(v).sort().join() === keys.join()

function isStaticText(v: Tree): boolean {
  const b = v.b
  if (v.t !== 0 || !isObject(b) || !hasKeys(v, ['b', 't']) || !hasKeys(b, ['i', 's', 't'])) return false
  const items = b.i
  return (
    b.t === 2 &&
    typeof b.s === 'string' &&
    Array.isArray(items) &&
    items.length === 1 &&
    isObject(items[0]) &&
    hasKeys(items[0], ['t']) &&
    items[0].t === 3
  )
}

function pack(group: Tree, at: string): Tree {
  const out: Tree = {}
  for (const [key, value] of Object.entries(group)) {
    if (key === '__proto__' || !isObject(value)) throw new Error(`unexpected entry at ${at}${key}`)
    if (typeof value.t === 'number') out[key] = isStaticText(value) ? (value.b as Tree).s : value
    else out[key] = pack(value, `${at}${key}.`)
  }
  return out
}

const unpack =
  'function u(n){for(const k of Object.keys(n)){const v=n[k];' +
  'if(typeof v==="string")n[k]={t:0,b:{t:2,i:[{t:3}],s:v}};else if(typeof v.t!=="number")u(v)}return n}'

export function catalogueAsJson(code: string, id: string): string {
  const m = compiledCatalogue.exec(code)
  let packed: Tree
  try {
    if (!m) throw new Error('another module shape')
    const tree: unknown = JSON.parse(m[1])
    if (!isObject(tree)) throw new Error('not an object')
    packed = pack(tree, '')
  } catch (e) {
    // eslint-disable-next-line preserve-caught-error -- the message already carries the cause's text
    throw new Error(`${id}: the compiled catalogue is not plain data (${(e as Error).message})`)
  }
  return `export default (${unpack})(JSON.parse(${JSON.stringify(JSON.stringify(packed))}))\n`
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
