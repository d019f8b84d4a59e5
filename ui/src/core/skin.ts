// The skin page's rules: what a chosen file may be, how the prepared image is written for the
// upload, where each part of the skin goes in the preview, and which text each failure gets.
import { LauncherErrorCode, SkinImageLimits, type SkinModel } from "../bridge/generated";
import { texts } from "./texts";

/** The largest file the page reads at all: 2 MiB. */
export const MAX_SKIN_FILE_BYTES = 2 * 1024 * 1024;
/** The only file type offered and accepted (a browser takes it from the file's name). */
export const SKIN_FILE_TYPE = "image/png";
export const SKIN_SIDE = SkinImageLimits.side;
/** The largest re-encoded PNG; its base64 text is then at most 43,692 characters. */
export const MAX_SKIN_PNG_BYTES = SkinImageLimits.maxPngBytes;
export const PNG_DATA_PREFIX = "data:image/png;base64,";

/** A failure of the page's own checks, carrying the text the player sees. */
export class SkinFileError extends Error {
  override name = "SkinFileError";
}

/** What the player reads when a chosen file fails: its own message, else the general one. */
export function prepareFailureMessage(reason: unknown): string {
  if (typeof reason === "object" && reason !== null && "message" in reason) {
    const { message } = reason;
    if (typeof message === "string" && message !== "") return message;
  }
  return texts.skin.prepareFailed;
}

/** A refused upload's text: the launcher's own check of the image, or anything else. */
export function saveFailureMessage(text: string): string {
  return text.includes(LauncherErrorCode.SkinInvalid) ? texts.skin.refused : texts.skin.saveFailed;
}

const CHUNK = 8192;

/** Standard base64 with padding; the characters are built a slice at a time, so no call gets a huge argument list. */
export function bytesToBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let start = 0; start < bytes.length; start += CHUNK) {
    parts.push(String.fromCharCode(...bytes.subarray(start, start + CHUNK)));
  }
  return btoa(parts.join(""));
}

export interface ImageSize {
  width: number;
  height: number;
}

const u16be = (b: Uint8Array, at: number) => b[at]! * 0x100 + b[at + 1]!;
const u16le = (b: Uint8Array, at: number) => b[at]! + b[at + 1]! * 0x100;
const u24le = (b: Uint8Array, at: number) => b[at]! + b[at + 1]! * 0x100 + b[at + 2]! * 0x10000;
const u32be = (b: Uint8Array, at: number) => u16be(b, at) * 0x10000 + u16be(b, at + 2);
const u32le = (b: Uint8Array, at: number) => u16le(b, at) + u16le(b, at + 2) * 0x10000;
const i32le = (b: Uint8Array, at: number) => u32le(b, at) | 0;

