import { defineConfig } from "vitest/config";

// The end-to-end suite: one browser, the files run one after another; each test opens its own page.
export default defineConfig({
  ...(process.env.TAMSEL_VITEST_CACHE ? { cacheDir: process.env.TAMSEL_VITEST_CACHE } : {}),
  test: {
    include: ["test/e2e/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 20_000,
    hookTimeout: 30_000,
  },
});
