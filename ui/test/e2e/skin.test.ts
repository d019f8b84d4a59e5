import { deflateSync } from "node:zlib";

import { describe, expect, it } from "vitest";

import { account, bootAnswers, home, pageSuite, Session } from "./harness";

const suite = pageSuite();

function start(restored: unknown): Session {
  return bootAnswers(suite.session, restored);
}

const SAVED = "Скин закреплён за аккаунтом. В игре он появится после переподключения.";
const DELETED = "Скин удалён. После переподключения будет использован стандартный.";
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const MARKER = "tamsel-test-marker";

// ---------------------------------------------------------------------------------------------
// A small PNG writer: 8-bit RGBA, no filtering, with an optional text chunk that a faithful
// re-encoding drops.

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

function encodePng(width: number, height: number, rgba: Uint8Array, text?: string): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc(height * (1 + width * 4));
  for (let y = 0; y < height; y += 1) {
    rows.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (1 + width * 4) + 1);
  }
  return Buffer.concat([
    PNG_SIGNATURE,
    chunk("IHDR", header),
    ...(text === undefined ? [] : [chunk("tEXt", Buffer.from(`Comment\0${text}`, "latin1"))]),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

type Colour = readonly [number, number, number, number];
const CLEAR: Colour = [0, 0, 0, 0];

// Each front part in a colour of its own, each arm column in its own shade, and one hat pixel
// over the head; the rest of the skin is transparent.
const HEAD: Colour = [200, 40, 40, 255];
const BODY: Colour = [40, 200, 40, 255];
const RIGHT_LEG: Colour = [200, 200, 40, 255];
const LEFT_LEG: Colour = [200, 40, 200, 255];
const HAT: Colour = [255, 255, 255, 255];
const rightArm = (column: number): Colour => [0, 60 * column, 250, 255];
const leftArm = (column: number): Colour => [250, 60 * column, 0, 255];

function testSkin(): Uint8Array {
  const rgba = new Uint8Array(64 * 64 * 4);
  const fill = (x: number, y: number, w: number, h: number, colour: (column: number) => Colour) => {
    for (let row = y; row < y + h; row += 1) {
      for (let column = x; column < x + w; column += 1) rgba.set(colour(column - x), (row * 64 + column) * 4);
    }
  };
  fill(8, 8, 8, 8, () => HEAD);
  fill(20, 20, 8, 12, () => BODY);
  fill(44, 20, 4, 12, rightArm);
  fill(36, 52, 4, 12, leftArm);
  fill(4, 20, 4, 12, () => RIGHT_LEG);
  fill(20, 52, 4, 12, () => LEFT_LEG);
  fill(41, 9, 1, 1, () => HAT);
  return rgba;
}

const SKIN_RGBA = testSkin();
const SKIN_PNG = encodePng(64, 64, SKIN_RGBA, MARKER);
const skinAnswer = (model: string, png: Buffer | string) => ({
  sha256: "0".repeat(64),
  model,
  // Served as a data: address, which the policy admits as the launcher's API host is.
  url: `data:image/png;base64,${typeof png === "string" ? png : png.toString("base64")}`,
  updatedAt: "2026-12-16T09:30:15Z",
});

// ---------------------------------------------------------------------------------------------

async function openSkinPage(s: Session): Promise<void> {
  await s.load();
  const { page } = s;
  await page.getByRole("navigation", { name: "Основная навигация" }).getByRole("button", { name: "Скин" }).click();
  await page.getByRole("heading", { name: "Ваш скин" }).waitFor();
}

const caption = (s: Session) => s.page.locator(".skin-preview p");

/** The preview canvas's colours at the given points. */
function pixels(s: Session, points: Array<[number, number]>): Promise<number[][]> {
  return s.page.evaluate((points) => {
    const canvas = document.querySelector<HTMLCanvasElement>(".skin-preview canvas")!;
    const context = canvas.getContext("2d")!;
    return points.map(([x, y]) => [...context.getImageData(x, y, 1, 1).data]);
  }, points);
}

/** Waits until the preview shows `colour` at x, y. */
function drawn(s: Session, x: number, y: number, colour: Colour): Promise<unknown> {
  return s.page.waitForFunction(
    ({ x, y, colour }) => {
      const canvas = document.querySelector<HTMLCanvasElement>(".skin-preview canvas");
      const data = canvas?.getContext("2d")?.getImageData(x, y, 1, 1).data;
      return data !== undefined && colour.every((value, i) => data[i] === value);
    },
    { x, y, colour },
  );
}

// The front view's points and what each shows, for both arm models. Arm rows run 72 to 167.
function expectedView(model: "classic" | "slim"): Array<[[number, number], Colour]> {
  const a = model === "slim" ? 3 : 4;
  const rightStart = 58 - 8 * a;
  const arm: Array<[[number, number], Colour]> = [];
  for (const x of [26, 33, 34, 41, 42, 49, 50, 57]) {
    arm.push([[x, 100], x >= rightStart ? rightArm(Math.floor((x - rightStart) / 8)) : CLEAR]);
  }
  for (const x of [122, 129, 130, 137, 138, 145, 146, 153]) {
    arm.push([[x, 100], x < 122 + 8 * a ? leftArm(Math.floor((x - 122) / 8)) : CLEAR]);
  }
  return [
    [[100, 50], HEAD],
    [[58, 8], HEAD],
    [[121, 71], HEAD],
    // The hat's one pixel (41, 9) lies over the head's (9, 9).
    [[66, 16], HAT],
    [[73, 23], HAT],
    [[74, 23], HEAD],
    [[90, 120], BODY],
    [[70, 200], RIGHT_LEG],
    [[100, 263], LEFT_LEG],
    [[57, 8], CLEAR],
    [[170, 100], CLEAR],
    ...arm,
  ];
}

async function expectView(s: Session, model: "classic" | "slim"): Promise<void> {
  const view = expectedView(model);
  expect(await pixels(s, view.map(([point]) => point))).toEqual(view.map(([, colour]) => [...colour]));
}

/** The image header fields of a PNG: size, bit depth, colour type and interlacing. */
function pngHeader(bytes: Buffer) {
  expect(bytes.subarray(0, 8)).toEqual(PNG_SIGNATURE);
  expect(bytes.subarray(12, 16).toString("latin1")).toBe("IHDR");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), depth: bytes[24], colour: bytes[25], interlace: bytes[28] };
}

