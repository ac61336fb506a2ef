import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { isSafeUrl } from './safeUrl'

// The back end's table: the two sides must never disagree on a link.
const cases: { url: string; safe: boolean }[] = JSON.parse(
  readFileSync(resolve(process.cwd(), '../core/tests/fixtures/markdown/safe_urls.json'), 'utf8'),
)

describe('isSafeUrl', () => {
  it('has the shared cases', () => expect(cases.length).toBeGreaterThan(10))
  it.each(cases)('$url is safe: $safe', ({ url, safe }) => expect(isSafeUrl(url)).toBe(safe))
})
