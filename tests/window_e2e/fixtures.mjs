// What the journey hands the launcher and reads back: a skin PNG, a song file, and the pixels of a
// screenshot. Node's zlib is the only help.
import { deflateSync, inflateSync } from "node:zlib";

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
