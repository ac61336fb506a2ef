/// <reference types="@vitest/browser/providers/playwright" />
import { defineConfig } from 'vitest/config'
import base from './vite.config'

// Focus and layout need a real browser: jsdom gives every element a null offsetParent.
export default defineConfig({
  ...base,
    test: {
      include: ['src/**/*.browser.test.ts'],
      browser: {
        enabled: true,
        provider: 'playwright',
        headless: true,
        screenshotFailures: false,
        instances: [
          {
            browser: 'chromium',
            launch: {
              executablePath: process.env.PEXA_CHROMIUM ?? '/usr/bin/chromium',
              args: ['--no-sandbox', '--headless=new'],
            },
          },
        ],
      },
    },
})
