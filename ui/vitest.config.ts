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
  },
});
