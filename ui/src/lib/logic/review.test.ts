import { describe, expect, it } from 'vitest'
import { actionLineText } from './review'

describe('one comment, one action line', () => {
  it.each([
    ['Line one\r\nline two', 'Line one line two'],
    ['a\n\n\n- [ ] b', 'a - [ ] b'],
    ['tab\there\u0007bell', 'tab here bell'],
    ['para\u2028sep\u2029end\u0085x', 'para sep end x'],
    ['  trimmed  ', 'trimmed'],
  ])('%j becomes %j', (text, want) => expect(actionLineText(text)).toBe(want))
})
