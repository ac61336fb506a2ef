// The display width of an image lives in its destination's fragment: "#w=" and a per-cent value.
export const IMAGE_WIDTHS = [25, 50, 75, 100] as const
export type ImageWidth = (typeof IMAGE_WIDTHS)[number]

// Any other fragment, or none, means the image's own size.
export function imageWidth(src: string): ImageWidth | null {
  const hash = src.indexOf('#')
  if (hash < 0) return null
  const m = /^w=(25|50|75|100)$/.exec(src.slice(hash + 1))
  return m ? (Number(m[1]) as ImageWidth) : null
}

// A width replaces everything after the first "#"; the own size leaves no fragment.
export function withImageWidth(src: string, width: ImageWidth | null): string {
  const hash = src.indexOf('#')
  const address = hash < 0 ? src : src.slice(0, hash)
  return width === null ? address : `${address}#w=${width}`
}

// Only repository assets load through the local-file scheme; anything else stays as written,
// and the page's image policy keeps remote addresses from loading.
export function imageSource(address: string, repoPath: string, toLocal: (path: string) => string): string {
  return address.startsWith('assets/') ? toLocal(`${repoPath.replace(/[/\\]+$/, '')}/${address}`) : address
}
