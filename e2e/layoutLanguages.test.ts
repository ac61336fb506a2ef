// The cockpit's screens and dialogs in French, Italian and Spanish, walked as layout.test.ts walks
// them in English and German: in a file of their own, so the two walks run side by side.
import { describe, expect, it } from 'vitest'
import { layoutSession, LOCALES, walkCockpit } from './helpers/screens'

describe('layout of every screen and dialog', () => {
  const session = layoutSession()

  it('holds the cockpit, its screens and its dialogs together in French, Italian and Spanish', async () => {
    const skipped = await walkCockpit(
      session,
      LOCALES.filter((l) => l !== 'en' && l !== 'de'),
    )
    expect({ skipped, faults: session.faults, errors: session.errors }).toEqual({ skipped: [], faults: [], errors: [] })
  }, 480_000)
})
