// The page's lint: ESLint's and typescript-eslint's recommended rules, with the type-aware ones,
// and React's hooks rules. `./dev test` runs it (the CTest test ui_lint); a warning fails it too.
// A rule that is off says why beside it.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommendedTypeChecked,
  reactHooks.configs.flat.recommended,
  {
    languageOptions: {
      // The page's sources with the browser's types, the suites and their configs with Node's.
      parserOptions: {
        project: ["./tsconfig.json", "./tsconfig.test.json"],
        tsconfigRootDir: import.meta.dirname,
      },
    },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      // The shell rejects with the failure's plain text, never an Error object, and the preview and
      // the suites' stand-ins fail as it does; the page reads every failure as text.
      "@typescript-eslint/only-throw-error": "off",
      "@typescript-eslint/prefer-promise-reject-errors": "off",
      // Every bridge operation answers a promise: a stand-in answers one with an async function
      // that has nothing to wait for, so that even its throw arrives as a rejection.
      "@typescript-eslint/require-await": "off",
    },
  },
  {
    files: ["src/**"],
    languageOptions: { globals: globals.browser },
  },
  {
    // The way to native code is the page's lowest layer: the rules above it read its records,
    // and it reads none of theirs.
    files: ["src/bridge/**"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: ["**/core/**", "**/hooks/**", "**/ui/**"],
              message: "bridge/ is the page's lowest layer: core/, hooks/ and ui/ import it",
            },
          ],
        },
      ],
    },
  },
  {
    files: ["test/**"],
    rules: {
      // Assertions on mocked operations (`expect(api.saveSettings)`) name a method without
      // calling it, which is what this rule exists to refuse.
      "@typescript-eslint/unbound-method": "off",
      // Vitest's asymmetric matchers and JSON.parse answer `any` by their types.
      "@typescript-eslint/no-unsafe-argument": "off",
      "@typescript-eslint/no-unsafe-assignment": "off",
      "@typescript-eslint/no-unsafe-call": "off",
      "@typescript-eslint/no-unsafe-return": "off",
      // The injected shell scripts are run from their text, as the web view runs them.
      "@typescript-eslint/no-implied-eval": "off",
      // `getByLabelText(…) as HTMLInputElement` names the element a case expects; the rule would
      // only trade each cast for a type argument that checks no more.
      "@typescript-eslint/no-unnecessary-type-assertion": "off",
    },
  },
  {
    // The build's scripts are plain JavaScript that no tsconfig holds: no types to lint with.
    files: ["scripts/**", "eslint.config.js"],
    extends: [tseslint.configs.disableTypeChecked],
  },
  {
    files: ["scripts/**", "test/**", "*.config.{js,ts}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
