// Which link addresses a document may carry: relative references and the schemes http, https
// and mailto. The back end renders and exports documents by the same rule; both are held to one
// shared table of cases, so an import never stores a link the reader would then refuse.

const SPACE =
  /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g

function trimSpace(text: string): string {
  return text.replace(SPACE, '')
}

export function isSafeUrl(url: string): boolean {
  const u = trimSpace(url)
  const colon = u.indexOf(':')
  if (colon < 0) return true
  // A "#", "/" or "?" before the first colon makes it a path, query or fragment, not a scheme.
  if (/[#/?]/.test(u.slice(0, colon))) return true
  const scheme = trimSpace(u.slice(0, colon)).replace(/[A-Z]/g, (c) => c.toLowerCase())
  return scheme === 'http' || scheme === 'https' || scheme === 'mailto'
}
