import { describe, expect, it } from 'vitest'
import { invoke } from './bridge'

describe('invoke', () => {
  it('rejects with a plain string', async () => {
    await expect(invoke('core_version')).rejects.toBe('not_available')
  })
})
