import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The unit and jsdom suites. Each build folder may point the cache at its own place, so two
// builds running the suites at once share nothing they write.
export default defineConfig({
  plugins: [react()],
  ...(process.env.TAMSEL_VITEST_CACHE ? { cacheDir: process.env.TAMSEL_VITEST_CACHE } : {}),
  test: {
    include: ["test/unit/**/*.test.{ts,tsx}"],
    environment: "node",
    setupFiles: ["test/unit/setup.ts"],
    pool: "threads",
    restoreMocks: true,
    // Only a guard against a hang (the defaults, 5 s and 10 s, are deadlines a busy CI machine
    // running the native suites beside these can miss).
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
