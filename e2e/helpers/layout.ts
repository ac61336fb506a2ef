// What a person would call broken in the frame and the reader, measured in the page: labels of
// the metadata grid on top of each other or cut, words broken where they had room, a middle pane
// that scrolls sideways, a page that is taller than the window or has scrolled. Runs in the page
// (sent as source text), so it uses nothing but the DOM.
export function layoutFaults(): string[] {
  const faults: string[] = []
  const text = (e: Element) => (e.textContent ?? '').trim()
  const meets = (a: DOMRect, b: DOMRect) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5

  // The box of the label's text, not of its element: text that runs out of its element is what
  // lands on the neighbour.
  const inked = (e: Element) => {
    const range = document.createRange()
    range.selectNodeContents(e)
    return range.getBoundingClientRect()
  }
  const labels = Array.from(document.querySelectorAll('.meta-grid dt'))
  for (let i = 0; i < labels.length; i++)
    for (let j = i + 1; j < labels.length; j++)
      if (meets(inked(labels[i]), inked(labels[j]))) faults.push(`labels overlap: ${text(labels[i])} / ${text(labels[j])}`)

  const grid = document.querySelector('.meta-grid')
  for (const el of Array.from(document.querySelectorAll('.meta-grid dt, .meta-grid dd'))) {
    const cell = (el.parentElement as Element).getBoundingClientRect()
    const box = el.getBoundingClientRect()
    if (el.scrollWidth > el.clientWidth + 1 || box.right > cell.right + 0.5) faults.push(`outside its cell: ${text(el)}`)
    // A word split over two lines, unless it alone is wider than its column (values only).
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT)
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const content = node.textContent ?? ''
      for (const m of content.matchAll(/\S+/g)) {
        const range = document.createRange()
        range.setStart(node, m.index ?? 0)
        range.setEnd(node, (m.index ?? 0) + m[0].length)
        const tops = new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top)))
        if (tops.size < 2) continue
        const probe = document.createElement('span')
        probe.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap'
        probe.textContent = m[0]
        el.append(probe)
        const wider = probe.getBoundingClientRect().width > cell.width
        probe.remove()
        if (el.tagName === 'DT' || !wider) faults.push(`word broken: ${m[0]}`)
      }
    }
  }
  const mid = document.querySelector('.pane-mid')
  if (grid && mid && grid.getBoundingClientRect().right > mid.getBoundingClientRect().right + 0.5) faults.push('grid wider than the pane')
  if (mid && mid.scrollWidth > mid.clientWidth) faults.push(`middle pane scrolls sideways (${mid.scrollWidth} > ${mid.clientWidth})`)

  const page = document.scrollingElement as Element
  if (page.scrollTop !== 0 || page.scrollLeft !== 0) faults.push(`page scrolled to ${page.scrollLeft},${page.scrollTop}`)
  if (page.scrollHeight > window.innerHeight || page.scrollWidth > window.innerWidth)
    faults.push(`page larger than the window (${page.scrollWidth} × ${page.scrollHeight})`)
  const bar = document.querySelector('.topbar')
  if (bar && bar.getBoundingClientRect().top !== 0) faults.push('top bar moved')
  // The top bar's parts side by side, none running into the next or out of the window, its
  // buttons whole and the search box wide enough to type in. (A long company name may end in an
  // ellipsis.)
  const parts = bar ? Array.from(bar.querySelectorAll('.brand, .gs-input, .repo-actions > *')) : []
  for (let i = 0; i < parts.length; i++) {
    const box = parts[i].getBoundingClientRect()
    if (box.right > window.innerWidth + 0.5) faults.push(`out of the window: ${parts[i].className}`)
    if (parts[i].tagName === 'BUTTON' && parts[i].scrollWidth > parts[i].clientWidth + 1) faults.push(`cut: ${parts[i].className}`)
    for (let j = i + 1; j < parts.length; j++)
      if (meets(box, parts[j].getBoundingClientRect())) faults.push(`top bar overlap: ${parts[i].className} / ${parts[j].className}`)
  }
  const search = bar?.querySelector('.gs-input')
  if (search && search.getBoundingClientRect().width < 110) faults.push('search box too narrow')
  return faults
}

// The same check as source text for a WebDriver script.
export const layoutFaultsScript = `return (${layoutFaults.toString()})()`

