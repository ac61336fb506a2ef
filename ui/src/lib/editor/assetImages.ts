// Images in the editor: each shows as the picture with its caption under it, sized by the width
// fragment of its destination, and opens the settings bubble when clicked or on Enter.
import type { Editor } from '@milkdown/kit/core'
import { editorViewCtx } from '@milkdown/kit/core'
import type { MilkdownPlugin } from '@milkdown/kit/ctx'
import { imageSchema, linkSchema } from '@milkdown/kit/preset/commonmark'
import { keymap } from '@milkdown/kit/prose/keymap'
import type { Node as ProseNode } from '@milkdown/kit/prose/model'
import { NodeSelection } from '@milkdown/kit/prose/state'
import type { EditorView, NodeView } from '@milkdown/kit/prose/view'
import { $prose, $view } from '@milkdown/kit/utils'
import type { IngestedAsset } from '../types/repository'
import { imageWidth } from './imageWidth'

export interface ImageTarget {
  pos: number
  src: string
  alt: string
  title: string
  rect: DOMRect
}

export type ResolveSource = (src: string) => string
export type OpenBubble = (target: ImageTarget) => void

// Captioned or sized images alone in their paragraph show as a centred figure, as in the reader.
function aloneInParagraph(view: EditorView, pos: number | undefined): boolean {
  if (pos === undefined) return false
  try {
    const $pos = view.state.doc.resolve(pos)
    return $pos.parent.type.name === 'paragraph' && $pos.parent.childCount === 1
  } catch {
    return false
  }
}

class ImageView implements NodeView {
  dom: HTMLElement
  private img: HTMLImageElement
  private caption: HTMLElement
  private node: ProseNode

  constructor(
    node: ProseNode,
    private view: EditorView,
    private getPos: () => number | undefined,
    private resolve: ResolveSource,
    private open: OpenBubble,
  ) {
    this.node = node
    this.dom = document.createElement('span')
    this.dom.className = 'figure'
    this.img = document.createElement('img')
    this.img.draggable = false
    this.img.addEventListener('load', () => {
      const natural = this.img.naturalWidth
      this.img.style.maxWidth = natural ? `min(100%, ${natural}px)` : ''
    })
    this.caption = document.createElement('span')
    this.caption.className = 'figure-caption'
    this.dom.append(this.img, this.caption)
    this.dom.addEventListener('mousedown', (e) => e.preventDefault())
    this.dom.addEventListener('click', (e) => {
      e.preventDefault()
      this.openBubble()
    })
    this.render()
  }

  openBubble() {
    const pos = this.getPos()
    if (pos === undefined || !this.view.editable) return
    const { src, alt, title } = this.node.attrs
    this.view.dispatch(this.view.state.tr.setSelection(NodeSelection.create(this.view.state.doc, pos)))
    this.open({ pos, src: src ?? '', alt: alt ?? '', title: title ?? '', rect: this.dom.getBoundingClientRect() })
  }

  private render() {
    const { src, alt, title } = this.node.attrs as { src: string; alt: string; title: string }
    const address = (src ?? '').split('#')[0]
    const shown = this.resolve(address)
    if (this.img.getAttribute('src') !== shown) this.img.setAttribute('src', shown)
    this.img.alt = alt ?? ''
    this.caption.textContent = title ?? ''
    this.caption.hidden = !title
    const width = imageWidth(src ?? '')
    this.dom.style.width = width === null ? '' : `${width}%`
    this.dom.classList.toggle('sized', width !== null)
    this.dom.classList.toggle('figure-alone', (!!title || width !== null) && aloneInParagraph(this.view, this.getPos()))
  }

  update(node: ProseNode) {
    if (node.type !== this.node.type) return false
    this.node = node
    this.render()
    return true
  }

  selectNode() {
    this.dom.classList.add('selected')
  }

  deselectNode() {
    this.dom.classList.remove('selected')
  }

  ignoreMutation() {
    return true
  }
}

export function assetImagePlugins(resolve: ResolveSource, open: OpenBubble): MilkdownPlugin[] {
  const views = new WeakMap<HTMLElement, ImageView>()
  const view = $view(imageSchema.node, () => (node, editorView, getPos) => {
    const v = new ImageView(node, editorView, getPos, resolve, open)
    views.set(v.dom, v)
    return v
  })
  const enterKey = $prose(() =>
    keymap({
      Enter: (state, _dispatch, editorView) => {
        const sel = state.selection
        if (!(sel instanceof NodeSelection) || sel.node.type.name !== 'image' || !editorView) return false
        const dom = editorView.nodeDOM(sel.from)
        const imageView = dom instanceof HTMLElement ? views.get(dom) : undefined
        if (!imageView) return false
        imageView.openBubble()
        return true
      },
    }),
  )
  return [view, enterKey].flat()
}

// An image answer becomes an image with the file's name as its alternative text; anything else a
// link named after the file.
// The picture takes its height only once it has loaded, which pushes it below the fold the
// caret was scrolled to: it is brought into view again then.
function revealImageBefore(view: EditorView, caret: number) {
  const at = view.state.doc.resolve(caret).nodeBefore ? caret - 1 : caret
  const dom = view.nodeDOM(at)
  const img = dom instanceof HTMLImageElement ? dom : dom instanceof HTMLElement ? dom.querySelector('img') : null
  if (!img) return
  const reveal = () => img.scrollIntoView({ block: 'nearest' })
  if (img.complete) reveal()
  else img.addEventListener('load', reveal, { once: true })
}

export function insertAssetReference(editor: Editor, asset: IngestedAsset): void {
  editor.action((ctx) => {
    const view = ctx.get(editorViewCtx)
    const { state } = view
    let tr
    if (asset.image) {
      const node = imageSchema.type(ctx).create({ src: asset.path, alt: asset.label, title: '' })
      tr = state.tr.replaceSelectionWith(node)
    } else {
      const text = asset.label !== '' ? asset.label : asset.path
      const mark = linkSchema.type(ctx).create({ href: asset.path })
      tr = state.tr.replaceSelectionWith(state.schema.text(text, [mark]), false)
    }
    view.dispatch(tr.scrollIntoView())
    view.focus()
    if (asset.image) revealImageBefore(view, view.state.selection.from)
  })
}
