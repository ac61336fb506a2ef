// The uncompressed size a ZIP package declares in its central directory. A DOCX is inflated in
// memory, so a small crafted file could otherwise claim gigabytes and end the web view's process.

const EOCD = 0x06054b50
const ZIP64_LOCATOR = 0x07064b50
const ZIP64_EOCD = 0x06064b50
const CENTRAL_ENTRY = 0x02014b50

function fail(): never {
  throw new Error('not a readable ZIP package')
}

function u64(view: DataView, at: number): number {
  return view.getUint32(at, true) + view.getUint32(at + 4, true) * 2 ** 32
}

function findEndRecord(view: DataView): number {
  const last = view.byteLength - 22
  const first = Math.max(0, last - 0xffff)
  for (let at = last; at >= first; at--) if (view.getUint32(at, true) === EOCD) return at
  fail()
}

// Sums the declared sizes; stops as soon as the sum passes `limit`, which is all a caller needs.
export function declaredUncompressedSize(bytes: Uint8Array, limit = Number.MAX_SAFE_INTEGER): number {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  if (view.byteLength < 22) fail()
  const end = findEndRecord(view)
  let count = view.getUint16(end + 10, true)
  let offset = view.getUint32(end + 16, true)
  let size = view.getUint32(end + 12, true)
  if (count === 0xffff || offset === 0xffffffff || size === 0xffffffff) {
    const locator = end - 20
    if (locator < 0 || view.getUint32(locator, true) !== ZIP64_LOCATOR) fail()
    const record = u64(view, locator + 8)
    if (record + 56 > view.byteLength || view.getUint32(record, true) !== ZIP64_EOCD) fail()
    count = u64(view, record + 32)
    size = u64(view, record + 40)
    offset = u64(view, record + 48)
  }
  if (offset + size > view.byteLength) fail()
  let total = 0
  let at = offset
  for (let i = 0; i < count; i++) {
    if (at + 46 > view.byteLength || view.getUint32(at, true) !== CENTRAL_ENTRY) fail()
    let entry = view.getUint32(at + 24, true)
    const nameLength = view.getUint16(at + 28, true)
    const extraLength = view.getUint16(at + 30, true)
    const commentLength = view.getUint16(at + 32, true)
    const extraStart = at + 46 + nameLength
    if (extraStart + extraLength + commentLength > view.byteLength) fail()
    if (entry === 0xffffffff) {
      // The real size is the first value of the ZIP64 extra field.
      let found = false
      for (let x = extraStart; x + 4 <= extraStart + extraLength;) {
        const id = view.getUint16(x, true)
        const length = view.getUint16(x + 2, true)
        if (id === 0x0001 && length >= 8 && x + 12 <= view.byteLength) {
          entry = u64(view, x + 4)
          found = true
          break
        }
        x += 4 + length
      }
      if (!found) fail()
    }
    total += entry
    if (total > limit) return total
    at = extraStart + extraLength + commentLength
  }
  return total
}
