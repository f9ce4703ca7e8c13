// ESLint for the dashboard (public/js: page modules and the feed's worker) and its browser
// tests (tests/browser: Node). scripts/lint-web runs it. On top of eslint's recommended set,
// only rules that catch real faults in code like ours, not matters of taste (Prettier owns
// the layout).
import js from '@eslint/js';
import globals from 'globals';

export default [
  // The copied chart library is not ours to lint.
  { ignores: ['public/vendor/**'] },
  js.configs.recommended,
  {
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // `==` coerces; `== null` is kept as the one idiom for "null or undefined".
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      // A `let` never reassigned hides which state really changes.
      'prefer-const': 'error',
      'no-var': 'error',
      // A variable or class used before its declaration in the same scope is in its temporal
      // dead zone; hoisted functions, and functions that run later, are fine.
      'no-use-before-define': ['error', { functions: false, classes: true, variables: false }],
      // A value returned from a Promise executor is lost; a map() callback that forgets to
      // return gives a list of undefined.
      'no-promise-executor-return': 'error',
      'array-callback-return': 'error',
      // `${x}` inside plain quotes is a template that was meant and never made.
      'no-template-curly-in-string': 'error',
      // A loop whose condition nothing in it changes, or that can only run once.
      'no-unmodified-loop-condition': 'error',
      'no-unreachable-loop': 'error',
      'no-self-compare': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
      'no-unused-vars': ['error', { args: 'after-used', argsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
  { files: ['public/js/**/*.js'], languageOptions: { globals: globals.browser } },
  { files: ['public/js/feed-worker.js'], languageOptions: { globals: globals.worker } },
  // The tests run in Node; the callbacks they hand to page.evaluate() run in the page.
  {
    files: ['tests/browser/**/*.mjs', 'eslint.config.js'],
    languageOptions: { globals: { ...globals.node, document: 'readonly' } },
  },
];
