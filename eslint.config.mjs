// ESLint for every JavaScript file of the project: the dashboard (www/), its tests and the
// benchmarks. Run it with `scripts/lint-js` (part of the test command).
//
// The rules are the ones that find faults in plain JavaScript: names used but never
// defined (per kind of file: page, worker, Node), variables never used, globals made by
// accident, and the transfer engine (www/app/transfer/) reaching into a screen module.
import js from '@eslint/js';
import globals from 'globals';

// What the dashboard's scripts publish on the page, for test code that runs in the page.
const pageGlobals = Object.fromEntries(
  ['KXCrypto', 'KXWasm', 'KXBundle', 'KXNoble', 'KXRoute', 'KXQR', 'KXMove', 'KXApp', 'kxNative'].map((name) => [
    name,
    'readonly',
  ]),
);

export default [
  { ignores: ['node_modules/**', 'build/**', 'build-*/**', 'www/kxaes-wasm.js'] },
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.mjs'],
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-unused-vars': ['error', { caughtErrors: 'none', ignoreRestSiblings: true }],
      'no-implicit-globals': 'error',
      eqeqeq: ['error', 'smart'],
      // Control characters in these patterns are the point (URLs refused for them, terminal
      // escapes in the tests), never a typing slip.
      'no-control-regex': 'off',
    },
  },
  // The page's own scripts: classic scripts that publish one global, also loaded in Node.
  {
    files: ['www/*.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.browser, ...globals.commonjs } },
  },
  // A classic script the cross-engine tests load into the page before the page's own.
  {
    files: ['tests/browser/lib/engines/page-hooks.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.browser } },
  },
  {
    files: ['www/kxworker.js', 'www/kxstream.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.worker } },
  },
  // The page's modules, bundled into app.js; the noble entry is bundled into noble.js.
  {
    files: ['www/app/**/*.js', 'www/src/**/*.js'],
    languageOptions: { sourceType: 'module', globals: { ...globals.browser } },
  },
  // Build steps run by Node.
  {
    files: ['www/wasm/*.js'],
    languageOptions: { sourceType: 'commonjs', globals: { ...globals.node } },
  },
  // Tests and benchmarks run in Node; those that drive a browser also hold functions that
  // run in the page (page.evaluate), where the page's globals are defined.
  {
    files: ['tests/**/*.mjs', 'bench/**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node } },
  },
  {
    files: ['tests/browser/**/*.mjs', 'bench/browser-*.mjs', 'bench/lib/*.mjs'],
    languageOptions: { globals: { ...globals.browser, ...pageGlobals } },
  },
  // Helpers that these files install in the page themselves before using them there.
  {
    files: ['tests/browser/kxwasm.test.mjs'],
    languageOptions: { globals: { rand: 'readonly', same: 'readonly', webSeal: 'readonly', recordNonce: 'readonly' } },
  },
  {
    files: ['bench/browser-crypto.mjs'],
    languageOptions: { globals: { nobleGcm: 'readonly' } },
  },
  // The transfer engine works for every screen and for none: it reports through events.
  {
    files: ['www/app/transfer/**/*.js'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['**/screens', '**/screens/**'],
              message: 'The transfer engine must not use a screen module: emit an event or move the helper out.',
            },
          ],
        },
      ],
    },
  },
];
