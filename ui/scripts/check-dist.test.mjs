// The folder check must refuse each way a build could break the page's contract; each case damages
// a copy of a real build and names the problem it must cause.
//
//   node scripts/check-dist.test.mjs <dist-folder>
import assert from "node:assert/strict";
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import { checkDist } from "./check-dist.mjs";

const dist = process.argv[2];
if (!dist) throw new Error("usage: node check-dist.test.mjs <dist-folder>");

const scratch = mkdtempSync(join(tmpdir(), "tamsel-dist-check-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

const built = (suffix) => readdirSync(join(dist, "assets")).find((f) => f.startsWith("index-") && f.endsWith(suffix));
const js = `assets/${built(".js")}`;
const css = `assets/${built(".css")}`;

const edit = (dir, file, change) => writeFileSync(join(dir, file), change(readFileSync(join(dir, file))));
const html = (change) => (dir) => edit(dir, "index.html", (b) => change(b.toString("utf8")));
const text = (file, change) => (dir) => edit(dir, file, (b) => change(b.toString("utf8")));
const bytes = (file, change) => (dir) =>
  edit(dir, file, (b) => {
    const copy = Buffer.from(b);
    change(copy);
    return copy;
  });

const cases = [
  ["a second chunk", (d) => writeFileSync(join(d, "assets/index-AAAAAAAA.js"), "export {};"), /one assets\/index-<hash>\.js, found 2/],
  ["a source map file", (d) => writeFileSync(join(d, `${js}.map`), "{}"), /\.js\.map: not one of the page's seven files/],
  ["a missing image", (d) => rmSync(join(d, "assets/quillet-logo.png")), /quillet-logo\.png: missing/],
  ["an inline script", html((h) => h.replace("</head>", "<script>alert(1)</script></head>")), /inline body/],
  ["a style attribute", html((h) => h.replace('<div id="root">', '<div id="root" style="color:red">')), /inline style attribute/],
  ["an event handler", html((h) => h.replace("<body>", '<body onload="go()">')), /inline onload attribute/],
  ["a <style> element", html((h) => h.replace("</head>", "<style>body{}</style></head>")), /<style> element/],
  ["a stale script name", html((h) => h.replace(js, "assets/index-ZZZZZZZZ.js")), /the only script/],
  ["a style sheet without crossorigin", html((h) => h.replace(/<link rel="stylesheet" crossorigin/, '<link rel="stylesheet"')), /the only link/],
  ["a module preload link", html((h) => h.replace("</head>", `<link rel="modulepreload" crossorigin href="/${js}"></head>`)), /the only link/],
  ["another theme colour", html((h) => h.replace("#23272e", "#000000")), /theme-color/],
  ["more than the root in the body", html((h) => h.replace('<div id="root"></div>', '<div id="root"></div><p>x</p>')), /only <div id="root">/],
  ["a source map comment", text(js, (s) => `${s}\n//# sourceMappingURL=index.js.map\n`), /names a source map/],
  ["a style sheet naming a missing image", text(css, (s) => `${s}.x{background:url(/assets/gone.png)}`), /refers to \/assets\/gone\.png/],
  ["a baseline JPEG", bytes("assets/minecraft-cave-background.jpg", (b) => (b[b.indexOf(Buffer.from([0xff, 0xc2])) + 1] = 0xc0)), /not a progressive JPEG/],
  ["an RGB logo", bytes("assets/tamsel-logo.png", (b) => (b[25] = 2)), /tamsel-logo\.png: not an RGBA PNG/],
  ["a mark with two paths", text("assets/velmora-mark.svg", (s) => s.replace("</svg>", '<path fill="#fff" d="M0 0h1v1z"/></svg>')), /exactly one path/],
  ["a mark in another colour", text("assets/velmora-mark.svg", (s) => s.replace(/fill="[^"]*"/, 'fill="#000"')), /not white/],
];

test("the built folder passes", () => {
  assert.deepEqual(checkDist(dist), []);
});

for (const [name, damage, problem] of cases) {
  test(`refuses ${name}`, () => {
    const copy = mkdtempSync(join(scratch, "case-"));
    cpSync(dist, copy, { recursive: true });
    damage(copy);
    const problems = checkDist(copy);
    assert.ok(problems.some((p) => problem.test(p)), `expected ${problem} among:\n${problems.join("\n")}`);
  });
}