// What a person would call broken on any screen or dialog, measured in the page: something that
// scrolls sideways, text cut off or covered by its neighbour, and a word split over two lines
// although it had room (a date split at its hyphens always counts). Returns one line per fault,
// naming the element; runs in the page (sent as source text), so it uses nothing but the DOM.
export function screenFaults(): string[] {
  const faults = new Set<string>()
  const name = (e: Element) => {
    const cls = typeof e.className === 'string' && e.className.trim() ? '.' + e.className.trim().split(/\s+/).slice(0, 2).join('.') : ''
    const text = (e.textContent ?? '').trim().replace(/\s+/g, ' ').slice(0, 40)
    return `${e.tagName.toLowerCase()}${cls}${text ? ` "${text}"` : ''}`
  }
  const visible = (e: Element) => {
    if (!(e instanceof HTMLElement) && !(e instanceof SVGElement)) return false
    // (Visually hidden text for assistive technology is one pixel.)
    const box = e.getBoundingClientRect()
    if (box.width <= 1 || box.height <= 1) return false
    const style = getComputedStyle(e)
    return style.visibility !== 'hidden' && style.display !== 'none' && !e.closest('.sr-only, [aria-hidden="true"]')
  }
  // Places that scroll sideways on purpose: wide tables, code and diagrams of a document, and the
  // editor's own scrolling boxes.
  const meantToScroll = (e: Element) =>
    e.matches('pre, code, table, .table-scroll, .table-wrap, .diagram, .mermaid, .diff-scroll') ||
    e.closest('pre, .diagram, .table-scroll, .table-wrap') !== null

  const page = document.scrollingElement as Element
  if (page.scrollWidth > window.innerWidth || page.scrollLeft !== 0) faults.add(`page scrolls sideways (${page.scrollWidth} > ${window.innerWidth})`)
  const all = Array.from(document.body.querySelectorAll('*')).filter(visible)
  for (const el of all) {
    if (!(el instanceof HTMLElement) || meantToScroll(el)) continue
    const style = getComputedStyle(el)
    const scrolls = style.overflowX === 'auto' || style.overflowX === 'scroll'
    if (scrolls && el.scrollWidth > el.clientWidth + 1) faults.add(`scrolls sideways (${el.scrollWidth} > ${el.clientWidth}): ${name(el)}`)
    // Text that runs out of a box that hides its overflow, unless it ends in an ellipsis on purpose.
    if (
      (style.overflowX === 'hidden' || style.overflowX === 'clip') &&
      style.textOverflow !== 'ellipsis' &&
      el.children.length === 0 &&
      !el.matches('input, select, textarea') &&
      el.scrollWidth > el.clientWidth + 1
    )
      faults.add(`cut off: ${name(el)}`)
  }

  // A drop-down whose chosen text, or an empty field whose example, is wider than the control:
  // "Convert to dr". Measured with the control's own font; the arrow of a drop-down takes 20 px.
  // An invitation that trails off ("Search documents…") may end sooner.
  const probe = document.createElement('span')
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;left:-9999px'
  document.body.append(probe)
  for (const el of all) {
    const shown =
      el instanceof HTMLSelectElement
        ? (el.selectedOptions[0]?.textContent ?? '')
        : el instanceof HTMLInputElement && el.value === ''
          ? el.placeholder
          : ''
    if (shown.trim() === '' || shown.trim().endsWith('…')) continue
    const style = getComputedStyle(el)
    probe.style.font = style.font
    probe.textContent = shown
    const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - (el instanceof HTMLSelectElement ? 20 : 0)
    if (probe.getBoundingClientRect().width > room + 1) faults.add(`control cut: ${el.tagName.toLowerCase()} "${shown.trim()}"`)
  }
  probe.remove()

  // Neighbours in a row or grid that cover each other (a remove button over a chip's text, a
  // label over its value).
  const meets = (a: DOMRect, b: DOMRect) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1
  const containers = new Set(all.map((e) => e.parentElement).filter((p): p is HTMLElement => p !== null))
  for (const box of containers) {
    const display = getComputedStyle(box).display
    if (!/flex|grid/.test(display)) continue
    const kids = Array.from(box.children).filter((k) => {
      if (!visible(k)) return false
      const position = getComputedStyle(k).position
      return position !== 'absolute' && position !== 'fixed'
    })
    if (kids.length < 2 || kids.length > 40) continue
    const rects = kids.map((k) => k.getBoundingClientRect())
    for (let i = 0; i < kids.length; i++)
      for (let j = i + 1; j < kids.length; j++) if (meets(rects[i], rects[j])) faults.add(`overlap: ${name(kids[i])} / ${name(kids[j])}`)
  }

  // Words split over two lines although they would have fitted on one.
  const blockOf = (e: Element): Element => {
    let at: Element | null = e
    while (at && getComputedStyle(at).display.startsWith('inline')) at = at.parentElement
    return at ?? e
  }
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
  const range = document.createRange()
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement
    if (!parent || !visible(parent) || parent.closest('.ProseMirror, .doc-body pre, svg, textarea, .diff-line')) continue
    const content = node.textContent ?? ''
    if (content.trim().length < 4) continue
    for (const m of content.matchAll(/\S{4,}/g)) {
      range.setStart(node, m.index ?? 0)
      range.setEnd(node, (m.index ?? 0) + m[0].length)
      const rects = Array.from(range.getClientRects()).filter((r) => r.width > 0)
      const tops = new Set(rects.map((r) => Math.round(r.top)))
      if (tops.size < 2) continue
      const word = m[0].replace(/[.,;:!?)"»“”]+$/, '')
      const date = /^\d{1,4}[-./]\d{1,2}[-./]\d{1,4}$/.test(word)
      // A compound may break after its own hyphen, dash or slash, a date never: find the first
      // letter on the next line and look at the one before it.
      const start = m.index ?? 0
      const topOf = (i: number) => {
        range.setStart(node as Text, start + i)
        range.setEnd(node as Text, start + i + 1)
        return Math.round(range.getBoundingClientRect().top)
      }
      const first = topOf(0)
      let at = 1
      while (at < m[0].length && topOf(at) === first) at++
      if (!date && /[-‐–—/]/.test(m[0][at - 1] ?? '')) continue
      // Fingerprints, paths and addresses have no words to break between.
      if (!date && (word.length >= 24 || /[/:@\\]/.test(word))) continue
      // Only a word wider than half its pane or dialog (a path, an address) may break: a narrower
      // one broke because the layout gave it too little room.
      const width = rects.reduce((sum, r) => sum + r.width, 0)
      const room = (parent.closest('.pane, [role="dialog"], .connect') as HTMLElement | null)?.clientWidth ?? window.innerWidth
      if (!date && width > Math.max((blockOf(parent) as HTMLElement).clientWidth - 2, room / 2)) continue
      faults.add(`word broken: ${word} in ${name(parent)}`)
    }
  }
  return Array.from(faults)
}
