import { afterEach, describe, expect, it, vi } from 'vitest'

// The start-up module reads what the page's inline script left and asks on its own otherwise.
async function freshStart(asked: Promise<unknown> | null | undefined, viaBridge: () => Promise<unknown>) {
  vi.resetModules()
  const invoke = vi.fn(viaBridge)
  vi.doMock('./lib/bridge', async (importOriginal) => ({ ...(await importOriginal<object>()), invoke }))
  ;(globalThis as { __pexaStart?: unknown }).__pexaStart = asked
  const { storedLanguage } = await import('./boot')
  return { stored: await storedLanguage, invoke }
}

afterEach(() => {
  delete (globalThis as { __pexaStart?: unknown }).__pexaStart
  vi.doUnmock('./lib/bridge')
})

describe('the stored language at start-up', () => {
  it.each([
    ['an answer', { ok: 'fr' }, 'fr'],
    ['nothing stored', { ok: null }, null],
    ['a refusal', { err: 'read_failed' }, null],
    ['a broken reply', 'garbage', null],
  ])('the window asked first, %s: taken without asking again', async (_, reply, expected) => {
    const { stored, invoke } = await freshStart(Promise.resolve(reply), async () => 'de')
    expect(stored).toBe(expected)
    expect(invoke).not.toHaveBeenCalled()
  })

  it('without the window, asks the back end itself; a failure counts as nothing stored', async () => {
    const asked = await freshStart(undefined, async () => 'es')
    expect(asked.stored).toBe('es')
    expect(asked.invoke).toHaveBeenCalledWith('app_locale', {})
    expect((await freshStart(null, async () => Promise.reject('backend_unreachable'))).stored).toBeNull()
  })
})
