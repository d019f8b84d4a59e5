// Runs the end-to-end suite against a built page folder, saving screenshots in a folder of the
// build. Skips (exit 77, which CTest reports as skipped) only when Debian's chromium is absent.
//
//   node scripts/run-e2e.mjs <dist-folder> <screenshot-folder>
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const CHROMIUM = "/usr/bin/chromium";
const [dist, screenshots] = process.argv.slice(2);
if (!dist || !screenshots) {
  console.error("usage: node run-e2e.mjs <dist-folder> <screenshot-folder>");
  process.exit(2);
}
if (!existsSync(CHROMIUM)) {
  console.log(`skipped: ${CHROMIUM} is missing (apt-get install chromium); the end-to-end suite needs it`);
  process.exit(77);
}
if (!existsSync(join(dist, "index.html"))) {
  console.error(`${dist}/index.html is missing: build the page first (cmake --build <build> --target tamsel_page)`);
  process.exit(1);
}

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
const run = spawnSync(
  process.execPath,
  [join(ui, "node_modules/vitest/vitest.mjs"), "run", "--config", "vitest.e2e.config.ts"],
  {
    cwd: ui,
    stdio: "inherit",
    env: { ...process.env, TAMSEL_DIST: dist, TAMSEL_SCREENSHOTS: screenshots, TAMSEL_CHROMIUM: CHROMIUM },
  },
);
process.exit(run.status ?? 1);
