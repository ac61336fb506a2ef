// The interface's lint rules: the recommended sets of ESLint, typescript-eslint and the Vue plugin,
// with the compiler's types for the promise rules; layout is left to Prettier (eslint-config-prettier
// turns off every rule that would fight it).
import { defineConfig } from 'eslint/config'
import js from '@eslint/js'
import tseslint from 'typescript-eslint'
import vue from 'eslint-plugin-vue'
import prettier from 'eslint-config-prettier'
import globals from 'globals'

export default defineConfig(
  { ignores: ['dist/', 'node_modules/', 'src/lib/generated/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  vue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      // A leading underscore names a parameter that is there for its position only (mock signatures).
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      // Panes are handed the state holders of the view around them (reactive objects with their own
      // methods) and edit them in place; replacing a prop outright is still caught.
      'vue/no-mutating-props': ['error', { shallowOnly: true }],
      // An optional prop typed `x?: T` is undefined when absent, as its type already says.
      'vue/require-default-prop': 'off',
    },
  },
  {
    // A promise nobody awaits loses its failure; one handed where nothing awaits it (an event
    // listener, a condition) is a mistake the types show. Fire-and-forget is written `void`.
    files: ['**/*.ts', '**/*.vue'],
    languageOptions: {
      parserOptions: {
        projectService: { allowDefaultProject: ['vitest.bench.config.ts', 'bench/*.ts'] },
        tsconfigRootDir: import.meta.dirname,
        extraFileExtensions: ['.vue'],
      },
    },
    rules: {
      '@typescript-eslint/no-floating-promises': 'error',
      '@typescript-eslint/no-misused-promises': 'error',
    },
  },
  {
    // Components read and change state through the stores, the only callers of the back end.
    files: ['src/components/**', 'src/App.vue'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: '(^|/)lib/(generated/)?commands$',
              message: 'Components call the back end through a store (lib/stores), never the command client.',
            },
          ],
        },
      ],
    },
  },
  {
    // The back end renders these sections from the knowledge pages built into the program. (A
    // comment in the template would be a node of its own in the development build.)
    files: ['src/components/homes/KnowledgeView.vue'],
    rules: { 'vue/no-v-html': 'off' },
  },
  prettier,
)
