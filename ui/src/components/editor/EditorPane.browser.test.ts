import { afterEach, describe, expect, it, vi, type MockInstance } from 'vitest'
import { userEvent } from '@vitest/browser/context'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'

vi.mock('../../lib/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../lib/bridge')>()
  return { ...real, invoke: vi.fn(), localFileUrl: (p: string) => `data:image/gif;base64,R0lGODlhAQABAAAAACw=#${p}` }
})
import { invoke } from '../../lib/bridge'
import EditorPane from './EditorPane.vue'
import { makeStores, withStores } from '../shared/storesFixture'

type Answers = Record<string, (args: Record<string, unknown>) => unknown>

let w: VueWrapper | null = null
// What the pane tells the editing store, recorded, not run.
let told: { ready: MockInstance; change: MockInstance; error: MockInstance }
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

// Mounts the pane on `body` and waits for its first serialisation.
async function open(body: string | Error, answers: Answers = {}) {
  vi.mocked(invoke).mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    if (name === 'read_body') {
      if (body instanceof Error) throw 'read_failed'
      return body as never
    }
    if (answers[name]) return answers[name](args) as never
    throw 'not_available'
  })
  const stores = makeStores({ repoPath: '/repo' })
  stores.document.docPath.value = '/repo/PRO-001.md'
  told = {
    ready: vi.spyOn(stores.editing, 'takeEditorBody').mockReturnValue(),
    change: vi.spyOn(stores.editing, 'editorChanged').mockReturnValue(),
    error: vi.spyOn(stores.editing, 'editorFailed').mockReturnValue(),
  }
  w = mount(EditorPane, { global: withStores(stores), attachTo: document.body })
  await until(() => told.ready.mock.calls.length > 0, 'ready')
  const [first, current] = told.ready.mock.calls[0] as [string, () => string]
  const prose = document.querySelector('.ProseMirror') as HTMLElement
  return { first, current, prose, wrapper: w! }
}

// Puts the cursor at the end of the first element matching `selector` inside the editor.
async function caretAtEnd(selector: string) {
  const el = document.querySelector(`.ProseMirror ${selector}`) as HTMLElement
  const range = document.createRange()
  range.selectNodeContents(el)
  range.collapse(false)
  const sel = window.getSelection()!
  sel.removeAllRanges()
  sel.addRange(range)
  ;(document.querySelector('.ProseMirror') as HTMLElement).focus()
  await new Promise((r) => setTimeout(r, 30))
}

