import { afterEach, describe, expect, it, vi } from 'vitest'
import { userEvent } from '@vitest/browser/context'
import { mount, type VueWrapper } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: vi.fn(), localFileUrl: (p: string) => `data:image/gif;base64,R0lGODlhAQABAAAAACw=#${p}` }
})
import { invoke } from '../../lib/bridge'
import EditorPane from './EditorPane.vue'
import { makeStores, withStores } from '../shared/storesFixture'

let w: VueWrapper | null = null
afterEach(() => {
  w?.unmount()
  w = null
  document.body.innerHTML = ''
})

const until = async (check: () => boolean, what: string, ms = 8000) => {
  // A guard against a hang, not a speed check: it names what never came.
  const end = Date.now() + ms
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 20))
  }
}

async function open(body: string) {
  vi.mocked(invoke).mockImplementation(async (name: string) => {
    if (name === 'read_body') return body as never
    throw 'not_available'
  })
  const stores = makeStores({ repoPath: '/repo' })
  stores.document.docPath.value = '/repo/PRO-001.md'
  const ready = vi.spyOn(stores.editing, 'takeEditorBody').mockReturnValue()
  vi.spyOn(stores.editing, 'editorChanged').mockReturnValue()
  vi.spyOn(stores.editing, 'editorFailed').mockReturnValue()
  w = mount(EditorPane, { global: withStores(stores), attachTo: document.body })
  await until(() => ready.mock.calls.length > 0, 'ready')
  const [, current] = ready.mock.calls[0] as [string, () => string]
  return current
}

async function caretIn(selector: string, atEnd: boolean) {
  const el = document.querySelector(`.ProseMirror ${selector}`) as HTMLElement
  const range = document.createRange()
  range.selectNodeContents(el)
  range.collapse(!atEnd)
  const sel = window.getSelection()!
  sel.removeAllRanges()
  sel.addRange(range)
  ;(document.querySelector('.ProseMirror') as HTMLElement).focus()
  // The editor takes the caret from the page's selection when the browser reports the change,
  // which a busy machine does late.
  document.dispatchEvent(new Event('selectionchange'))
  await new Promise((r) => setTimeout(r, 150))
}

const DIAGRAM = '```mermaid\nflowchart LR\n  A --> B\n```'
const IMAGE = '![Plan](assets/plan.png)'
const TABLE = '| a | b |\n| - | - |\n| c | d |'
const filler = Array.from({ length: 40 }, (_, i) => `Paragraph ${i} of the procedure, long enough to take a line.`).join('\n\n')

const DOWN = '{PageDown}'.repeat(30)
const UP = '{PageUp}'.repeat(30)

// Each row: the body, where the caret starts (an element and which end of it; a top-level one
// named as a child, since a drawn diagram holds paragraphs of its own), the keys, and the
// body once "QQQ" is typed: beside the block the keys went to, never in another one.
const rows: [string, string, string, 'start' | 'end', string, string][] = [
  [
    'Ctrl+End, twice, past a closing diagram',
    `# Title\n\nIntro.\n\n${DIAGRAM}\n`,
    '> h1',
    'start',
    '{Control>}{End}{End}{/Control}',
    `# Title\n\nIntro.\n\n${DIAGRAM}\n\nQQQ\n`,
  ],
  ['Ctrl+Home before an opening diagram', `${DIAGRAM}\n\nAfter.\n`, '> p', 'end', '{Control>}{Home}{/Control}', `QQQ\n\n${DIAGRAM}\n\nAfter.\n`],
  [
    'arrow down over a diagram',
    `# Title\n\nIntro.\n\n${DIAGRAM}\n\nAfter.\n`,
    '> p',
    'start',
    '{ArrowDown}',
    `# Title\n\nIntro.\n\n${DIAGRAM}\n\nQQQAfter.\n`,
  ],
  [
    'arrow up over a diagram',
    `# Title\n\nIntro.\n\n${DIAGRAM}\n\nAfter.\n`,
    '> p:last-child',
    'start',
    '{ArrowUp}',
    `# Title\n\nIntro.QQQ\n\n${DIAGRAM}\n\nAfter.\n`,
  ],
  [
    'arrow down past a closing diagram',
    `# Title\n\nIntro.\n\n${DIAGRAM}\n`,
    '> p',
    'start',
    '{ArrowDown}{ArrowDown}',
    `# Title\n\nIntro.\n\n${DIAGRAM}\n\nQQQ\n`,
  ],
  ['arrow down within a list before a diagram', `- one\n- two\n\n${DIAGRAM}\n`, 'li p', 'end', '{ArrowDown}', `- one\n- twoQQQ\n\n${DIAGRAM}\n`],
  ['Page Down to a closing diagram', `# Title\n\n${filler}\n\n${DIAGRAM}\n`, '> h1', 'start', DOWN, `# Title\n\n${filler}\n\n${DIAGRAM}\n\nQQQ\n`],
  ['Page Up to an opening diagram', `${DIAGRAM}\n\n${filler}\n`, '> p:last-child', 'end', UP, `QQQ\n\n${DIAGRAM}\n\n${filler}\n`],
  ['Ctrl+End past a closing table', `# Title\n\n${TABLE}\n`, '> h1', 'start', '{Control>}{End}{/Control}', `# Title\n\n${TABLE}\n\nQQQ\n`],
  ['Ctrl+Home before an opening table', `${TABLE}\n\nAfter.\n`, '> p', 'end', '{Control>}{Home}{/Control}', `QQQ\n\n${TABLE}\n\nAfter.\n`],
  [
    'arrow down from the last row of a closing table',
    `# Title\n\n${TABLE}\n`,
    'tr:last-child td',
    'end',
    '{ArrowDown}',
    `# Title\n\n${TABLE}\n\nQQQ\n`,
  ],
  ['Page Down to a closing table', `# Title\n\n${filler}\n\n${TABLE}\n`, '> h1', 'start', DOWN, `# Title\n\n${filler}\n\n${TABLE}\n\nQQQ\n`],
  ['Ctrl+End beside a closing image', `# Title\n\n${IMAGE}\n`, '> h1', 'start', '{Control>}{End}{/Control}', `# Title\n\n${IMAGE}QQQ\n`],
  ['Ctrl+Home beside an opening image', `${IMAGE}\n\nAfter.\n`, '> p:last-child', 'end', '{Control>}{Home}{/Control}', `QQQ${IMAGE}\n\nAfter.\n`],
  ['Page Down to a closing image', `# Title\n\n${filler}\n\n${IMAGE}\n`, '> h1', 'start', DOWN, `# Title\n\n${filler}\n\n${IMAGE}QQQ\n`],
]

describe('keys put the caret beside a diagram, an image or a table', () => {
  it.each(rows)('%s', async (_, body, selector, end, keys, want) => {
    const current = await open(body)
    await caretIn(selector, end === 'end')
    await userEvent.keyboard(keys)
    await new Promise((r) => setTimeout(r, 30))
    await userEvent.keyboard('QQQ')
    expect(current()).toBe(want)
  })
})
