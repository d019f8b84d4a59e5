// What the window tests stand on, hand the launcher and read back: their logs, the stand-in
// network, the page's fixed words for the sign-in and the home, a skin PNG, a song file, and the
// pixels of a screenshot. Node's zlib is the only help.
import { spawn } from "node:child_process";
import { openSync, readFileSync } from "node:fs";
import { basename, join } from "node:path";
import { deflateSync, inflateSync } from "node:zlib";

import { waitFor } from "./webdriver.mjs";

// ---- the test's setting -------------------------------------------------------------------------

/**
 * What a window test run by run.sh works with: the build folder from its argument, the scratch
 * folder run.sh made, and the build's programs and CA. Ends the process with its usage when it was
 * not started that way.
 */
export function windowTestSetting(script) {
  const [build] = process.argv.slice(2);
  if (!build) {
    console.error(`usage: ${script} BUILD_FOLDER`);
    process.exit(2);
  }
  const scratch = process.env.TAMSEL_E2E_SCRATCH;
  if (!scratch || !process.env.XDG_DATA_HOME || !process.env.DISPLAY) {
    console.error(`${script} runs through run.sh, which gives it a scratch HOME, a keyring and a display`);
    process.exit(2);
  }
  return {
    build,
    scratch,
    launcher: join(build, "bin", "tamsel-launcher"),
    devnetProgram: join(build, "bin", "tamsel-devnet"),
    buildCa: join(build, "devnet", "ca"),
    data: join(process.env.XDG_DATA_HOME, "localhost.launcher"),
  };
}

// ---- logs -------------------------------------------------------------------------------------

/** The output files of a test's children in `folder`; the last lines of each are shown on failure. */
export class Logs {
  constructor(folder) {
    this.folder = folder;
    this.files = [];
  }

  /** A new log file named `name`: its path and a descriptor open for a child's output. */
  open(name) {
    const file = join(this.folder, name);
    this.files.push(file);
    return { file, fd: openSync(file, "w") };
  }

  show(lines = 40) {
    for (const file of this.files) {
      const text = readFileSync(file, "utf8").trim().split("\n").slice(-lines).join("\n");
      console.log(`---- ${basename(file)} (last lines) ----\n${text}`);
    }
  }
}

// ---- the stand-in network ---------------------------------------------------------------------

/**
 * Starts `program` (tamsel-devnet) on `listen` with the CA folder `ca` and the further `args`,
 * and answers once it has said where it serves: {child, port, releases}, releases being each
 * release it said it serves ({id, channel, files, bytes}); or {child: null, why} when it ended
 * first. A large release is hashed before anything is served, hence the caller's `limit`.
 */
export async function startNetwork({ program, listen, ca, args = [], logs, limit = 60_000 }) {
  const { file, fd } = logs.open(`devnet-${listen.replace(/[^0-9]/g, "-")}.log`);
  const child = spawn(program, ["--listen", listen, "--ca", ca, ...args], { stdio: ["ignore", fd, fd] });
  let ended = null;
  child.once("exit", (code, signal) => (ended = { code, signal }));
  const said = await waitFor(`the stand-in network to serve on ${listen}`, () => {
    const text = readFileSync(file, "utf8");
    const served = /serving .* on 127\.0\.0\.1:(\d+) /.exec(text);
    // The release lines follow the serving line in the same flush of the network's output.
    if (served) return { port: Number(served[1]), text };
    if (ended) return { port: -1, text };
    return null;
  }, { limit });
  if (said.port === -1) return { child: null, port: null, why: said.text.trim() };
  const releases = [...said.text.matchAll(/release (\S+) \((\w+), sequence \d+\): (\d+) files, (\d+) bytes/g)]
    .map(([, id, channel, files, bytes]) => ({ id, channel, files: Number(files), bytes: Number(bytes) }));
  return { child, port: said.port, releases };
}

/** Ends a network that startNetwork started, and waits until it has. */
export async function stopNetwork(network) {
  if (!network?.child || network.child.exitCode !== null || network.child.signalCode !== null) return;
  const ended = new Promise((resolve) => network.child.once("exit", resolve));
  network.child.kill("SIGTERM");
  await ended;
}

// ---- the page's fixed words ---------------------------------------------------------------------

// The stand-in network's demo player.
export const DEMO = { nick: "demo", password: "demo-password-1" };

// The page's landmarks: the side bar and the content beside it (or the sign-in form's area).
export const SIDE_BAR = "aside";
export const CONTENT = "main";

export async function signInForm(session) {
  await session.waitForElement("heading", "Войти в Тамсел");
  await session.waitForElement("field", "Игровой ник");
  await session.waitForElement("button", "Войти");
}