describe('editor pane', () => {
  it('opens a body that needs normalising clean: the stored form first, no change notice after', async () => {
    const { first, current } = await open('* one\n* two *emphasis* and __strong__\n')
    expect(first).toBe('- one\n- two _emphasis_ and **strong**\n')
    await new Promise((r) => setTimeout(r, 350))
    expect(told.change).not.toHaveBeenCalled()
    expect(current()).toBe(first)
  })

  it('opens an unreadable body as an empty editor and says why it is empty', async () => {
    const { first, prose } = await open(new Error())
    expect(first).toBe('')
    expect(prose.textContent).toBe('')
    expect(told.error.mock.calls).toEqual([['read_failed']])
  })

  it('gives the text typed a moment ago through the getter, and the change notice follows', async () => {
    const { current } = await open('Start\n')
    await caretAtEnd('p')
    await userEvent.keyboard(' typed')
    // Whatever notices came while typing, the getter already holds the last keystroke.
    expect(current()).toBe('Start typed\n')
    await until(() => told.change.mock.calls.at(-1)?.[0] === 'Start typed\n', 'the last change notice')
  })

  it('keeps a capitalised fence as code and shows a mermaid fence as an unchanged diagram block', async () => {
    const body = '```Mermaid\nflowchart LR\n```\n\n```mermaid\nflowchart LR\n  A --> B\n```\n'
    const { first } = await open(body)
    expect(first).toBe(body)
    expect(document.querySelectorAll('.ProseMirror pre')).toHaveLength(1)
    expect(document.querySelectorAll('.ProseMirror .diagram-block')).toHaveLength(1)
    await until(() => !!document.querySelector('.diagram-block svg'), 'diagram drawing')
    expect(document.querySelector('.diagram-block')!.getAttribute('title')).toBe('Diagram — click to edit its source')
  })

  it('turns "```mermaid" typed on an empty line into a diagram block and stores an invalid diagram as typed', async () => {
    const { current } = await open('Intro\n')
    await caretAtEnd('p')
    await userEvent.keyboard('{Enter}```mermaid{Enter}')
    await until(() => !!document.querySelector('.diagram-source'), 'source field')
    const field = document.querySelector('.diagram-source') as HTMLTextAreaElement
    expect(field.rows).toBe(6)
    expect(field.spellcheck).toBe(false)
    expect(Array.from(document.querySelectorAll('.diagram-help dd')).map((d) => d.textContent)).toEqual([
      'box',
      'decision',
      'arrow',
      'labeled arrow',
      'several arrows: one line each',
    ])
    await userEvent.type(field, 'flowchart LR{Enter}  A --> (')
    field.blur()
    await until(() => current().includes('A --> ('), 'stored source')
    expect(current()).toBe('Intro\n\n```mermaid\nflowchart LR\n  A --> (\n```\n')
    await until(() => !!document.querySelector('.diagram-block .diagram-source-text'), 'source shown as text')
    expect(document.querySelector('.diagram-block')!.classList).toContain('invalid')
    expect(document.querySelector('.diagram-block .diagram-source-text')!.textContent).toBe('flowchart LR\n  A --> (')
  })

  it('removes an emptied block quote with Backspace, but not one that holds a second paragraph', async () => {
    const { current } = await open('Before\n\n> ✎ x\n')
    await caretAtEnd('blockquote p')
    await userEvent.keyboard('{Backspace}{Backspace}{Backspace}')
    expect(document.querySelector('.ProseMirror blockquote')).not.toBeNull()
    await userEvent.keyboard('{Backspace}')
    expect(document.querySelector('.ProseMirror blockquote')).toBeNull()
    expect(current()).toBe('Before\n')

    w!.unmount()
    const second = await open('> first\n>\n> x\n')
    await caretAtEnd('blockquote p:last-child')
    await userEvent.keyboard('{Backspace}{Backspace}')
    expect(document.querySelector('.ProseMirror blockquote')).not.toBeNull()
    expect(second.current()).toBe('> first\n')
  })

  it('offers no delete-row entry in the head row of a table, and inserts a 3 × 3 table outside one', async () => {
    const { current } = await open('| a | b |\n| - | - |\n| c | d |\n| e | f |\n\nafter\n')
    await caretAtEnd('th')
    await userEvent.click(document.querySelector('[data-tool="table"]')!)
    const entries = () => Array.from(document.querySelectorAll('.tb-menu [data-table]')).map((b) => b.getAttribute('data-table'))
    expect(entries()).toEqual(['addRow', 'addCol', 'delCol', 'left', 'center', 'right', 'delete'])
    await userEvent.keyboard('{Escape}')
    expect(document.querySelector('.tb-menu')).toBeNull()
    expect(document.activeElement).toBe(document.querySelector('[data-tool="table"]'))

    await caretAtEnd('td')
    await userEvent.click(document.querySelector('[data-tool="table"]')!)
    expect(entries()).toContain('delRow')
    await userEvent.click(document.querySelector('[data-table="right"]')!)
    expect(current()).toContain('| a |  b |\n| - | -: |')
    await userEvent.click(document.querySelector('[data-tool="table"]')!)
    await userEvent.click(document.querySelector('[data-table="delRow"]')!)
    expect(current()).toBe('| a |  b |\n| - | -: |\n| e |  f |\n\nafter\n')

    await caretAtEnd('> p')
    await userEvent.click(document.querySelector('[data-tool="table"]')!)
    expect(entries()).toEqual(['insert'])
    await userEvent.click(document.querySelector('[data-table="insert"]')!)
    expect(document.querySelectorAll('.ProseMirror table')).toHaveLength(2)
    const inserted = document.querySelectorAll('.ProseMirror table')[1]
    expect(inserted.querySelectorAll('tr')).toHaveLength(3)
    expect(inserted.querySelectorAll('tr:first-child th')).toHaveLength(3)
  })

  it('keeps what was typed in a diagram source when Escape leaves it, and gives the text the focus', async () => {
    const { current } = await open('```mermaid\nflowchart LR\n  A --> B\n```\n')
    await userEvent.click(document.querySelector('.diagram-block')!)
    await until(() => !!document.querySelector('.diagram-source'), 'source field')
    const field = document.querySelector('.diagram-source') as HTMLTextAreaElement
    field.setSelectionRange(field.value.length, field.value.length)
    await userEvent.type(field, '{Enter}  B --> C')
    await userEvent.keyboard('{Escape}')
    expect(document.querySelector('.diagram-source')).toBeNull()
    await until(() => current().includes('B --> C'), 'kept source')
    expect(current()).toBe('```mermaid\nflowchart LR\n  A --> B\n  B --> C\n```\n')
    expect(document.activeElement).toBe(document.querySelector('.ProseMirror'))
  })

  it.each([
    ['Tab in the last cell', 'td:last-of-type', async () => userEvent.keyboard('{Tab}'), '| a | b |\n| - | - |\n| c | d |\n| x |   |\n'],
    [
      'the add-row entry in the first column',
      'tr:last-child td:first-child',
      async () => {
        await userEvent.click(document.querySelector('[data-tool="table"]')!)
        await userEvent.click(document.querySelector('[data-table="addRow"]')!)
      },
      '| a | b |\n| - | - |\n| c | d |\n| x |   |\n',
    ],
  ])('puts the cursor into the row that %s adds', async (_name, cell, add, want) => {
    const { current } = await open('| a | b |\n| - | - |\n| c | d |\n')
    await userEvent.click(document.querySelector(`.ProseMirror ${cell} p`)!)
    await userEvent.keyboard('{End}')
    await add()
    await userEvent.keyboard('x')
    await until(() => current() === want, `typing in the new row, got ${JSON.stringify(current())}`)
  })

  it('inserts an image with its name as alternative text and a document as a link named after it', async () => {
    const answers: IngestedAnswer[] = [
      { path: 'assets/' + 'a'.repeat(64) + '.png', image: true, label: 'chart', large: false },
      { path: 'assets/' + 'b'.repeat(64) + '.pdf', image: false, label: 'Supplier list', large: false },
      null,
    ]
    const { current } = await open('Text\n', { ingest_asset: () => answers.shift() })
    await caretAtEnd('p')
    const asset = document.querySelector('[data-tool="asset"]') as HTMLButtonElement
    await userEvent.click(asset)
    await until(() => current().includes('.png'), 'image')
    await caretAtEnd('p')
    await userEvent.click(asset)
    await until(() => current().includes('.pdf'), 'link')
    await userEvent.click(asset)
    await flushPromises()
    expect(current()).toBe(`Text![chart](assets/${'a'.repeat(64)}.png)[Supplier list](assets/${'b'.repeat(64)}.pdf)\n`)
  })

  it('reports a failed ingestion as an error code', async () => {
    await open('Text\n', {
      ingest_asset: () => {
        throw 'asset_too_large'
      },
    })
    await userEvent.click(document.querySelector('[data-tool="asset"]')!)
    await until(() => told.error.mock.calls.length > 0, 'error')
    expect(told.error.mock.calls[0]).toEqual(['asset_too_large'])
  })

  it('sets, replaces and removes the width fragment from the bubble, which stays inside the window', async () => {
    const src = 'assets/' + 'c'.repeat(64) + '.png'
    const { current } = await open(`Before\n\n![Plan](${src}#w=25 "Site plan")\n\n![Other](${src}#page=2)\n`)
    const figures = () => Array.from(document.querySelectorAll('.ProseMirror .figure')) as HTMLElement[]
    expect(figures()[0].classList).toContain('figure-alone')
    expect(figures()[0].querySelector('.figure-caption')!.textContent).toBe('Site plan')
    expect(figures()[1].classList).not.toContain('figure-alone')

    await userEvent.click(figures()[0])
    const bubble = () => document.querySelector('.image-bubble') as HTMLElement
    await until(() => !!bubble(), 'bubble')
    expect(document.activeElement).toBe(bubble().querySelector('button'))
    expect(bubble().querySelector('.size-btn.current')!.getAttribute('data-width')).toBe('25')
    await userEvent.click(bubble().querySelector('[data-width="50"]')!)
    expect(current()).toContain(`(${src}#w=50 "Site plan")`)
    await userEvent.click(bubble().querySelector('[data-width="original"]')!)
    expect(current()).toContain(`(${src} "Site plan")`)
    const caption = bubble().querySelector('#bubble-caption') as HTMLInputElement
    await userEvent.clear(caption)
    await userEvent.type(caption, '  Ground floor  {Enter}')
    expect(current()).toContain(`![Plan](${src} "Ground floor")`)
    await userEvent.keyboard('{Escape}')
    expect(bubble()).toBeNull()

    await userEvent.click(figures()[1])
    await until(() => !!bubble(), 'second bubble')
    expect(bubble().querySelector('.size-btn.current')!.getAttribute('data-width')).toBe('original')
    await userEvent.click(bubble().querySelector('[data-width="75"]')!)
    expect(current()).toContain(`![Other](${src}#w=75)`)
    const r = bubble().getBoundingClientRect()
    expect(r.left).toBeGreaterThanOrEqual(8)
    expect(r.top).toBeGreaterThanOrEqual(8)
    expect(r.right).toBeLessThanOrEqual(window.innerWidth - 8)
    expect(r.bottom).toBeLessThanOrEqual(window.innerHeight - 8)
    await userEvent.click(bubble().querySelector('.bubble-remove')!)
    expect(current()).not.toContain('Other')
  })

  it('keeps the bubble of an image at the bottom right corner inside the window', async () => {
    const src = 'assets/' + 'd'.repeat(64) + '.png'
    await open(`${'Line\n\n'.repeat(3)}![x](${src})\n`)
    const figure = document.querySelector('.ProseMirror .figure') as HTMLElement
    figure.style.position = 'fixed'
    figure.style.right = '0'
    figure.style.bottom = '0'
    await userEvent.click(figure)
    await until(() => !!document.querySelector('.image-bubble'), 'bubble')
    const r = document.querySelector('.image-bubble')!.getBoundingClientRect()
    expect(r.right).toBeLessThanOrEqual(window.innerWidth - 8)
    expect(r.bottom).toBeLessThanOrEqual(window.innerHeight - 8)
  })
})

type IngestedAnswer = { path: string; image: boolean; label: string; large: boolean } | null
