import { availableParallelism } from 'node:os'
import { defineConfig } from 'vitest/config'

// Each test file starts its own bridge server and browser, about one and a half cores' worth: one
// file per two cores, and never fewer than two at a time, keep the machine responsive.
const forks = Math.max(2, Math.floor(availableParallelism() / 2))

export default defineConfig({
  test: {
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    poolOptions: { forks: { maxForks: forks, minForks: 1 } },
  },
})
