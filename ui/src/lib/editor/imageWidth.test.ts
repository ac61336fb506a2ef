import { describe, expect, it } from 'vitest'
import { imageSource, imageWidth, withImageWidth } from './imageWidth'

describe('image width fragment', () => {
  it.each([
    ['assets/a.png', null],
    ['assets/a.png#w=25', 25],
    ['assets/a.png#w=100', 100],
    ['assets/a.png#w=33', null],
    ['assets/a.png#page=2', null],
    ['assets/a.png#w=50#x', null],
  ] as const)('%s reads as %s', (src, width) => expect(imageWidth(src)).toBe(width))

  it.each([
    ['assets/a.png#w=25', 50, 'assets/a.png#w=50'],
    ['assets/a.png#w=25', null, 'assets/a.png'],
    ['assets/a.png#page=2', 75, 'assets/a.png#w=75'],
    ['assets/a.png', 100, 'assets/a.png#w=100'],
    ['assets/a.png', null, 'assets/a.png'],
  ] as const)('%s with %s gives %s', (src, width, out) => expect(withImageWidth(src, width)).toBe(out))

  it('sends only repository assets through the local-file scheme', () => {
    const local = (p: string) => `local:${p}`
    expect(imageSource('assets/ab.png', '/repo/', local)).toBe('local:/repo/assets/ab.png')
    expect(imageSource('https://example.com/x.png', '/repo', local)).toBe('https://example.com/x.png')
    expect(imageSource('../etc/x.png', '/repo', local)).toBe('../etc/x.png')
  })
})
