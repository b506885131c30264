// ESLint's recommended rules and a few more, for the browser client (plain
// ES modules, run as they are), its unit tests and the browser tests.
// `ctest -R web_lint` runs it with the packages locked in tests/web.
const js = require('@eslint/js');
const globals = require('globals');

const shared = {
  'no-var': 'error',
  'prefer-const': 'error',
  eqeqeq: ['error', 'always'],
  'no-shadow': 'error',
  'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
  'no-implicit-globals': 'error',
  'no-throw-literal': 'error',
};

module.exports = [
  { ignores: ['build*/**', '**/node_modules/**'] },
  js.configs.recommended,
  {
    files: ['web/**/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: globals.browser },
    rules: shared,
  },
  {
    // The model and its tests run in Node as well as in the page.
    files: ['tests/web/**/*.mjs'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: globals.node },
    rules: shared,
  },
  {
    // Node scripts that drive the page: their callbacks for page.evaluate run in the browser.
    files: ['tests/e2e/**/*.js', 'bench/web/**/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'commonjs', globals: { ...globals.node, ...globals.browser } },
    rules: shared,
  },
  { files: ['eslint.config.cjs'], languageOptions: { sourceType: 'commonjs', globals: globals.node } },
];
