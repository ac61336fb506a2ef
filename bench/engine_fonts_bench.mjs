// The typesetting engine's first export, from starting the child to the PDF, with and without the
// fallback fonts the back end hands it, and the first export that needs them (Chinese text). Each
// round starts fresh engines for all three cases, in turning order, so they share the load.
//
//   node bench/engine_fonts_bench.mjs [rounds=9]
//
// Not part of scripts/test.
import { spawn } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync, symlinkSync, mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const rounds = Number(process.argv[2] ?? 9)
// The same files the back end links (core/src/export/engine.cpp).
const fallbackFiles = [
  '/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc',
  '/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc',
  '/usr/share/fonts/opentype/tlwg/Garuda.otf',
  '/usr/share/fonts/opentype/tlwg/Garuda-Bold.otf',
  '/usr/share/fonts/opentype/tlwg/Garuda-Oblique.otf',
  '/usr/share/fonts/opentype/tlwg/Garuda-BoldOblique.otf',
  '/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf',
]

const work = mkdtempSync(join(tmpdir(), 'engine-fonts-'))
const fallback = join(work, 'fallback-fonts')
mkdirSync(fallback)
for (const f of fallbackFiles) if (existsSync(f)) symlinkSync(f, join(fallback, basename(f)))

const plain = '#set text(lang: "en")\n= Procedure\n\nThe process owner checks the records.\n'
const chinese = '#set text(lang: "en")\n= Procedure\n\n東京精密 checks the records.\n'

function frame(markup) {
  const text = Buffer.from(markup, 'utf8')
  const head = Buffer.from(JSON.stringify({ markup: text.length, files: [] }), 'utf8')
  const out = Buffer.alloc(8)
  out.writeUInt32BE(4 + head.length + text.length, 0)
  out.writeUInt32BE(head.length, 4)
  return Buffer.concat([out, head, text])
}

// Milliseconds from spawning a fresh engine to its first answer.
function firstExport(withFallback, markup) {
  return new Promise((done, fail) => {
    const t0 = performance.now()
    const args = [join(root, 'export-engine', 'engine.js'), join(work, 'root')]
    if (withFallback) args.push(fallback)
    const child = spawn('node', args, { stdio: ['pipe', 'pipe', 'inherit'] })
    let got = Buffer.alloc(0)
    child.stdout.on('data', (c) => {
      got = Buffer.concat([got, c])
      if (got.length >= 4 && got.length >= 4 + got.readUInt32BE(0)) {
        const ms = performance.now() - t0
        const head = JSON.parse(got.subarray(8, 8 + got.readUInt32BE(4)).toString('utf8'))
        child.stdin.end()
        if (!head.pdf) fail(new Error(JSON.stringify(head)))
        else done(ms)
      }
    })
    child.stdin.write(frame(markup))
  })
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]
const cases = [
  ['built-in fonts only, Latin text', false, plain],
  ['with the fallback set, Latin text', true, plain],
  ['with the fallback set, Chinese text', true, chinese],
]
const times = cases.map(() => [])
for (let r = 0; r < rounds; r++) {
  for (let k = 0; k < cases.length; k++) {
    const i = (r + k) % cases.length
    times[i].push(await firstExport(cases[i][1], cases[i][2]))
  }
}
rmSync(work, { recursive: true, force: true })
const base = median(times[0])
for (let i = 0; i < cases.length; i++) {
  const m = median(times[i])
  console.log(`${cases[i][0].padEnd(40)} ${m.toFixed(0).padStart(6)} ms  ${(m / base).toFixed(2)}x`)
}
