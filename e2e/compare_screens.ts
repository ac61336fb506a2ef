// Compares two folders of screenshots (e2e/capture_screens.ts) pixel by pixel: one line per image
// (identical, differs with the number of differing pixels, a size change, or missing on one side),
// then the counts. Exit 1 on any difference, or with [tolerance] only when an image differs in more
// pixels than that: two captures of one tree can differ in a few anti-aliased edge pixels.
//   cd e2e && ./node_modules/.bin/vite-node compare_screens.ts -- <before> <after> [tolerance]
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { inflateSync } from 'node:zlib'

interface Image {
  width: number
  height: number
  rgba: Uint8Array
}

// 8-bit greyscale, grey with alpha, RGB and RGBA, not interlaced: what Chromium writes.
export function decodePng(file: Buffer): Image {
  if (file.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG')
  let width = 0
  let height = 0
  let colorType = 0
  const idat: Buffer[] = []
  for (let at = 8; at < file.length;) {
    const length = file.readUInt32BE(at)
    const type = file.toString('ascii', at + 4, at + 8)
    const data = file.subarray(at + 8, at + 8 + length)
    if (type === 'IHDR') {
      width = data.readUInt32BE(0)
      height = data.readUInt32BE(4)
      colorType = data[9]
      if (data[8] !== 8 || data[12] !== 0) throw new Error('only 8-bit, non-interlaced PNG')
    } else if (type === 'IDAT') idat.push(data)
    else if (type === 'IEND') break
    at += 12 + length
  }
  const channels = { 0: 1, 4: 2, 2: 3, 6: 4 }[colorType]
  if (!channels) throw new Error(`PNG colour type ${colorType}`)
  const raw = inflateSync(Buffer.concat(idat))
  const stride = width * channels
  const pixels = new Uint8Array(stride * height)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1))
    const row = y * stride
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? pixels[row + x - channels] : 0
      const b = y > 0 ? pixels[row - stride + x] : 0
      const c = x >= channels && y > 0 ? pixels[row - stride + x - channels] : 0
      let v = line[x]
      if (filter === 1) v += a
      else if (filter === 2) v += b
      else if (filter === 3) v += (a + b) >> 1
      else if (filter === 4) {
        const p = a + b - c
        const pa = Math.abs(p - a)
        const pb = Math.abs(p - b)
        const pc = Math.abs(p - c)
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c
      }
      pixels[row + x] = v & 0xff
    }
  }
  const rgba = new Uint8Array(width * height * 4)
  for (let i = 0; i < width * height; i++) {
    const s = pixels.subarray(i * channels, (i + 1) * channels)
    const grey = channels <= 2
    rgba[i * 4] = s[0]
    rgba[i * 4 + 1] = grey ? s[0] : s[1]
    rgba[i * 4 + 2] = grey ? s[0] : s[2]
    rgba[i * 4 + 3] = channels === 2 ? s[1] : channels === 4 ? s[3] : 255
  }
  return { width, height, rgba }
}

function main() {
  const [before, after, allowed] = process.argv.slice(2).filter((a) => a !== '--')
  const tolerance = Number(allowed ?? 0)
  if (!before || !after || !Number.isInteger(tolerance) || tolerance < 0) {
    console.error('usage: vite-node compare_screens.ts -- <before> <after> [tolerance]')
    process.exit(2)
  }
  const names = [...new Set([...readdirSync(before), ...readdirSync(after)])].filter((n) => n.endsWith('.png')).sort()
  let identical = 0
  let different = 0
  let beyond = 0
  for (const name of names) {
    if (!existsSync(join(before, name)) || !existsSync(join(after, name))) {
      console.log(`${name}: missing in ${existsSync(join(before, name)) ? 'after' : 'before'}`)
      different++
      beyond++
      continue
    }
    const a = decodePng(readFileSync(join(before, name)))
    const b = decodePng(readFileSync(join(after, name)))
    if (a.width !== b.width || a.height !== b.height) {
      console.log(`${name}: differs, ${a.width}×${a.height} against ${b.width}×${b.height}`)
      different++
      beyond++
      continue
    }
    // The count, and the box that holds them, to find the difference in the images.
    let pixels = 0
    const box = { left: a.width, top: a.height, right: -1, bottom: -1 }
    for (let i = 0; i < a.rgba.length; i += 4) {
      if (a.rgba[i] === b.rgba[i] && a.rgba[i + 1] === b.rgba[i + 1] && a.rgba[i + 2] === b.rgba[i + 2] && a.rgba[i + 3] === b.rgba[i + 3]) continue
      pixels++
      const x = (i / 4) % a.width
      const y = Math.floor(i / 4 / a.width)
      box.left = Math.min(box.left, x)
      box.top = Math.min(box.top, y)
      box.right = Math.max(box.right, x)
      box.bottom = Math.max(box.bottom, y)
    }
    if (pixels === 0) identical++
    else different++
    if (pixels > tolerance) beyond++
    console.log(
      pixels === 0 ? `${name}: identical` : `${name}: differs, ${pixels} pixels within ${box.left},${box.top} to ${box.right},${box.bottom}`,
    )
  }
  console.log(`images ${names.length}, identical ${identical}, differing ${different}, beyond ${tolerance} pixels ${beyond}`)
  process.exit(beyond === 0 ? 0 : 1)
}

main()