function startsWith(bytes: Uint8Array, at: number, expected: readonly number[] | string): boolean {
  const codes = typeof expected === "string" ? [...expected].map((c) => c.charCodeAt(0)) : expected;
  if (bytes.length < at + codes.length) return false;
  return codes.every((code, i) => bytes[at + i] === code);
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function pngSize(b: Uint8Array): ImageSize | null {
  // The image header must be the first chunk.
  if (b.length < 24 || !startsWith(b, 12, "IHDR")) return null;
  return { width: u32be(b, 16), height: u32be(b, 20) };
}

// Start-of-frame markers: C0 to CF except DHT (C4), JPG (C8) and DAC (CC).
const isStartOfFrame = (marker: number) =>
  marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;

function jpegSize(b: Uint8Array): ImageSize | null {
  let at = 2;
  while (at < b.length) {
    if (b[at] !== 0xff) return null;
    // Any number of fill bytes may stand before a marker.
    while (b[at] === 0xff) at += 1;
    if (at >= b.length) return null;
    const marker = b[at]!;
    at += 1;
    if (marker === 0x00) return null;
    // Markers without a segment.
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue;
    // The end of the image or the scan data, with no frame header before it.
    if (marker === 0xd9 || marker === 0xda || at + 2 > b.length) return null;
    const length = u16be(b, at);
    if (length < 2) return null;
    if (isStartOfFrame(marker)) {
      // Length, precision, then height and width.
      if (length < 7 || at + 7 > b.length) return null;
      return { width: u16be(b, at + 5), height: u16be(b, at + 3) };
    }
    at += length;
  }
  return null;
}

function gifSize(b: Uint8Array): ImageSize | null {
  if (b.length < 10) return null;
  return { width: u16le(b, 6), height: u16le(b, 8) };
}

function webpSize(b: Uint8Array): ImageSize | null {
  if (startsWith(b, 12, "VP8 ")) {
    // A key frame's tag (3 bytes) and start code, then 14-bit width and height.
    if (b.length < 30 || !startsWith(b, 23, [0x9d, 0x01, 0x2a])) return null;
    return { width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff };
  }
  if (startsWith(b, 12, "VP8L")) {
    if (b.length < 25 || b[20] !== 0x2f) return null;
    const bits = u32le(b, 21);
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  if (startsWith(b, 12, "VP8X")) {
    if (b.length < 30) return null;
    return { width: u24le(b, 24) + 1, height: u24le(b, 27) + 1 };
  }
  return null;
}

function bmpSize(b: Uint8Array): ImageSize | null {
  if (b.length < 18) return null;
  const header = u32le(b, 14);
  if (header === 12) {
    if (b.length < 22) return null;
    return { width: u16le(b, 18), height: u16le(b, 20) };
  }
  if (header < 16 || b.length < 26) return null;
  // A negative height is a top-down image of that many rows.
  return { width: Math.abs(i32le(b, 18)), height: Math.abs(i32le(b, 22)) };
}

/**
 * The pixel size an image file declares in its first bytes, read before anything decodes it, so
 * that a small file cannot make the page allocate a huge bitmap. Knows the formats a web view
 * decodes from a file named .png (PNG, JPEG, GIF, WebP, BMP); null for anything else and for a
 * header cut short.
 */
export function declaredImageSize(bytes: Uint8Array): ImageSize | null {
  if (startsWith(bytes, 0, PNG_SIGNATURE)) return pngSize(bytes);
  if (startsWith(bytes, 0, [0xff, 0xd8])) return jpegSize(bytes);
  if (startsWith(bytes, 0, "GIF87a") || startsWith(bytes, 0, "GIF89a")) return gifSize(bytes);
  if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP")) return webpSize(bytes);
  if (startsWith(bytes, 0, "BM")) return bmpSize(bytes);
  return null;
}

/** x, y, width, height. */
export type Rect = readonly [number, number, number, number];

export interface SkinPart {
  name: string;
  /** In skin pixels. */
  source: Rect;
  /** On the preview canvas. */
  target: Rect;
}

export const PREVIEW_WIDTH = 180;
export const PREVIEW_HEIGHT = 264;

/** The flat front view, in drawing order (the hat over the head); slim arms are three pixels wide. */
export function skinParts(model: SkinModel): SkinPart[] {
  const a = model === "slim" ? 3 : 4;
  return [
    { name: "head", source: [8, 8, 8, 8], target: [58, 8, 64, 64] },
    { name: "body", source: [20, 20, 8, 12], target: [58, 72, 64, 96] },
    { name: "right arm", source: [44, 20, a, 12], target: [58 - 8 * a, 72, 8 * a, 96] },
    { name: "left arm", source: [36, 52, a, 12], target: [122, 72, 8 * a, 96] },
    { name: "right leg", source: [4, 20, 4, 12], target: [58, 168, 32, 96] },
    { name: "left leg", source: [20, 52, 4, 12], target: [90, 168, 32, 96] },
    { name: "hat", source: [40, 8, 8, 8], target: [58, 8, 64, 64] },
  ];
}
