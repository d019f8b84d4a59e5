// Checks a built page folder against what the launcher embeds and serves under its content
// security policy: exactly seven files, a page that names exactly the built script and style sheet,
// no inline code, and images of the kinds their names promise.
//
//   node scripts/check-dist.mjs <dist-folder>
//
// Exits 0 when the folder is sound; otherwise prints every problem and exits 1.
import { lstatSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const IMAGES = [
  "assets/minecraft-cave-background.jpg",
  "assets/quillet-logo.png",
  "assets/tamsel-logo.png",
  "assets/velmora-mark.svg",
];
const SCRIPT = /^assets\/index-[A-Za-z0-9_-]{8}\.js$/;
const STYLE = /^assets\/index-[A-Za-z0-9_-]{8}\.css$/;

// Relative "/"-separated paths of every entry below `dir`; anything but a folder or a regular file
// is a problem of its own, since the asset table refuses it.
function listFiles(dir, prefix, problems) {
  const files = [];
  for (const name of readdirSync(join(dir, prefix)).sort()) {
    const path = prefix ? `${prefix}/${name}` : name;
    const stat = lstatSync(join(dir, path));
    if (stat.isDirectory()) files.push(...listFiles(dir, path, problems));
    else if (stat.isFile()) files.push(path);
    else problems.push(`${path}: not a regular file`);
  }
  return files;
}

// Start tags with their attributes (names lower-cased; a bare attribute has the value "").
function startTags(html) {
  const tags = [];
  for (const match of html.matchAll(/<([a-zA-Z][a-zA-Z0-9-]*)((?:\s+[^\s"'>/=]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>`]+))?)*)\s*\/?>/g)) {
    const attributes = new Map();
    for (const attribute of match[2].matchAll(/([^\s"'>/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g)) {
      attributes.set(attribute[1].toLowerCase(), attribute[2] ?? attribute[3] ?? attribute[4] ?? "");
    }
    tags.push({ name: match[1].toLowerCase(), attributes });
  }
  return tags;
}

function checkPage(html, script, style, problems) {
  const tags = startTags(html);
  const find = (name, test = () => true) => tags.filter((t) => t.name === name && test(t.attributes));
  const meta = (name) => find("meta", (a) => a.get("name") === name).map((t) => t.attributes.get("content"));
  const expect = (ok, text) => ok || problems.push(`index.html: ${text}`);

  expect(/^<!doctype html>/i.test(html), "does not start with <!doctype html>");
  expect(find("html", (a) => a.get("lang") === "ru").length === 1, 'no <html lang="ru">');
  expect(find("meta", (a) => a.get("charset")?.toUpperCase() === "UTF-8").length === 1, "no meta charset UTF-8");
  expect(meta("viewport").join() === "width=device-width, initial-scale=1.0", "wrong or missing viewport");
  expect(meta("color-scheme").join() === "dark", 'color-scheme is not "dark"');
  expect(meta("theme-color").join() === "#23272e", 'theme-color is not "#23272e"');
  expect(/<title>Тамсел<\/title>/.test(html), 'title is not "Тамсел"');

  // Scripts and style sheets: exactly the built ones, requested in anonymous cross-origin mode
  // (the shell serves module scripts to a CORS-enabled scheme).
  const anonymous = (a) => a.has("crossorigin") && ["", "anonymous"].includes(a.get("crossorigin"));
  const scripts = find("script");
  expect(
    scripts.length === 1 &&
      scripts[0].attributes.get("type") === "module" &&
      scripts[0].attributes.get("src") === `/${script}` &&
      anonymous(scripts[0].attributes),
    `the only script must be <script type="module" crossorigin src="/${script}">`,
  );
  const links = find("link");
  expect(
    links.length === 1 &&
      links[0].attributes.get("rel") === "stylesheet" &&
      links[0].attributes.get("href") === `/${style}` &&
      anonymous(links[0].attributes),
    `the only link must be <link rel="stylesheet" crossorigin href="/${style}">`,
  );

  // Nothing inline: the policy admits no inline script, style or event handler.
  expect(/<script\b[^>]*><\/script>/.test(html) && !/<script\b[^>]*>[^<]/.test(html), "a script has an inline body");
  expect(find("style").length === 0, "has a <style> element");
  for (const tag of tags) {
    for (const name of tag.attributes.keys()) {
      expect(name !== "style" && !name.startsWith("on"), `<${tag.name}> has an inline ${name} attribute`);
    }
  }
  const body = /<body>([\s\S]*)<\/body>/.exec(html);
  expect(body && body[1].trim() === '<div id="root"></div>', 'the body must hold only <div id="root"></div>');
}

// "/assets/…" names in the script and url(…) in the style sheet must be files of the folder: the
// page requests nothing else.
function checkReferences(text, owner, files, problems) {
  const pattern = owner.endsWith(".css") ? /url\(\s*["']?([^"')]+)["']?\s*\)/g : /["'`](\/assets\/[^"'`]+)["'`]/g;
  for (const [, reference] of text.matchAll(pattern)) {
    if (!reference.startsWith("/") || !files.includes(reference.slice(1))) {
      problems.push(`${owner}: refers to ${reference}, which is not in the folder`);
    }
  }
}

function checkImage(path, bytes, problems) {
  const fail = (text) => problems.push(`${path}: ${text}`);
  if (path.endsWith(".png")) {
    // Signature, then IHDR: colour type 6 is RGBA (the marks are drawn as masks).
    const signature = "89504e470d0a1a0a0000000d49484452";
    if (bytes.subarray(0, 16).toString("hex") !== signature) return fail("not a PNG");
    if (bytes[25] !== 6) fail("not an RGBA PNG");
  } else if (path.endsWith(".jpg")) {
    if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return fail("not a JPEG");
    // Walk the segments up to the frame header: SOF2 (0xC2) is progressive.
    let at = 2;
    while (at + 4 <= bytes.length && bytes[at] === 0xff) {
      const marker = bytes[at + 1];
      if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
        if (marker !== 0xc2) fail("not a progressive JPEG");
        return;
      }
      at += 2 + bytes.readUInt16BE(at + 2);
    }
    fail("no JPEG frame header");
  } else if (path.endsWith(".svg")) {
    const svg = bytes.toString("utf8");
    const tags = startTags(svg);
    const root = tags.find((t) => t.name === "svg");
    if (!root || root.attributes.get("viewbox") !== "190 190 1120 1120") fail('no <svg viewBox="190 190 1120 1120">');
    const drawn = tags.filter((t) => !["svg", "path"].includes(t.name));
    const paths = tags.filter((t) => t.name === "path");
    if (drawn.length > 0 || paths.length !== 1) fail("must hold exactly one path and nothing else");
    else if (!["#fff", "#ffffff", "white"].includes(paths[0].attributes.get("fill")?.toLowerCase())) fail("the path is not white");
    if (/<script|\bon[a-z]+\s*=|href\s*=/i.test(svg)) fail("holds script or a link");
  }
}

export function checkDist(dir) {
  const problems = [];
  const files = listFiles(dir, "", problems);
  const scripts = files.filter((f) => SCRIPT.test(f));
  const styles = files.filter((f) => STYLE.test(f));
  const expected = new Set(["index.html", ...IMAGES, ...scripts.slice(0, 1), ...styles.slice(0, 1)]);
  if (scripts.length !== 1) problems.push(`expected one assets/index-<hash>.js, found ${scripts.length}`);
  if (styles.length !== 1) problems.push(`expected one assets/index-<hash>.css, found ${styles.length}`);
  for (const f of files) if (!expected.has(f)) problems.push(`${f}: not one of the page's seven files`);
  for (const f of expected) if (!files.includes(f)) problems.push(`${f}: missing`);
  if (problems.length > 0) return problems;

  const read = (f) => readFileSync(join(dir, f));
  checkPage(read("index.html").toString("utf8"), scripts[0], styles[0], problems);
  const script = read(scripts[0]).toString("utf8");
  if (/[#@]\s*sourceMappingURL=/.test(script)) problems.push(`${scripts[0]}: names a source map`);
  checkReferences(script, scripts[0], files, problems);
  checkReferences(read(styles[0]).toString("utf8"), styles[0], files, problems);
  for (const image of IMAGES) checkImage(image, read(image), problems);
  return problems;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2];
  if (!dir) {
    console.error("usage: node check-dist.mjs <dist-folder>");
    process.exit(2);
  }
  let problems;
  try {
    problems = checkDist(dir);
  } catch (error) {
    problems = [`${dir}: ${error.message} (was the page built? cmake --build <build> --target tamsel_page)`];
  }
  for (const problem of problems) console.error(problem);
  console.log(problems.length === 0 ? `${dir}: the page's seven files are sound` : `${problems.length} problem(s)`);
  process.exit(problems.length === 0 ? 0 : 1);
}
