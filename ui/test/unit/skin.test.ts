import { describe, expect, it } from "vitest";

import {
  bytesToBase64,
  declaredImageSize,
  prepareFailureMessage,
  PREVIEW_HEIGHT,
  PREVIEW_WIDTH,
  saveFailureMessage,
  skinParts,
  SkinFileError,
} from "../../src/core/skin";

const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, (n >>> 8) & 255];
const le24 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255];
const le32 = (n: number) => [...le16(n & 0xffff), ...le16((n >>> 16) & 0xffff)];

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
/** A PNG's signature and the first 8 bytes of its image header chunk, then the header's fields. */
const png = (width: number, height: number, chunk = "IHDR") => [
  ...PNG_SIGNATURE,
  ...be32(13),
  ...ascii(chunk),
  ...be32(width),
  ...be32(height),
  8,
  6,
  0,
  0,
  0,
];

/** A JPEG segment: marker, then its length (which counts itself) and body. */
const segment = (marker: number, body: number[]) => [0xff, marker, ...[(body.length + 2) >> 8, (body.length + 2) & 255], ...body];
const frame = (width: number, height: number) => [8, height >> 8, height & 255, width >> 8, width & 255, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1];
const SOI = [0xff, 0xd8];
const APP0 = segment(0xe0, [...ascii("JFIF"), 0, 1, 1, 0, 0, 1, 0, 1, 0, 0]);

const gif = (version: string, width: number, height: number) => [...ascii(version), ...le16(width), ...le16(height), 0xf7, 0, 0];

const riff = (chunk: string, data: number[]) => [...ascii("RIFF"), ...le32(data.length + 12), ...ascii("WEBP"), ...ascii(chunk), ...le32(data.length), ...data];
const vp8 = (width: number, height: number, start = [0x9d, 0x01, 0x2a]) => riff("VP8 ", [0x50, 0x02, 0x00, ...start, ...le16(width), ...le16(height)]);
const vp8l = (width: number, height: number) => {
  const bits = (width - 1) | ((height - 1) << 14);
  return riff("VP8L", [0x2f, ...le32(bits >>> 0), 0]);
};
const vp8x = (width: number, height: number) => riff("VP8X", [0x10, 0, 0, 0, ...le24(width - 1), ...le24(height - 1)]);

const bmp = (width: number, height: number) => [...ascii("BM"), ...le32(54 + 4 * 64 * 64), 0, 0, 0, 0, ...le32(54), ...le32(40), ...le32(width), ...le32(height >>> 0), 1, 0, 32, 0];
const bmpCore = (width: number, height: number) => [...ascii("BM"), ...le32(26), 0, 0, 0, 0, ...le32(26), ...le32(12), ...le16(width), ...le16(height), 1, 0, 24, 0];

