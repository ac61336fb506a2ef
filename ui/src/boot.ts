// Start-up: the stored language and the likely language's texts, asked for before the rest of the
// interface has loaded, so that both arrive while the entry chunk is still being read. The page's
// inline script has already sent the question in the window; served by the test bridge, it is sent
// from here.
import { settleReply } from './lib/bridge'
import { call } from './lib/commands'
import { chooseLocale, otherCatalogues } from './languages'

const systemLanguage = typeof navigator === 'undefined' ? null : navigator.language
const asked = (globalThis as { __pexaStart?: Promise<unknown> | null }).__pexaStart

// A failed answer counts as "nothing stored", as it always has.
export const storedLanguage: Promise<unknown> = (asked ? asked.then((reply) => settleReply(reply)) : call('app_locale')).catch(() => null)

// The stored language's texts, when they differ, are loaded by the start-up that awaits the answer.
// This load is a head start only: the start-up loads the chosen language again.
const likely = chooseLocale(null, systemLanguage)
if (likely !== 'en') void otherCatalogues[likely]().catch(() => {})
