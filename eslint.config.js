// ESLint over every script of the project: the window's pages (ui/), the end-to-end tests and the
// benchmarks' drivers. The recommended rules, plus the few that catch what review found in this code
// (shadowed names, unused arguments of event handlers, loose equality).
'use strict';

const path = require('node:path');

// The linters are installed with the test tools (tests/e2e/install).
const tools = { paths: [path.join(__dirname, 'tests', 'e2e')] };
const js = require(require.resolve('@eslint/js', tools));
const globals = require(require.resolve('globals', tools));

module.exports = [
  { ignores: ['**/node_modules/**', 'build*/**'] },
  {
    files: ['**/*.js'],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: 2023, sourceType: 'commonjs' },
    rules: {
      ...js.configs.recommended.rules,
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'no-shadow': 'error',
      'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
      'prefer-const': 'error',
      'no-var': 'error',
    },
  },
  // The pages run in the window's web view, in strict mode, one script each.
  { files: ['ui/**/*.js'], languageOptions: { globals: { ...globals.browser } } },
  // The tests and benchmarks run under Node; the scripts they send to the page run in the browser.
  {
    files: ['tests/e2e/**/*.js', 'bench/**/*.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
