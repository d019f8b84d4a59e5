import { defineConfig } from "vitest/config";

// The end-to-end suite: one browser, the files run one after another; the tests of a file share
// one page and load it afresh.
export default defineConfig({
  ...(process.env.TAMSEL_VITEST_CACHE ? { cacheDir: process.env.TAMSEL_VITEST_CACHE } : {}),
  test: {
    include: ["test/e2e/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    // Only a guard against a hang: CI machines may be slow and busy with the native suites.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
