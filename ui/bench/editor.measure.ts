// Typing in and opening a 1 MB body with tables in the editor, against native editing of the same
// DOM as a static page (a content-editable copy of what the editor shows). Keys go in as real key
// events through the browser's automation; each is timed from just before it is sent to the
// frame after it. The two sides alternate.
import { afterEach, expect, it } from 'vitest'
import { userEvent } from '@vitest/browser/context'
import type { Editor } from '@milkdown/kit/core'
import { createDialectEditor, markdownOf } from '../src/lib/editor/setup'

const frame = () => new Promise<number>((done) => requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0)))
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]

function body(bytes: number): string {
  const parts: string[] = []
  let size = 0
  for (let i = 0; size < bytes; i++) {
    const section =
      `## Section ${i}\n\nThe process owner checks the _records_ of every **nonconformity** and the corrective action taken, ` +
      `so that the cause is removed and the same fault does not come back.\n\n` +
      `| Step | Owner | Record | Due |\n| --- | --- | --- | --- |\n` +
      Array.from({ length: 6 }, (_, r) => `| ${i}.${r} check | Quality manager | REC-${i}-${r} | 2026-0${1 + (r % 9)}-1${r} |`).join('\n') +
      `\n\n- first point of ${i}\n- second point of ${i}\n\n`
    parts.push(section)
    size += section.length
  }
  return parts.join('')
}

const text = body(1024 * 1024)
let editor: Editor | null = null
afterEach(async () => {
  await editor?.destroy()
  editor = null
  document.body.innerHTML = ''
})

async function typeInto(el: HTMLElement, keys: number): Promise<number[]> {
  el.focus()
  const times: number[] = []
  for (let i = 0; i < keys; i++) {
    const t0 = performance.now()
    await userEvent.keyboard('x')
    times.push((await frame()) - t0)
  }
  return times
}

// The caret in the middle of the body, inside a paragraph.
function caretMid(el: HTMLElement) {
  const paras = el.querySelectorAll('p')
  const p = paras[Math.floor(paras.length / 2)]
  const range = document.createRange()
  range.setStart(p.firstChild ?? p, 3)
  range.collapse(true)
  const sel = getSelection()!
  sel.removeAllRanges()
  sel.addRange(range)
}

it('types and opens within reach of the static page', async () => {
  const rounds = 7
  const open = { editor: [] as number[], page: [] as number[], create: [] as number[], text: [] as number[] }
  const keys = { editor: [] as number[], page: [] as number[] }
  for (let r = 0; r < rounds; r++) {
    // The editor as the pane opens it: build, show, take the stored text once.
    const host = document.createElement('div')
    document.body.append(host)
    let t0 = performance.now()
    editor = await createDialectEditor({ root: host, body: text, onChange: () => {} })
    const t1 = performance.now()
    markdownOf(editor)
    open.create.push(t1 - t0)
    open.text.push(performance.now() - t1)
    open.editor.push((await frame()) - t0)
    const pm = host.querySelector<HTMLElement>('.ProseMirror')!
    const html = pm.innerHTML
    caretMid(pm)
    keys.editor.push(...(await typeInto(pm, 15)))
    expect(markdownOf(editor)).toContain('xxxxxxxxxxxxxxx')
    await editor.destroy()
    editor = null
    document.body.innerHTML = ''

    // The static page: the same DOM, editable by the browser alone.
    const page = document.createElement('div')
    page.contentEditable = 'true'
    page.className = 'ProseMirror'
    document.body.append(page)
    t0 = performance.now()
    page.innerHTML = html
    open.page.push((await frame()) - t0)
    caretMid(page)
    keys.page.push(...(await typeInto(page, 15)))
    document.body.innerHTML = ''
  }
  const f = (v: number) => v.toFixed(1)
  console.log(
    `1 MB body (${text.length} characters), ${rounds} rounds, medians in ms\n` +
      `typing, key to frame   editor ${f(median(keys.editor))}   static page ${f(median(keys.page))}   ratio ${f(median(keys.editor) / median(keys.page))}\n` +
      `opening                editor ${f(median(open.editor))}   static page ${f(median(open.page))}   ratio ${f(median(open.editor) / median(open.page))}   (building ${f(median(open.create))}, first text ${f(median(open.text))})\n` +
      `opening, each round    editor ${open.editor.map(Math.round).join(' ')}   static page ${open.page.map(Math.round).join(' ')}`,
  )
})
