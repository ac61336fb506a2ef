import { fileURLToPath } from 'node:url'
import { defineConfig, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import VueI18nPlugin from '@intlify/unplugin-vue-i18n/vite'
import { cataloguesAsJson } from './vite.catalogues'

const underTest = !!process.env.VITEST

// The entry chunk holds only the first screen (the top bar and the folder choice; the open
// company's panes come with cockpit.ts): it is parsed before the first paint. Everything the
// first screen does not show — editors, diagrams, dialogs, settings — is imported where it is
// used with `defineAsyncComponent(() => import('./X.vue'))` (a component) or `await import('…')`
// (a library), and listed here, so that a static import that pulls it back
// into the entry chunk fails the build instead of slowing every start.
const onDemand: RegExp[] = [
  /\/node_modules\/mermaid\//,
  /\/src\/components\/dialogs\/UnsavedDialog\.vue/,
  /\/src\/components\/dialogs\/StartSystemDialog\.vue/,
  /\/src\/components\/dialogs\/VersionViewerDialog\.vue/,
  /\/src\/components\/dialogs\/ExclusionDialog\.vue/,
  /\/src\/components\/settings\/SettingsView\.vue/,
  /\/src\/components\/dialogs\/ImportWizard\.vue/,
  /\/src\/lib\/convert\/convert\.ts/,
  /\/src\/components\/settings\//,
  /\/src\/components\/(editor\/EditorPane|dialogs\/NewDocDialog|dialogs\/NewVersionDialog)\.vue/,
  /\/src\/lib\/editor\//,
  /\/node_modules\/@milkdown\//,
  /\/src\/components\/records\/(ManagementReviewPane|AuditPane|CapaPane|ScheduleAuditDialog|NewCapaDialog)\.vue/,
  /\/src\/locales\/(de|fr|it|es)\.json/,
  /\/src\/cockpit\.ts/,
  /\/src\/components\/(reader\/DocumentTree|reader\/DocumentReader|reader\/ReadControls|editor\/EditControls|records\/RecordControls|review\/ReviewControls|shared\/ControlsContext|shared\/ClauseLinks|review\/ReviewPane|dialogs\/RetireDialog|dialogs\/IdentitySetup|homes\/AttentionInbox)\.vue/,
  /\/src\/components\/(homes\/HandbookHome|homes\/ReadinessHome|homes\/AuditCapaHome|homes\/KnowledgeView|shared\/PaneSplitter)\.vue/,
]

function entryHoldsFirstScreenOnly(): Plugin {
  return {
    name: 'entry-holds-first-screen-only',
    apply: 'build',
    generateBundle(_options, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk' || !chunk.isEntry) continue
        const found = Object.keys(chunk.modules).filter((id) => onDemand.some((p) => p.test(id)))
        if (found.length > 0) {
          this.error(`loaded on demand, yet statically imported into the entry chunk: ${found.join(', ')}`)
        }
      }
    },
  }
}

// The page's inline start-up script (it asks for the stored language) goes right after the entry
// script's tag: the entry chunk is then requested before the page's first script runs, and the
// stylesheet, which would hold an inline script back until it has loaded, comes after it.
function startScriptAfterEntry(): Plugin {
  return {
    name: 'start-script-after-entry',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const start = /\s*<script>[^<]*<\/script>/.exec(html)
        const entry = /<script type="module"[^>]*><\/script>/.exec(html)
        if (!start || !entry) throw new Error('start-script-after-entry: the page lacks its start-up or entry script')
        const rest = html.slice(0, start.index) + html.slice(start.index + start[0].length)
        const at = rest.indexOf(entry[0]) + entry[0].length
        return rest.slice(0, at) + start[0] + rest.slice(at)
      },
    },
  }
}

function workerBuilds(): Plugin {
  const withoutDom: Record<string, string> = {
    'decode-named-character-reference': fileURLToPath(new URL('./node_modules/decode-named-character-reference/index.js', import.meta.url)),
  }
  return {
    name: 'worker-builds',
    enforce: 'pre',
    resolveId(id) {
      return withoutDom[id] ?? null
    },
  }
}

export default defineConfig({
  plugins: [
    vue(),
    entryHoldsFirstScreenOnly(),
    startScriptAfterEntry(),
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
    cataloguesAsJson(),
  ],
  base: '/',
  // The converter's worker has no document: packages that offer a build for workers are taken in
  // it (the entity decoder's browser build creates an element as it loads).
  worker: {
    plugins: () => [workerBuilds()],
  },
  // ASCII output: a script with any character beyond Latin-1 is held and parsed as 16-bit text,
  // which makes the entry chunk slower to parse before the first screen.
  esbuild: { charset: 'ascii' },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    // Images stay files: the policy's img-src admits the application's own origin, not data URLs.
    assetsInlineLimit: 0,
  },
  test: {
    // Each test file still gets a document and modules of its own, in a fresh context, but the
    // worker processes live on: the DOM library and the test runner are loaded once per worker
    // instead of once per file, which was most of the run's processor time.
    pool: 'vmForks',
    environment: 'jsdom',
    setupFiles: ['src/everyLanguage.setup.ts'],
    include: ['src/**/*.test.ts'],
    exclude: ['src/**/*.browser.test.ts', 'node_modules/**'],
  },
})
