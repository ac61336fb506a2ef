import { defineConfig } from 'vitest/config'

// Each test file starts its own bridge server and browser; two at a time keep a two-core machine
// responsive.
export default defineConfig({
  test: {
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    poolOptions: { forks: { maxForks: 2, minForks: 1 } },
  },
})
