import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import VueI18nPlugin from '@intlify/unplugin-vue-i18n/vite'

const underTest = !!process.env.VITEST

export default defineConfig({
  plugins: [
    vue(),
    // The page's content-security policy has no 'unsafe-eval': the catalogues are compiled to
    // message functions at build time and the shipped library is the runtime-only build. Tests
    // keep the full build so that they can compile small catalogues of their own.
    VueI18nPlugin({
      include: [fileURLToPath(new URL('./src/locales/*.json', import.meta.url))],
      runtimeOnly: !underTest,
      compositionOnly: true,
      fullInstall: false,
      strictMessage: true,
      escapeHtml: false,
    }),
  ],
  base: '/',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    // Images stay files: the policy's img-src admits the application's own origin, not data URLs.
    assetsInlineLimit: 0,
  },
  test: { environment: 'jsdom', include: ['src/**/*.test.ts'], exclude: ['src/**/*.browser.test.ts', 'node_modules/**'] },
})
