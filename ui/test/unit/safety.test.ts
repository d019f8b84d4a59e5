import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { expect, it } from "vitest";

const src = join(import.meta.dirname, "../../src");

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? sources(join(dir, entry.name)) : [join(dir, entry.name)],
  );
}

// Server and player texts are rendered as text only; nothing in the page may build markup from a
// string or set a style attribute (the policy refuses inline styles).
it("the page's sources hold no markup sinks", () => {
  const sinks = /innerHTML|outerHTML|dangerouslySetInnerHTML|insertAdjacentHTML|document\.write|\bstyle=\{/;
  const offenders = sources(src).filter((file) => sinks.test(readFileSync(file, "utf8")));
  expect(offenders).toEqual([]);
});
