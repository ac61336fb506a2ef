// Diagram blocks: a code fence whose info string is exactly "mermaid" shows as its drawing and is
// edited as source text in a field under it. The block stays an ordinary fence in the document,
// so what was typed is stored exactly, whether or not it draws.
import type { Editor } from '@milkdown/kit/core'
import { editorViewCtx } from '@milkdown/kit/core'
import type { MilkdownPlugin } from '@milkdown/kit/ctx'
import { codeBlockSchema } from '@milkdown/kit/preset/commonmark'
import { keymap } from '@milkdown/kit/prose/keymap'
import type { Node as ProseNode } from '@milkdown/kit/prose/model'
import { TextSelection } from '@milkdown/kit/prose/state'
import type { EditorView, NodeView } from '@milkdown/kit/prose/view'
import { $prose, $view } from '@milkdown/kit/utils'
import { drawingSource, loadMermaid, prefersDark, scrubDrawing } from '../logic/docBody'

export interface HelpRow {
  code: string
  text: string
}

export const DIAGRAM_LANGUAGE = 'mermaid'
const PREVIEW_DELAY_MS = 400
const FENCE_LINE = '```' + DIAGRAM_LANGUAGE

let renderCounter = 0

const isDiagram = (node: ProseNode) => node.type.name === 'code_block' && node.attrs.language === DIAGRAM_LANGUAGE

// Draws `source` into `target`; an empty or failing source shows as its text, marked invalid.
async function drawInto(target: HTMLElement, source: string): Promise<void> {
  const block = target.closest('.diagram-block') ?? target
  if (source.trim() === '') {
    target.replaceChildren()
    block.classList.add('invalid')
    return
  }
  const id = `pexa-live-diagram-${++renderCounter}`
  try {
    const mermaid = await loadMermaid()
    mermaid.initialize({ startOnLoad: false, securityLevel: 'strict', theme: prefersDark() ? 'dark' : 'default' })
    const { svg } = await mermaid.render(id, drawingSource(source))
    target.innerHTML = svg
    scrubDrawing(target)
    block.classList.remove('invalid')
  } catch {
    document.getElementById(id)?.remove()
    document.getElementById(`d${id}`)?.remove()
    const code = document.createElement('code')
    code.className = 'diagram-source-text'
    code.textContent = source
    target.replaceChildren(code)
    block.classList.add('invalid')
  }
}

// Set only while the toolbar's insertion is dispatched: the block view made for it reveals itself.
let revealNext = false

class DiagramView implements NodeView {
  dom: HTMLElement
  private preview: HTMLElement
  private field: HTMLTextAreaElement | null = null
  private timer: ReturnType<typeof setTimeout> | null = null
  private node: ProseNode
  // A drawing started for an older source must not overwrite a newer one.
  private drawn = 0
  // A block just inserted from the toolbar is brought into view once its drawing has its height.
  private reveal = revealNext

  constructor(
    node: ProseNode,
    private view: EditorView,
    private getPos: () => number | undefined,
    private hint: string,
    private help: HelpRow[],
  ) {
    this.node = node
    revealNext = false
    this.dom = document.createElement('div')
    this.dom.className = 'diagram-block'
    this.dom.contentEditable = 'false'
    this.dom.title = hint
    this.preview = document.createElement('div')
    this.preview.className = 'diagram-preview'
    this.dom.append(this.preview)
    // A click on the drawing opens it for editing; a link drawn in it never leads anywhere here.
    const inertLinks = (e: MouseEvent) => {
      if (e.target instanceof Element && e.target.closest('a') && this.preview.contains(e.target)) e.preventDefault()
    }
    this.dom.addEventListener('auxclick', inertLinks)
    // A middle click on the drawing would paste the selection into the open source field.
    const noPaste = (e: MouseEvent) => {
      if (e.button === 1 && e.target instanceof Node && this.preview.contains(e.target)) e.preventDefault()
    }
    this.dom.addEventListener('mousedown', noPaste)
    this.dom.addEventListener('mouseup', noPaste)
    this.dom.addEventListener('click', (e) => {
      inertLinks(e)
      if ((e.target as HTMLElement).closest('.diagram-editor')) return
      this.open()
    })
    void this.draw(node.textContent)
    // A block made empty (typed fence, or a template of nothing) opens for typing straight away.
    if (node.textContent === '' && view.editable) queueMicrotask(() => this.open())
  }

  private async draw(source: string) {
    const ticket = ++this.drawn
    const scratch = document.createElement('div')
    scratch.className = 'diagram-preview'
    const holder = this.preview
    await drawInto(scratch, source)
    if (ticket !== this.drawn) return
    holder.replaceChildren(...Array.from(scratch.childNodes))
    this.dom.classList.toggle('invalid', source.trim() === '' || holder.querySelector('svg') === null)
    if (this.reveal) {
      this.reveal = false
      this.dom.scrollIntoView({ block: 'nearest' })
    }
  }

