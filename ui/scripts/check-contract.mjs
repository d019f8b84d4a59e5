// The drift test of the page's contract with the launcher: runs the launcher's table export into a
// temporary folder, generates the page's types from it and compares them, byte for byte, with the
// checked-in ui/src/bridge/generated.ts. Either side changed alone fails it.
//
//   node ui/scripts/check-contract.mjs <tamsel-command-table executable>
//
// Exits 0 when the file is current; otherwise says how to regenerate it and exits 1.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { GENERATED_FILE, REGENERATE_COMMAND, generateContract } from "./generate-contract.mjs";

const [tool] = process.argv.slice(2);
if (!tool) {
  console.error("usage: node ui/scripts/check-contract.mjs <tamsel-command-table>");
  process.exit(2);
}

const folder = mkdtempSync(join(tmpdir(), "tamsel-contract-"));
try {
  const table = join(folder, "command-table.json");
  execFileSync(tool, [table], { stdio: "inherit" });
  const expected = generateContract(JSON.parse(readFileSync(table, "utf8")));
  const current = readFileSync(GENERATED_FILE, "utf8");
  if (current !== expected) {
    const currentLines = current.split("\n");
    const expectedLines = expected.split("\n");
    let line = 0;
    while (currentLines[line] === expectedLines[line]) line += 1;
    console.error(`ui/src/bridge/generated.ts is stale: run ${REGENERATE_COMMAND}`);
    console.error(`first difference at line ${line + 1}:`);
    console.error(`  checked in: ${currentLines[line] ?? "(end of file)"}`);
    console.error(`  generated:  ${expectedLines[line] ?? "(end of file)"}`);
    process.exitCode = 1;
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
