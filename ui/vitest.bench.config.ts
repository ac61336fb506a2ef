/// <reference types="@vitest/browser/providers/playwright" />
import { defineConfig } from 'vitest/config'
import browser from './vitest.browser.config'

// The interface's own measurements in the real browser: `npx vitest run --config vitest.bench.config.ts`.
// They print figures and hold no limits; not part of the test run.
export default defineConfig({
  ...browser,
  test: { ...browser.test, include: ['bench/**/*.measure.ts'], testTimeout: 900_000, hookTimeout: 900_000 },
})
