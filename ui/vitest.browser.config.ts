/// <reference types="@vitest/browser/providers/playwright" />
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'
import base from './vite.config'

// Modules the editor loads on demand are bundled before the run, so that finding one mid-run
// does not reload the page under a test.
const preBundled = [
  'mermaid',
  'mdast-util-to-markdown',
  ...['core', 'ctx', 'utils', 'plugin/history', 'plugin/listener', 'preset/commonmark', 'preset/gfm'].map((m) => `@milkdown/kit/${m}`),
  ...['keymap', 'model', 'state', 'view'].map((m) => `@milkdown/kit/prose/${m}`),
]

// Focus and layout need a real browser: jsdom gives every element a null offsetParent.
// The bundled modules are shared by the page and the converter's worker, which has no document:
// the entity decoder is taken in its build without one on both (the shipped build gives the
// worker its own, see vite.config.ts).
const withoutDom = {
  'decode-named-character-reference': fileURLToPath(new URL('./node_modules/decode-named-character-reference/index.js', import.meta.url)),
}

export default defineConfig({
  ...base,
  resolve: { ...base.resolve, alias: withoutDom },
  optimizeDeps: { include: preBundled },
  test: {
    include: ['src/**/*.browser.test.ts'],
    setupFiles: ['src/everyLanguage.setup.ts'],
    browser: {
      enabled: true,
      provider: 'playwright',
      headless: true,
      screenshotFailures: false,
      instances: [
        {
          browser: 'chromium',
          launch: {
            // The headless build of Chromium (as in the end-to-end tests).
            executablePath: process.env.PEXA_CHROMIUM ?? '/usr/lib/chromium/chromium-headless-shell',
            args: ['--no-sandbox', '--headless'],
          },
        },
      ],
    },
  },
})