export async function signedInHome(session, { installed }) {
  await session.waitForElement("heading", "Тамсел", { within: CONTENT });
  await session.waitForElement("button", installed ? "Играть" : "Проверить и играть", { within: CONTENT });
  await session.waitForElement(
    "text",
    installed ? "Файлы и Java готовы к безопасному запуску." : "Сначала будет проверена подписанная установка.",
    { within: CONTENT },
  );
}

/** Signs the demo player in from the sign-in form and waits for the home. */
export async function signInAsDemo(session) {
  await session.type(await session.waitForElement("field", "Игровой ник"), DEMO.nick);
  await session.type(await session.waitForElement("field", "Пароль"), DEMO.password);
  await session.clickButton("Войти");
  await signedInHome(session, { installed: false });
  await session.waitForElement("text", DEMO.nick, { within: SIDE_BAR });
}

// ---- files --------------------------------------------------------------------------------------

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** An 8-bit RGBA PNG of `width` × `height` whose pixel (x, y) is `colour(x, y)` = [r, g, b, a]. */
export function encodePng(width, height, colour) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA, deflate, no filter method, no interlace
  const rows = Buffer.alloc(height * (1 + width * 4));
  for (let y = 0; y < height; y++) {
    const row = y * (1 + width * 4);
    rows[row] = 0; // no filter
    for (let x = 0; x < width; x++) rows.set(colour(x, y), row + 1 + x * 4);
  }
  return Buffer.concat([
    PNG_SIGNATURE,
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** The pixels of an 8-bit RGB or RGBA PNG without interlacing (what WebDriver screenshots are). */
export function decodePng(png) {
  if (!png.subarray(0, 8).equals(PNG_SIGNATURE)) throw new Error("not a PNG");
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString("latin1", offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, kind, , , interlace] = body.subarray(8, 13);
      channels = { 2: 3, 6: 4 }[kind];
      if (depth !== 8 || !channels || interlace !== 0) {
        throw new Error(`a PNG this reader does not take (depth ${depth}, colour type ${kind})`);
      }
    } else if (type === "IDAT") {
      data.push(body);
    }
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const above = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? out[i - channels] : 0;
      const up = above[i];
      const corner = i >= channels ? above[i - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      } else if (filter !== 0) throw new Error(`PNG filter ${filter}`);
      out[i] = (line[i] + predicted) & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

/** The share of an image's pixels within `tolerance` of `rgb` in every channel. */
export function shareOfColour(image, rgb, tolerance = 8) {
  const { width, height, channels, pixels } = image;
  let near = 0;
  for (let i = 0; i < width * height; i++) {
    const at = i * channels;
    if (rgb.every((value, c) => Math.abs(pixels[at + c] - value) <= tolerance)) near++;
  }
  return width * height === 0 ? 0 : near / (width * height);
}

/**
 * A Note Block Studio song (the new layout, version 5): one layer, each note [tick, key] played on
 * the harp at full velocity, centred.
 */
export function writeNbs({ title, author, tempo = 1000, notes }) {
  const out = [];
  const u8 = (v) => out.push(v & 0xff);
  const u16 = (v) => {
    u8(v);
    u8(v >> 8);
  };
  const u32 = (v) => {
    u16(v & 0xffff);
    u16(v >>> 16);
  };
  const text = (value) => {
    const bytes = Buffer.from(value, "utf8");
    u32(bytes.length);
    out.push(...bytes);
  };
  const sorted = [...notes].sort((a, b) => a[0] - b[0]);
  const length = sorted.length === 0 ? 0 : sorted[sorted.length - 1][0] + 1;
  u16(0); // the new layout's mark
  u8(5); // version
  u8(16); // vanilla instruments
  u16(length);
  u16(1); // layers
  text(title);
  text(author);
  text(""); // original author
  text(""); // description
  u16(tempo);
  u8(0); // no auto-saving
  u8(10); // its interval
  u8(4); // 4/4
  for (let i = 0; i < 5; i++) u32(0); // statistics
  text(""); // imported from no other file
  u8(0); // no looping
  u8(0); // loop count
  u16(0); // loop start
  let tick = -1;
  for (const [at, key] of sorted) {
    if (at === tick) continue; // one note per tick on the one layer
    u16(at - tick);
    tick = at;
    u16(1); // layer 0
    u8(0); // harp
    u8(key);
    u8(100); // velocity
    u8(100); // centred
    u16(0); // no fine pitch
    u16(0); // the tick's last layer
  }
  u16(0); // the last tick
  text(""); // layer name
  u8(0); // unlocked
  u8(100); // volume
  u8(100); // centred
  u8(0); // no custom instruments
  return Buffer.from(out);
}