/** The RGBA pixels the browser decodes from a PNG given as base64. */
function decodeInPage(s: Session, base64: string): Promise<number[]> {
  return s.page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }), {
      premultiplyAlpha: "none",
      colorSpaceConversion: "none",
    });
    const canvas = document.createElement("canvas");
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const context = canvas.getContext("2d")!;
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    return [...context.getImageData(0, 0, canvas.width, canvas.height).data];
  }, base64);
}

function uploads(s: Session): Array<{ pngBase64: string; model: string }> {
  return s.calls
    .filter(([cmd]) => cmd === "set_skin")
    .map(([, args]) => {
      // The command's whole argument: one request with exactly these two keys.
      expect(Object.keys(args!)).toEqual(["request"]);
      const request = args!.request as { pngBase64: string; model: string };
      expect(Object.keys(request)).toEqual(["pngBase64", "model"]);
      return request;
    });
}

describe("the skin page", () => {
  it("uploads a chosen PNG redrawn as a fresh PNG of the same pixels, with the chosen model", async () => {
    const s = start({ account, home });
    s.answer("get_skin", () => null);
    s.answer("set_skin", (args) => {
      const { pngBase64, model } = args!.request as { pngBase64: string; model: string };
      return skinAnswer(model, pngBase64);
    });
    await openSkinPage(s);
    const { page } = s;
    await caption(s).filter({ hasText: /^Стандартный скин$/ }).waitFor();
    expect(await page.getByRole("button", { name: "Удалить" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Сохранить скин" }).isDisabled()).toBe(true);
    // The heading takes the focus, so the keyboard starts on this page.
    expect(await page.getByRole("heading", { name: "Ваш скин" }).evaluate((el) => el === document.activeElement)).toBe(true);

    await page.getByLabel("Файл скина").setInputFiles({ name: "skin.png", mimeType: "image/png", buffer: SKIN_PNG });
    await drawn(s, 100, 50, HEAD);
    await expectView(s, "classic");
    await page.getByRole("radio", { name: "Slim / Alex" }).check();
    await drawn(s, 30, 100, CLEAR);
    await expectView(s, "slim");
    expect(s.count("set_skin")).toBe(0);

    await page.getByRole("button", { name: "Сохранить скин" }).click();
    await page.getByRole("status").filter({ hasText: SAVED }).waitFor();
    const [upload, ...more] = uploads(s);
    expect(more).toEqual([]);
    expect(upload!.model).toBe("slim");
    const bytes = Buffer.from(upload!.pngBase64, "base64");
    // Standard base64 with padding, exactly as the launcher reads it back.
    expect(bytes.toString("base64")).toBe(upload!.pngBase64);
    expect(bytes.length).toBeLessThanOrEqual(32_768);
    const header = pngHeader(bytes);
    expect(header).toMatchObject({ width: 64, height: 64, depth: 8, interlace: 0 });
    expect([2, 6]).toContain(header.colour);
    // A new file: the text chunk is gone, the pixels are the same.
    expect(bytes.includes(Buffer.from(MARKER))).toBe(false);
    expect(bytes.equals(SKIN_PNG)).toBe(false);
    expect(await decodeInPage(s, upload!.pngBase64)).toEqual([...SKIN_RGBA]);

    // The stored skin is what the preview now draws.
    await caption(s).filter({ hasText: /^Slim \/ Alex$/ }).waitFor();
    await expectView(s, "slim");
    expect(await page.getByRole("button", { name: "Сохранить скин" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Удалить" }).isEnabled()).toBe(true);
  });

  it("a JPEG named .png is redrawn and uploaded as a real PNG", async () => {
    const s = start({ account, home });
    s.answer("get_skin", () => null);
    s.answer("set_skin", (args) => skinAnswer("classic", (args!.request as { pngBase64: string }).pngBase64));
    await openSkinPage(s);
    const { page } = s;
    const jpeg = Buffer.from(
      await page.evaluate(async () => {
        const canvas = document.createElement("canvas");
        canvas.width = 64;
        canvas.height = 64;
        const context = canvas.getContext("2d")!;
        context.fillStyle = "#3060c0";
        context.fillRect(0, 0, 64, 64);
        const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.9));
        return [...new Uint8Array(await blob!.arrayBuffer())];
      }),
    );
    expect([...jpeg.subarray(0, 2)]).toEqual([0xff, 0xd8]);

    await page.getByLabel("Файл скина").setInputFiles({ name: "photo.png", mimeType: "image/png", buffer: jpeg });
    await page.getByRole("button", { name: "Сохранить скин" }).and(page.locator(":enabled")).waitFor();
    await page.getByRole("button", { name: "Сохранить скин" }).click();
    await page.getByRole("status").filter({ hasText: SAVED }).waitFor();
    const [upload] = uploads(s);
    const bytes = Buffer.from(upload!.pngBase64, "base64");
    expect(pngHeader(bytes)).toMatchObject({ width: 64, height: 64, depth: 8, interlace: 0 });
    expect(bytes.includes(Buffer.from([0xff, 0xd8, 0xff]))).toBe(false);
  });

  it("draws the launcher's skin from its address, redraws it for the other model and removes it", async () => {
    const s = start({ account, home });
    s.answer("get_skin", () => skinAnswer("slim", encodePng(64, 64, SKIN_RGBA)));
    s.answer("delete_skin", () => null);
    await openSkinPage(s);
    const { page } = s;
    await caption(s).filter({ hasText: /^Slim \/ Alex$/ }).waitFor();
    expect(await page.getByRole("radio", { name: "Slim / Alex" }).isChecked()).toBe(true);
    await drawn(s, 100, 50, HEAD);
    await expectView(s, "slim");
    await s.screenshot("skin");

    await page.getByRole("radio", { name: "Classic / Steve" }).check();
    await drawn(s, 30, 100, rightArm(0));
    await expectView(s, "classic");
    await caption(s).filter({ hasText: /^Classic \/ Steve$/ }).waitFor();

    await page.getByRole("button", { name: "Удалить" }).click();
    await page.getByRole("status").filter({ hasText: DELETED }).waitFor();
    await caption(s).filter({ hasText: /^Стандартный скин$/ }).waitFor();
    // The canvas is empty again.
    const opaque = await page.evaluate(() => {
      const canvas = document.querySelector<HTMLCanvasElement>(".skin-preview canvas")!;
      return canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data.some((value) => value !== 0);
    });
    expect(opaque).toBe(false);
    expect(await page.getByRole("button", { name: "Удалить" }).isDisabled()).toBe(true);
    expect(s.count("delete_skin")).toBe(1);
    expect(s.count("set_skin")).toBe(0);
  });

  it("refuses an image of the wrong size and keeps the current skin", async () => {
    const s = start({ account, home });
    s.answer("get_skin", () => skinAnswer("classic", encodePng(64, 64, SKIN_RGBA)));
    await openSkinPage(s);
    const { page } = s;
    await drawn(s, 100, 50, HEAD);
    const wide = encodePng(128, 64, new Uint8Array(128 * 64 * 4).fill(255));
    await page.getByLabel("Файл скина").setInputFiles({ name: "wide.png", mimeType: "image/png", buffer: wide });
    await page.getByRole("alert").filter({ hasText: "Размер скина должен быть ровно 64×64 пикселя." }).waitFor();
    expect(await page.getByRole("button", { name: "Сохранить скин" }).isDisabled()).toBe(true);
    await expectView(s, "classic");
    await s.screenshot("skin-error");
  });
});
