// What the reader and the version viewer do with a document body after the back end rendered
// it: link clicks, repository images and diagrams. The HTML itself is the back end's sanitised
// output and is never changed into anything that runs.
import { localFileUrl, openExternal } from '../platform'

export type LinkKind = 'document' | 'external' | 'asset' | 'none'

const DOC_ID = /^[A-Z]{2,8}-[0-9]+$/

export function classifyLink(href: string): LinkKind {
  if (DOC_ID.test(href)) return 'document'
  if (/^(https?|mailto):/i.test(href)) return 'external'
  if (href.startsWith('assets/')) return 'asset'
  return 'none'
}

// Parsed in an inert template: nothing loads or runs until the images are pointed at the
// repository and the nodes are placed.
export function fillBody(container: HTMLElement, html: string, repoPath: string, markGuidance: boolean): void {
  const template = document.createElement('template')
  template.innerHTML = html
  const root = template.content
  if (markGuidance) {
    for (const quote of Array.from(root.querySelectorAll('blockquote'))) {
      quote.classList.toggle('guidance', (quote.textContent ?? '').trimStart().startsWith('✎'))
    }
  }
  // A wide table scrolls in a box of its own, so the pane around it never scrolls sideways.
  for (const table of Array.from(root.querySelectorAll('table'))) {
    const box = document.createElement('div')
    box.className = 'table-scroll'
    table.replaceWith(box)
    box.append(table)
  }
  for (const img of Array.from(root.querySelectorAll('img'))) {
    const src = img.getAttribute('src') ?? ''
    if (src.startsWith('assets/')) img.setAttribute('src', localFileUrl(`${repoPath}/${src}`))
  }
  container.replaceChildren(root)
  for (const img of Array.from(container.querySelectorAll('img'))) {
    const fit = () => {
      const natural = img.naturalWidth
      img.style.maxWidth = natural ? `min(100%, ${natural}px)` : ''
    }
    if (img.complete && img.naturalWidth) fit()
    else img.addEventListener('load', fit, { once: true })
  }
}

export type Mermaid = (typeof import('mermaid'))['default']
let mermaidLoad: Promise<Mermaid> | null = null

export function loadMermaid(): Promise<Mermaid> {
  mermaidLoad ??= import('mermaid').then((m) => m.default)
  return mermaidLoad
}

export function prefersDark(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches
}

// Class names a drawing's source gives its shapes (classDef, class, cssClass, ":::") are the
// document's text: behind a prefix of ours none of them names a class of the interface's
// stylesheet. "default" styles every shape of the drawing and stays as it is.
const DRAWING_CLASS_PREFIX = 'dc-'
const prefixClasses = (names: string) =>
  names
    .split(',')
    .map((n) => (n === '' || n === 'default' ? n : DRAWING_CLASS_PREFIX + n))
    .join(',')

export function drawingSource(source: string): string {
  return source
    .split('\n')
    .map((line) => {
      let m = /^(\s*classDef\s+)(\S+)(.*)$/.exec(line)
      if (m) return m[1] + prefixClasses(m[2]) + m[3]
      m = /^(\s*class\s+\S+\s+)([^\s;{]+)(\s*;?\s*)$/.exec(line)
      if (m) return m[1] + prefixClasses(m[2]) + m[3]
      m = /^(\s*cssClass\s+"[^"]*"\s+)([^\s;]+)(.*)$/.exec(line)
      if (m) return m[1] + prefixClasses(m[2]) + m[3]
      return line.replace(/:::([^\s;:{([]+)/g, (_, name: string) => ':::' + prefixClasses(name))
    })
    .join('\n')
}

// Labels may hold a little HTML of the document's, which the drawing's sanitiser keeps with its
// class, id and style: inside a label only the markup stays.
export function scrubDrawing(svgHost: Element): void {
  for (const label of Array.from(svgHost.getElementsByTagName('foreignObject'))) {
    for (const el of Array.from(label.querySelectorAll('span *'))) {
      el.removeAttribute('class')
      el.removeAttribute('id')
      el.removeAttribute('style')
    }
  }
}

// Each diagram is drawn with the colour scheme of the moment; a failed drawing keeps its code.
export async function renderDiagrams(container: HTMLElement, idPrefix: string, nextId: () => number): Promise<void> {
  const blocks = Array.from(container.querySelectorAll<HTMLElement>('pre > code.language-mermaid'))
  if (blocks.length === 0) return
  const mermaid = await loadMermaid()
  mermaid.initialize({ startOnLoad: false, securityLevel: 'strict', theme: prefersDark() ? 'dark' : 'default' })
  for (const code of blocks) {
    const pre = code.parentElement
    if (!pre || !pre.isConnected) continue
    const id = `${idPrefix}${nextId()}`
    try {
      const { svg } = await mermaid.render(id, drawingSource(code.textContent ?? ''))
      if (!pre.isConnected) continue
      const diagram = document.createElement('div')
      diagram.className = 'diagram'
      diagram.innerHTML = svg
      scrubDrawing(diagram)
      pre.replaceWith(diagram)
    } catch {
      document.getElementById(id)?.remove()
      document.getElementById(`d${id}`)?.remove()
    }
  }
}

export interface LinkHandlers {
  openDocument: (id: string) => void
  openAsset: (reference: string) => void
}

// A click inside the body never navigates the web view; the written target decides what happens.
export function handleBodyClick(event: MouseEvent, container: HTMLElement, handlers: LinkHandlers): void {
  const target = event.target instanceof Element ? event.target : null
  const link = target?.closest('a')
  if (!link || !container.contains(link)) return
  event.preventDefault()
  // A drawing's links are SVG links, whose target may stand in the older xlink attribute.
  const href = link.getAttribute('href') ?? link.getAttributeNS('http://www.w3.org/1999/xlink', 'href') ?? ''
  switch (classifyLink(href)) {
    case 'document':
      handlers.openDocument(href)
      break
    case 'external':
      openExternal(href)
      break
    case 'asset':
      handlers.openAsset(href)
      break
    case 'none':
      break
  }
}