  open() {
    if (this.field || !this.view.editable) return
    const wrap = document.createElement('div')
    wrap.className = 'diagram-editor'
    const field = document.createElement('textarea')
    field.className = 'diagram-source'
    field.rows = 6
    field.spellcheck = false
    field.value = this.node.textContent
    const rows = document.createElement('dl')
    rows.className = 'diagram-help'
    for (const row of this.help) {
      const dt = document.createElement('dt')
      const code = document.createElement('code')
      code.textContent = row.code
      dt.append(code)
      const dd = document.createElement('dd')
      dd.textContent = row.text
      rows.append(dt, dd)
    }
    wrap.append(field, rows)
    this.dom.append(wrap)
    this.dom.classList.add('editing')
    this.field = field
    field.addEventListener('input', () => {
      if (this.timer) clearTimeout(this.timer)
      this.timer = setTimeout(() => void this.draw(field.value), PREVIEW_DELAY_MS)
    })
    field.addEventListener('keydown', (e) => {
      // Escape leaves the source for the text around it; what was typed stays, as it does
      // everywhere else in the editor (undo takes it back).
      if (e.key === 'Escape') {
        e.preventDefault()
        e.stopPropagation()
        this.close()
        this.view.focus()
      }
    })
    field.addEventListener('blur', () => this.close())
    field.focus()
  }

  private close() {
    const field = this.field
    if (!field) return
    this.field = null
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    const text = field.value
    field.parentElement?.remove()
    this.dom.classList.remove('editing')
    const stored = this.node.textContent
    if (text !== stored) {
      const pos = this.getPos()
      if (pos === undefined) return
      const { state } = this.view
      const from = pos + 1
      const to = pos + this.node.nodeSize - 1
      const tr = text === '' ? state.tr.delete(from, to) : state.tr.replaceWith(from, to, state.schema.text(text))
      this.view.dispatch(tr)
    } else {
      void this.draw(stored)
    }
  }

  update(node: ProseNode) {
    if (!isDiagram(node)) return false
    const changed = node.textContent !== this.node.textContent
    this.node = node
    if (changed && !this.field) void this.draw(node.textContent)
    return true
  }

  selectNode() {
    this.dom.classList.add('selected')
  }

  deselectNode() {
    this.dom.classList.remove('selected')
  }

  stopEvent(event: Event) {
    return (event.target as HTMLElement | null)?.closest?.('.diagram-editor') != null
  }

  ignoreMutation() {
    return true
  }

  destroy() {
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
  }
}

// An ordinary code block keeps the framework's plain rendering: code inside pre, editable in place.
function codeView(node: ProseNode): NodeView {
  const dom = document.createElement('pre')
  if (node.attrs.language) dom.dataset.language = node.attrs.language
  const code = document.createElement('code')
  dom.append(code)
  return {
    dom,
    contentDOM: code,
    update: (next) => {
      if (next.type !== node.type || isDiagram(next)) return false
      if (next.attrs.language) dom.dataset.language = next.attrs.language
      else delete dom.dataset.language
      return true
    },
  }
}

export function diagramPlugins(hint: string, help: HelpRow[]): MilkdownPlugin[] {
  const view = $view(
    codeBlockSchema.node,
    () => (node, editorView, getPos) => (isDiagram(node) ? new DiagramView(node, editorView, getPos, hint, help) : codeView(node)),
  )
  // "```mermaid" alone on a line turns into a diagram block on Enter, as it does on a blank.
  const fenceKey = $prose((ctx) =>
    keymap({
      Enter: (state, dispatch) => {
        const { $from, empty } = state.selection
        if (!empty || $from.parent.type.name !== 'paragraph') return false
        if ($from.parent.textContent.trim() !== FENCE_LINE || $from.parentOffset !== $from.parent.content.size) return false
        const type = codeBlockSchema.type(ctx)
        const start = $from.before()
        const tr = state.tr.replaceWith(start, $from.after(), type.create({ language: DIAGRAM_LANGUAGE }))
        tr.setSelection(TextSelection.near(tr.doc.resolve(start + 1)))
        dispatch?.(tr.scrollIntoView())
        return true
      },
    }),
  )
  return [view, fenceKey].flat()
}

export function insertDiagramBlock(editor: Editor, source: string): void {
  editor.action((ctx) => {
    const view = ctx.get(editorViewCtx)
    const type = codeBlockSchema.type(ctx)
    const node = type.create({ language: DIAGRAM_LANGUAGE }, source === '' ? null : view.state.schema.text(source))
    revealNext = true
    view.dispatch(view.state.tr.replaceSelectionWith(node).scrollIntoView())
    revealNext = false
    view.focus()
  })
}

export interface DiagramTexts {
  start: string
  next: string
  done: string
  question: string
  yes: string
  no: string
  lead: string
  unit: string
  lane: string
}

export type DiagramTemplate = 'flow' | 'decision' | 'org' | 'lanes'
export const DIAGRAM_TEMPLATES: DiagramTemplate[] = ['flow', 'decision', 'org', 'lanes']

export function diagramTemplate(kind: DiagramTemplate, w: DiagramTexts): string {
  const lines: Record<DiagramTemplate, string[]> = {
    flow: ['flowchart LR', `  A[${w.start}] --> B[${w.next}]`, `  B --> C[${w.done}]`],
    decision: ['flowchart LR', `  A[${w.start}] --> B{${w.question}}`, `  B -->|${w.yes}| C[${w.done}]`, `  B -->|${w.no}| D[${w.next}]`],
    org: ['flowchart TD', `  A[${w.lead}] --> B[${w.unit} 1]`, `  A --> C[${w.unit} 2]`],
    lanes: [
      'flowchart LR',
      `  subgraph L1[${w.lane} 1]`,
      `    A[${w.start}]`,
      '  end',
      `  subgraph L2[${w.lane} 2]`,
      `    B[${w.next}]`,
      '  end',
      '  A --> B',
    ],
  }
  return lines[kind].join('\n')
}
