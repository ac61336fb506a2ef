// Compares two folders of screenshots (e2e/capture_screens.ts) pixel by pixel: one line per image
// (identical, differs with the number of differing pixels, a size change, or missing on one side),
// then the counts. Exit 1 on any difference.
//   cd e2e && ./node_modules/.bin/vite-node compare_screens.ts -- <before> <after>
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
  for (let at = 8; at < file.length; ) {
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
  const [before, after] = process.argv.slice(2).filter((a) => a !== '--')
  if (!before || !after) {
    console.error('usage: vite-node compare_screens.ts -- <before> <after>')
    process.exit(2)
  }
  const names = [...new Set([...readdirSync(before), ...readdirSync(after)])].filter((n) => n.endsWith('.png')).sort()
  let identical = 0
  let different = 0
  for (const name of names) {
    if (!existsSync(join(before, name)) || !existsSync(join(after, name))) {
      console.log(`${name}: missing in ${existsSync(join(before, name)) ? 'after' : 'before'}`)
      different++
      continue
    }
    const a = decodePng(readFileSync(join(before, name)))
    const b = decodePng(readFileSync(join(after, name)))
    if (a.width !== b.width || a.height !== b.height) {
      console.log(`${name}: differs, ${a.width}×${a.height} against ${b.width}×${b.height}`)
      different++
      continue
    }
    let pixels = 0
    for (let i = 0; i < a.rgba.length; i += 4)
      if (a.rgba[i] !== b.rgba[i] || a.rgba[i + 1] !== b.rgba[i + 1] || a.rgba[i + 2] !== b.rgba[i + 2] || a.rgba[i + 3] !== b.rgba[i + 3])
        pixels++
    if (pixels === 0) identical++
    else different++
    console.log(pixels === 0 ? `${name}: identical` : `${name}: differs, ${pixels} pixels`)
  }
  console.log(`images ${names.length}, identical ${identical}, differing ${different}`)
  process.exit(different === 0 ? 0 : 1)
}

main()