describe("the size an image file declares", () => {
  it.each<[string, number[], { width: number; height: number } | null]>([
    ["a 64×64 PNG", png(64, 64), { width: 64, height: 64 }],
    // The point of reading the header: this file is 33 bytes long.
    ["a tiny PNG claiming 100000×100000", png(100_000, 100_000), { width: 100_000, height: 100_000 }],
    ["a 128×64 PNG", png(128, 64), { width: 128, height: 64 }],
    ["a PNG at the largest unsigned width", png(0xffffffff, 64), { width: 0xffffffff, height: 64 }],
    ["a PNG cut inside its height", png(64, 64).slice(0, 23), null],
    ["a PNG whose first chunk is not the image header", png(64, 64, "tEXt"), null],
    ["the PNG signature alone", PNG_SIGNATURE, null],

    ["a baseline JPEG", [...SOI, ...APP0, ...segment(0xc0, frame(64, 64))], { width: 64, height: 64 }],
    ["a progressive JPEG", [...SOI, ...segment(0xc2, frame(64, 64))], { width: 64, height: 64 }],
    ["a JPEG with width and height apart", [...SOI, ...segment(0xc1, frame(300, 64))], { width: 300, height: 64 }],
    [
      "a JPEG with tables, a restart marker and fill bytes before its frame",
      [...SOI, ...segment(0xdb, new Array(65).fill(1)), ...segment(0xc4, [0, 1, 2]), 0xff, 0xd0, 0xff, 0xff, ...segment(0xc0, frame(64, 64))],
      { width: 64, height: 64 },
    ],
    // C4, C8 and CC sit among the frame markers but are none.
    ["a JPEG whose only C4, C8 and CC segments hold no frame", [...SOI, ...segment(0xc4, frame(64, 64)), ...segment(0xc8, frame(64, 64)), ...segment(0xcc, frame(64, 64))], null],
    ["a JPEG whose scan comes before any frame", [...SOI, ...segment(0xda, [1, 2, 3]), ...segment(0xc0, frame(64, 64))], null],
    ["a JPEG that ends before any frame", [...SOI, ...APP0, 0xff, 0xd9], null],
    ["a JPEG cut inside a segment's length", [...SOI, 0xff, 0xe0, 0x00], null],
    ["a JPEG cut inside its frame header", [...SOI, ...segment(0xc0, frame(64, 64))].slice(0, 10), null],
    ["a JPEG whose segment claims a length below 2", [...SOI, 0xff, 0xe0, 0x00, 0x01, ...segment(0xc0, frame(64, 64))], null],
    ["a JPEG with bytes where a marker must be", [...SOI, 0x12, ...segment(0xc0, frame(64, 64))], null],
    ["a JPEG segment that jumps past the end", [...SOI, 0xff, 0xe1, 0xff, 0xff, 1, 2, 3], null],

    ["a GIF87a", gif("GIF87a", 64, 64), { width: 64, height: 64 }],
    ["a GIF89a", gif("GIF89a", 65535, 64), { width: 65535, height: 64 }],
    ["a GIF cut inside its screen size", gif("GIF89a", 64, 64).slice(0, 9), null],
    ["a GIF of an unknown version", gif("GIF88a", 64, 64), null],

    ["a lossy WebP", vp8(64, 64), { width: 64, height: 64 }],
    // The top two bits of each 16-bit field are the scale, not the size.
    ["a lossy WebP with scaling bits set", vp8(0xc000 | 64, 0x4000 | 100), { width: 64, height: 100 }],
    ["a lossy WebP without the key frame's start code", vp8(64, 64, [0, 0, 0]), null],
    ["a lossless WebP", vp8l(64, 64), { width: 64, height: 64 }],
    ["a lossless WebP at its largest", vp8l(16384, 16384), { width: 16384, height: 16384 }],
    ["a lossless WebP without its signature byte", riff("VP8L", [0x00, 0x3f, 0xf0, 0x0f, 0x00, 0]), null],
    ["an extended WebP", vp8x(64, 64), { width: 64, height: 64 }],
    ["an extended WebP of a huge canvas", vp8x(16_777_216, 2), { width: 16_777_216, height: 2 }],
    ["an extended WebP cut inside its canvas size", vp8x(64, 64).slice(0, 28), null],
    ["a WebP whose first chunk is no image", riff("ALPH", new Array(10).fill(0)), null],

    ["a BMP", bmp(64, 64), { width: 64, height: 64 }],
    ["a top-down BMP", bmp(64, -64), { width: 64, height: 64 }],
    ["a BMP of the old core header", bmpCore(64, 64), { width: 64, height: 64 }],
    ["a BMP with a header size no format has", [...bmp(64, 64).slice(0, 14), ...le32(8), ...bmp(64, 64).slice(18)], null],
    ["a BMP cut inside its height", bmp(64, 64).slice(0, 24), null],

    ["nothing", [], null],
    ["text", ascii("<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'/>"), null],
    // Formats the header reader does not know are refused, whatever they are.
    ["an ICO", [0, 0, 1, 0, 1, 0, 64, 64, 0, 0, 1, 0, 32, 0], null],
  ])("%s", (_, bytes, size) => {
    expect(declaredImageSize(new Uint8Array(bytes))).toEqual(size);
  });
});

