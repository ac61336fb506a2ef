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