describe("base64 of the prepared PNG", () => {
  // A fixed byte stream with every value in it.
  const bytes = (length: number) => {
    const out = new Uint8Array(length);
    let state = 0x2545f491;
    for (let i = 0; i < length; i += 1) {
      state = (state * 1103515245 + 12345) >>> 0;
      out[i] = i < 256 ? i : state >>> 24;
    }
    return out;
  };

  it.each([0, 1, 2, 3, 255, 256, 8191, 8192, 8193, 16383, 16384, 16385, 24577, 32767, 32768, 40000])(
    "matches Node's encoder for %i bytes",
    (length) => {
      const data = bytes(length);
      expect(bytesToBase64(data)).toBe(Buffer.from(data).toString("base64"));
    },
  );

  it("the largest upload is 43,692 characters", () => {
    expect(bytesToBase64(bytes(32_768))).toHaveLength(43_692);
  });
});

describe("the preview's parts", () => {
  const CLASSIC = [
    ["head", [8, 8, 8, 8], [58, 8, 64, 64]],
    ["body", [20, 20, 8, 12], [58, 72, 64, 96]],
    ["right arm", [44, 20, 4, 12], [26, 72, 32, 96]],
    ["left arm", [36, 52, 4, 12], [122, 72, 32, 96]],
    ["right leg", [4, 20, 4, 12], [58, 168, 32, 96]],
    ["left leg", [20, 52, 4, 12], [90, 168, 32, 96]],
    ["hat", [40, 8, 8, 8], [58, 8, 64, 64]],
  ];
  const table = (model: "classic" | "slim") => skinParts(model).map(({ name, source, target }) => [name, source, target]);

  it("classic arms are four pixels wide, in drawing order with the hat last", () => {
    expect(table("classic")).toEqual(CLASSIC);
  });

  it("slim arms are three pixels wide and stay against the body", () => {
    const slim = table("slim");
    expect(slim).toEqual(
      CLASSIC.map((row) =>
        row[0] === "right arm"
          ? ["right arm", [44, 20, 3, 12], [34, 72, 24, 96]]
          : row[0] === "left arm"
            ? ["left arm", [36, 52, 3, 12], [122, 72, 24, 96]]
            : row,
      ),
    );
  });

  it.each(["classic", "slim"] as const)("%s: every skin pixel is an 8×8 block inside the canvas", (model) => {
    for (const { source, target } of skinParts(model)) {
      expect(target[2]).toBe(source[2] * 8);
      expect(target[3]).toBe(source[3] * 8);
      expect(target[0] >= 0 && target[0] + target[2] <= PREVIEW_WIDTH).toBe(true);
      expect(target[1] >= 0 && target[1] + target[3] <= PREVIEW_HEIGHT).toBe(true);
      expect(source[0] + source[2] <= 64 && source[1] + source[3] <= 64).toBe(true);
    }
  });
});

describe("failure texts", () => {
  it.each([
    ["TMS-SKIN-0001: skin file is invalid", "Файл не прошёл безопасную проверку. Используйте обычный PNG 64×64."],
    ["upload failed (TMS-SKIN-0001: skin file is invalid)", "Файл не прошёл безопасную проверку. Используйте обычный PNG 64×64."],
    ["TMS-NET-0001: API connection failed", "Не удалось сохранить скин. Повторите попытку."],
    ["tms-skin-0001", "Не удалось сохранить скин. Повторите попытку."],
    ["", "Не удалось сохранить скин. Повторите попытку."],
  ])("a save refused with %j says %j", (text, message) => {
    expect(saveFailureMessage(text)).toBe(message);
  });

  it.each<[string, unknown, string]>([
    ["the page's own check", new SkinFileError("Не удалось обработать PNG."), "Не удалось обработать PNG."],
    ["the decoder's failure", new DOMException("The source image could not be decoded.", "InvalidStateError"), "The source image could not be decoded."],
    ["an error without a message", new Error(""), "Не удалось обработать скин."],
    ["a bare text", "broken", "Не удалось обработать скин."],
    ["nothing", undefined, "Не удалось обработать скин."],
    ["a message that is no text", { message: 42 }, "Не удалось обработать скин."],
  ])("a preparation failing with %s", (_, reason, message) => {
    expect(prepareFailureMessage(reason)).toBe(message);
  });
});
