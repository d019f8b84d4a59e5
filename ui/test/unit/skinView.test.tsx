// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { Skin, SkinModel } from "../../src/bridge/generated";
import type { NativeApi } from "../../src/bridge/nativeApi";
import { createPreviewApi } from "../../src/bridge/preview";
import { FatalBoundary } from "../../src/ui/FatalBoundary";
import { LauncherApp } from "../../src/ui/LauncherApp";
import { SkinImagingContext, type PreviewDrawing, type SkinImaging } from "../../src/ui/skinImaging";
import { deferred, session } from "./fixtures";

const SHA = "ab".repeat(32);
const SKIN_URL = `https://tamsel.dev/api/v1/skins/${SHA}`;
const stored = (model: SkinModel = "slim", url = SKIN_URL): Skin => ({ sha256: SHA, model, url, updatedAt: "2026-07-18T10:00:00Z" });

const SAVED = "Скин закреплён за аккаунтом. В игре он появится после переподключения.";
const DELETED = "Скин удалён. После переподключения будет использован стандартный.";
const WRONG_FILE = "Выберите PNG-файл размером не более 2 МБ.";
const WRONG_SIZE = "Размер скина должен быть ровно 64×64 пикселя.";

/** Waits for something the page does in its own time; the limit only guards against a hang. */
const until = (check: () => void) => waitFor(check, { timeout: 30_000 });

// ---------------------------------------------------------------------------------------------
// Files: a real image header (which the page reads before decoding) and whatever bulk follows.

const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const pngHeader = (width: number, height: number) => [
  0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...be32(13), 0x49, 0x48, 0x44, 0x52, ...be32(width), ...be32(height), 8, 6, 0, 0, 0,
];

function imageFile(
  name: string,
  { width = 64, height = 64, size = 2048, type = "image/png", header }: { width?: number; height?: number; size?: number; type?: string; header?: number[] } = {},
): File {
  const bytes = new Uint8Array(size);
  bytes.set((header ?? pngHeader(width, height)).slice(0, size));
  return new File([bytes], name, { type });
}

// ---------------------------------------------------------------------------------------------
// The web view's image facilities, replaced: jsdom has neither a decoder nor a canvas.

interface FakeBitmap {
  width: number;
  height: number;
  file: string;
  close: () => void;
}

type Op = { op: "clear" } | { op: "draw"; source: string; from: number[]; to: number[]; smoothing: boolean };

class FakeImaging implements SkinImaging {
  decoded: FakeBitmap[] = [];
  /** Each decode's answer; the default is the file as a 64×64 bitmap. */
  decodeWith: (file: File) => Promise<{ width: number; height: number }> = async () => ({ width: 64, height: 64 });
  /** What the surface's 2-D context is: a recorder, or null. */
  noContext = false;
  /** The encoding's size in bytes, or null for an encoder that yields nothing. */
  encodedSize: number | null = 2000;
  surfaceDraws: Array<[string, unknown[]]> = [];
  /** Preview loads: answered at once unless held. */
  holdLoads = false;
  loads: Array<{ source: string; resolve: () => void; reject: (reason: unknown) => void }> = [];
  failLoads = false;
  ops: Op[] = [];

  decode = vi.fn(async (file: Blob) => {
    const { width, height } = await this.decodeWith(file as File);
    const bitmap: FakeBitmap = { width, height, file: (file as File).name, close: vi.fn() };
    this.decoded.push(bitmap);
    return bitmap as unknown as ImageBitmap;
  });

  surface = vi.fn((side: number) => {
    expect(side).toBe(64);
    return {
      context: () =>
        this.noContext
          ? null
          : {
              clearRect: (...args: unknown[]) => this.surfaceDraws.push(["clear", args]),
              drawImage: (image: ImageBitmap, ...args: unknown[]) =>
                this.surfaceDraws.push(["draw", [(image as unknown as FakeBitmap).file, ...args]]),
            },
      // The encoding names the file it was drawn from, padded to the size the test asked for.
      png: async () => {
        if (this.encodedSize === null) return null;
        const drawn = [...this.surfaceDraws].reverse().find(([op]) => op === "draw")![1][0] as string;
        const bytes = new Uint8Array(this.encodedSize);
        bytes.set(new TextEncoder().encode(`png:${drawn}`).slice(0, this.encodedSize));
        return new Blob([bytes], { type: "image/png" });
      },
    };
  });

  load = (source: string) =>
    new Promise<CanvasImageSource>((resolve, reject) => {
      const entry = { source, resolve: () => resolve({ source } as unknown as CanvasImageSource), reject };
      this.loads.push(entry);
      if (this.failLoads) reject(new Error("no image"));
      else if (!this.holdLoads) entry.resolve();
    });

  preview = (): PreviewDrawing => {
    const ops = this.ops;
    return {
      imageSmoothingEnabled: true,
      clearRect() {
        ops.push({ op: "clear" });
      },
      drawImage(image: CanvasImageSource, ...rect: number[]) {
        ops.push({
          op: "draw",
          source: (image as unknown as { source: string }).source,
          from: rect.slice(0, 4),
          to: rect.slice(4),
          smoothing: this.imageSmoothingEnabled,
        });
      },
    };
  };

  /** What the preview canvas shows now: the draws since its last clear. */
  frame(): Array<Extract<Op, { op: "draw" }>> {
    const last = this.ops.map((op) => op.op).lastIndexOf("clear");
    return this.ops.slice(last + 1) as Array<Extract<Op, { op: "draw" }>>;
  }

  /** The image the preview shows, or null for an empty canvas. */
  shown(): string | null {
    const frame = this.frame();
    return frame.length === 0 ? null : frame[0]!.source;
  }
}

/** The data address of the fake encoding of `file`. */
function encodedAddress(file: string, size = 2000): string {
  const bytes = new Uint8Array(size);
  bytes.set(new TextEncoder().encode(`png:${file}`));
  return `data:image/png;base64,${Buffer.from(bytes).toString("base64")}`;
}

// ---------------------------------------------------------------------------------------------

interface Setup {
  skin?: () => Promise<Skin | null>;
  api?: Partial<NativeApi>;
  imaging?: FakeImaging;
}

/** The signed-in page on the skin page, over the preview's operations with the test's changes. */
async function openSkin({ skin = async () => null, api: overrides = {}, imaging = new FakeImaging() }: Setup = {}) {
  const storage = new Map<string, string>();
  const preview = createPreviewApi({
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    now: () => new Date("2026-07-18T10:00:00Z"),
    sleep: async () => undefined,
  });
  const api: NativeApi = {
    ...preview,
    restoreSession: async () => session(),
    getSkin: vi.fn(skin),
    setSkin: vi.fn(async (pngBase64: string, model: SkinModel) => stored(model, `data:image/png;base64,${pngBase64}`)),
    deleteSkin: vi.fn(async () => undefined),
    ...overrides,
  };
  render(
    <SkinImagingContext.Provider value={imaging}>
      <FatalBoundary>
        <LauncherApp bridge={{ native: true, api, openUrl: null }} host={{ reload: vi.fn(), writeClipboard: vi.fn() }} />
      </FatalBoundary>
    </SkinImagingContext.Provider>,
  );
  await screen.findByRole("button", { name: "Проверить и играть" });
  goTo("Скин");
  await screen.findByRole("heading", { name: "Ваш скин" });
  return { api, imaging };
}

function goTo(entry: string) {
  act(() => screen.getByRole("button", { name: entry }).click());
}

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const saveButton = () => button(/^(Сохранить скин|Сохраняем…)$/);
const removeButton = () => button("Удалить");
const fileInput = () => screen.getByLabelText("Файл скина") as HTMLInputElement;
const dropBox = () => button("Выбрать PNG 64×64");
const radio = (name: string) => screen.getByRole("radio", { name }) as HTMLInputElement;
const caption = () => document.querySelector(".skin-preview p")!.textContent;
const alertText = () => screen.queryByRole("alert")?.textContent ?? null;
const statusText = () => screen.queryByRole("status")?.textContent ?? null;

function choose(file: File) {
  fireEvent.change(fileInput(), { target: { files: [file] } });
}

/** Chooses a file and waits until the page has prepared it. */
async function chooseGood(imaging: FakeImaging, name = "skin.png") {
  choose(imageFile(name));
  await until(() => expect(imaging.shown()).toBe(encodedAddress(name, imaging.encodedSize!)));
  expect(saveButton().disabled).toBe(false);
}

describe("opening the skin page", () => {
  it("shows the launcher's skin with its model, drawn part by part without smoothing", async () => {
    const answer = deferred<Skin | null>();
    const { api, imaging } = await openSkin({ skin: () => answer.promise });
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Ваш скин" }));
    expect(api.getSkin).toHaveBeenCalledTimes(1);
    expect(document.querySelector(".skin-view .eyebrow")!.textContent).toBe("ВНЕШНИЙ ВИД ПЕРСОНАЖА");
    expect(screen.getByText("Изменение появится в игре после переподключения.")).toBeTruthy();
    expect(caption()).toBe("Загружаем…");
    const canvas = screen.getByRole("img", { name: "Предпросмотр игрового скина" }) as HTMLCanvasElement;
    expect([canvas.width, canvas.height]).toEqual([180, 264]);
    // The visible chooser is tied to the field's label, as the hidden file field is.
    expect(document.getElementById(dropBox().getAttribute("aria-describedby")!)!.textContent).toBe("Файл скина");
    // The model is not known yet, and nothing can be removed or saved before the skin is known.
    expect(removeButton().disabled).toBe(false);
    expect(saveButton().disabled).toBe(true);

    await act(async () => answer.resolve(stored("slim")));
    await until(() => expect(imaging.shown()).toBe(SKIN_URL));
    expect(caption()).toBe("Slim / Alex");
    expect(radio("Slim / Alex").checked).toBe(true);
    expect(radio("Classic / Steve").checked).toBe(false);
    expect(screen.getByRole("group", { name: "Модель рук" }).contains(radio("Slim / Alex"))).toBe(true);
    expect(imaging.frame().map(({ from, to }) => [from, to])).toEqual([
      [[8, 8, 8, 8], [58, 8, 64, 64]],
      [[20, 20, 8, 12], [58, 72, 64, 96]],
      [[44, 20, 3, 12], [34, 72, 24, 96]],
      [[36, 52, 3, 12], [122, 72, 24, 96]],
      [[4, 20, 4, 12], [58, 168, 32, 96]],
      [[20, 52, 4, 12], [90, 168, 32, 96]],
      [[40, 8, 8, 8], [58, 8, 64, 64]],
    ]);
    expect(imaging.frame().every(({ smoothing }) => !smoothing)).toBe(true);
    expect(removeButton().disabled).toBe(false);
    expect(saveButton().disabled).toBe(true);

    // Another model only redraws: nothing is uploaded.
    fireEvent.click(radio("Classic / Steve"));
    await until(() => expect(imaging.frame()[2]!.to).toEqual([26, 72, 32, 96]));
    expect(imaging.frame()[3]!.to).toEqual([122, 72, 32, 96]);
    expect(caption()).toBe("Classic / Steve");
    expect(api.setSkin).not.toHaveBeenCalled();
  });

  it("without a skin shows the standard one on an empty canvas, with nothing to remove", async () => {
    const { imaging } = await openSkin({ skin: async () => null });
    await until(() => expect(caption()).toBe("Стандартный скин"));
    expect(radio("Classic / Steve").checked).toBe(true);
    expect(imaging.ops).toEqual([{ op: "clear" }]);
    expect(imaging.loads).toEqual([]);
    expect(removeButton().disabled).toBe(true);
    expect(saveButton().disabled).toBe(true);
  });

  it("a failed load says so, stays at the loading caption and keeps removal open", async () => {
    const { api } = await openSkin({ skin: () => Promise.reject("TMS-NET-0001: API connection failed") });
    await until(() => expect(alertText()).toBe("Не удалось загрузить текущий скин."));
    expect(screen.getByRole("alert").className).toBe("inline-error");
    expect(caption()).toBe("Загружаем…");
    expect(removeButton().disabled).toBe(false);
    fireEvent.click(removeButton());
    await until(() => expect(statusText()).toBe(DELETED));
    expect(api.deleteSkin).toHaveBeenCalledTimes(1);
    expect(caption()).toBe("Стандартный скин");
  });

  it("an image that does not load leaves the canvas empty", async () => {
    const imaging = new FakeImaging();
    imaging.failLoads = true;
    await openSkin({ skin: async () => stored("classic"), imaging });
    await until(() => expect(caption()).toBe("Classic / Steve"));
    await until(() => expect(imaging.loads).toHaveLength(1));
    expect(imaging.shown()).toBeNull();
  });
});

describe("choosing a file", () => {
  it("prepares a fresh PNG of the file's pixels and offers it for saving", async () => {
    const { imaging } = await openSkin();
    const input = fileInput();
    expect(input.type).toBe("file");
    expect(input.accept).toBe("image/png,.png");
    expect(input.hidden).toBe(true);
    const click = vi.spyOn(input, "click");
    fireEvent.click(dropBox());
    expect(click).toHaveBeenCalledTimes(1);

    const file = imageFile("steve.png");
    choose(file);
    await until(() => expect(imaging.shown()).toBe(encodedAddress("steve.png")));
    expect(imaging.decode).toHaveBeenCalledExactlyOnceWith(file);
    // Cleared to transparent, then the bitmap at the origin; the bitmap is released.
    expect(imaging.surfaceDraws).toEqual([
      ["clear", [0, 0, 64, 64]],
      ["draw", ["steve.png", 0, 0]],
    ]);
    expect(imaging.decoded[0]!.close).toHaveBeenCalledTimes(1);
    expect(saveButton().disabled).toBe(false);
    expect(removeButton().disabled).toBe(false);
    expect(alertText()).toBeNull();
  });

  it.each<[string, () => File, (imaging: FakeImaging) => void, string, boolean]>([
    ["a JPEG by its type", () => imageFile("skin.jpg", { type: "image/jpeg" }), () => undefined, WRONG_FILE, false],
    ["a file with no type", () => imageFile("skin", { type: "" }), () => undefined, WRONG_FILE, false],
    ["a 3 MiB PNG", () => imageFile("big.png", { size: 3 * 1024 * 1024 }), () => undefined, WRONG_FILE, false],
    ["a PNG one byte over 2 MiB", () => imageFile("big.png", { size: 2 * 1024 * 1024 + 1 }), () => undefined, WRONG_FILE, false],
    ["a text named .png", () => imageFile("notes.png", { header: [...new TextEncoder().encode("hello")] }), () => undefined, WRONG_FILE, false],
    ["a PNG header cut short", () => imageFile("cut.png", { size: 20 }), () => undefined, WRONG_FILE, false],
    ["a 128×64 PNG", () => imageFile("wide.png", { width: 128 }), () => undefined, WRONG_SIZE, false],
    ["a tiny PNG claiming 100000×100000", () => imageFile("bomb.png", { width: 100_000, height: 100_000, size: 33 }), () => undefined, WRONG_SIZE, false],
    [
      "a file the decoder refuses",
      () => imageFile("broken.png"),
      (imaging) => {
        imaging.decodeWith = () => Promise.reject(new DOMException("The source image could not be decoded.", "InvalidStateError"));
      },
      "The source image could not be decoded.",
      false,
    ],
    [
      "a decoder failure without a message",
      () => imageFile("broken.png"),
      (imaging) => {
        imaging.decodeWith = () => Promise.reject(new Error(""));
      },
      "Не удалось обработать скин.",
      false,
    ],
    [
      "a bitmap of another size than the header said",
      () => imageFile("liar.png"),
      (imaging) => {
        imaging.decodeWith = async () => ({ width: 64, height: 32 });
      },
      WRONG_SIZE,
      true,
    ],
    ["no 2-D drawing", () => imageFile("skin.png"), (imaging) => void (imaging.noContext = true), "Не удалось обработать изображение.", true],
    ["an encoder that yields nothing", () => imageFile("skin.png"), (imaging) => void (imaging.encodedSize = null), "Не удалось обработать PNG.", true],
    [
      "an encoding of 32,769 bytes",
      () => imageFile("noise.png"),
      (imaging) => void (imaging.encodedSize = 32_769),
      "После безопасной обработки PNG превышает 32 КБ.",
      true,
    ],
  ])("%s is refused", async (_, file, change, message, decoded) => {
    const imaging = new FakeImaging();
    change(imaging);
    const { api } = await openSkin({ imaging });
    await until(() => expect(caption()).toBe("Стандартный скин"));
    choose(file());
    await until(() => expect(alertText()).toBe(message));
    expect(imaging.decoded.length).toBe(decoded ? 1 : 0);
    // Every bitmap that was made is released.
    for (const bitmap of imaging.decoded) expect(bitmap.close).toHaveBeenCalledTimes(1);
    expect(saveButton().disabled).toBe(true);
    expect(removeButton().disabled).toBe(true);
    expect(imaging.shown()).toBeNull();
    // The page stays usable: the next file goes through.
    imaging.decodeWith = async () => ({ width: 64, height: 64 });
    imaging.noContext = false;
    imaging.encodedSize = 2000;
    await chooseGood(imaging);
    expect(alertText()).toBeNull();
    expect(api.setSkin).not.toHaveBeenCalled();
  });

  it("an encoding of exactly 32,768 bytes is accepted", async () => {
    const imaging = new FakeImaging();
    imaging.encodedSize = 32_768;
    const { api } = await openSkin({ imaging });
    await chooseGood(imaging);
    fireEvent.click(saveButton());
    await until(() => expect(statusText()).toBe(SAVED));
    const [base64] = vi.mocked(api.setSkin).mock.calls[0]!;
    expect(base64).toHaveLength(43_692);
    expect(Buffer.from(base64, "base64")).toHaveLength(32_768);
  });

  it("a bad file after a good one takes the good one off the save and keeps it in the preview", async () => {
    const { imaging } = await openSkin();
    await chooseGood(imaging, "good.png");
    choose(imageFile("wide.png", { width: 128 }));
    await until(() => expect(alertText()).toBe(WRONG_SIZE));
    expect(saveButton().disabled).toBe(true);
    expect(imaging.shown()).toBe(encodedAddress("good.png"));
  });

  it("only the latest of two files being prepared lands", async () => {
    const imaging = new FakeImaging();
    const first = deferred<{ width: number; height: number }>();
    imaging.decodeWith = (file) => (file.name === "first.png" ? first.promise : Promise.resolve({ width: 64, height: 64 }));
    const { api } = await openSkin({ imaging });
    choose(imageFile("first.png"));
    await until(() => expect(imaging.decode).toHaveBeenCalledTimes(1));
    choose(imageFile("second.png"));
    await until(() => expect(imaging.shown()).toBe(encodedAddress("second.png")));
    await act(async () => first.resolve({ width: 64, height: 64 }));
    // The first file is still redrawn and released, but nothing of it is kept.
    await until(() => expect(imaging.decoded).toHaveLength(2));
    await until(() => expect(imaging.decoded.every((bitmap) => vi.mocked(bitmap.close).mock.calls.length === 1)).toBe(true));
    expect(imaging.shown()).toBe(encodedAddress("second.png"));
    fireEvent.click(saveButton());
    await until(() => expect(api.setSkin).toHaveBeenCalledTimes(1));
    expect(Buffer.from(vi.mocked(api.setSkin).mock.calls[0]![0], "base64").toString().startsWith("png:second.png")).toBe(true);
  });

  it("a preview image that arrives after the source changed again is not drawn", async () => {
    const imaging = new FakeImaging();
    imaging.holdLoads = true;
    await openSkin({ skin: async () => stored("classic"), imaging });
    await until(() => expect(imaging.loads).toHaveLength(1));
    choose(imageFile("new.png"));
    await until(() => expect(imaging.loads).toHaveLength(2));
    await act(async () => imaging.loads[1]!.resolve());
    expect(imaging.shown()).toBe(encodedAddress("new.png"));
    await act(async () => imaging.loads[0]!.resolve());
    expect(imaging.shown()).toBe(encodedAddress("new.png"));
    expect(imaging.ops.filter((op) => op.op === "draw")).toHaveLength(7);
  });

  it("the launcher's answer arriving after a file was chosen keeps the chosen file and model", async () => {
    const answer = deferred<Skin | null>();
    const { imaging } = await openSkin({ skin: () => answer.promise });
    fireEvent.click(radio("Slim / Alex"));
    await chooseGood(imaging, "mine.png");
    await act(async () => answer.resolve(stored("classic")));
    expect(caption()).toBe("Slim / Alex");
    expect(imaging.shown()).toBe(encodedAddress("mine.png"));
    expect(saveButton().disabled).toBe(false);
  });
});

describe("choosing before the launcher has answered", () => {
  it("a chosen model keeps the model and still shows the launcher's skin", async () => {
    const answer = deferred<Skin | null>();
    const { imaging } = await openSkin({ skin: () => answer.promise });
    fireEvent.click(radio("Slim / Alex"));
    await act(async () => answer.resolve(stored("classic")));
    await until(() => expect(imaging.shown()).toBe(SKIN_URL));
    expect(caption()).toBe("Slim / Alex");
    expect(radio("Slim / Alex").checked).toBe(true);
    expect(removeButton().disabled).toBe(false);
  });
});

describe("saving", () => {
  it("uploads the prepared image with the chosen model and then shows what the launcher stored", async () => {
    const answer = deferred<Skin>();
    const { api, imaging } = await openSkin({ api: { setSkin: vi.fn(() => answer.promise) } });
    await chooseGood(imaging, "alex.png");
    fireEvent.click(radio("Slim / Alex"));
    fireEvent.click(saveButton());
    expect(saveButton().textContent).toBe("Сохраняем…");
    // Busy: nothing else may start, and a second click sends nothing.
    expect(saveButton().disabled).toBe(true);
    expect(removeButton().disabled).toBe(true);
    expect(fileInput().disabled).toBe(true);
    expect(dropBox().disabled).toBe(true);
    fireEvent.click(saveButton());
    const sent = encodedAddress("alex.png").slice("data:image/png;base64,".length);
    expect(api.setSkin).toHaveBeenCalledExactlyOnceWith(sent, "slim");

    await act(async () => answer.resolve(stored("slim")));
    expect(statusText()).toBe(SAVED);
    expect(screen.getByRole("status").className).toBe("inline-success");
    expect(saveButton().textContent).toBe("Сохранить скин");
    expect(saveButton().disabled).toBe(true);
    expect(removeButton().disabled).toBe(false);
    expect(fileInput().disabled).toBe(false);
    await until(() => expect(imaging.shown()).toBe(SKIN_URL));
    expect(caption()).toBe("Slim / Alex");
  });

  it.each([
    ["TMS-SKIN-0001: skin file is invalid", "Файл не прошёл безопасную проверку. Используйте обычный PNG 64×64."],
    ["TMS-NET-0001: API connection failed", "Не удалось сохранить скин. Повторите попытку."],
  ])("refused with %j says %j and can be tried again", async (refusal, message) => {
    const setSkin = vi.fn<NativeApi["setSkin"]>().mockRejectedValueOnce(refusal).mockResolvedValueOnce(stored("classic"));
    const { imaging } = await openSkin({ api: { setSkin } });
    await chooseGood(imaging);
    fireEvent.click(saveButton());
    await until(() => expect(alertText()).toBe(message));
    expect(saveButton().disabled).toBe(false);
    expect(imaging.shown()).toBe(encodedAddress("skin.png"));

    // The next attempt clears the message at once and sends the same image.
    fireEvent.click(saveButton());
    expect(alertText()).toBeNull();
    await until(() => expect(statusText()).toBe(SAVED));
    expect(setSkin.mock.calls[1]).toEqual(setSkin.mock.calls[0]);
  });

  it("a bridge that throws instead of rejecting shows the general message and frees the page", async () => {
    const { imaging } = await openSkin({
      api: {
        setSkin: () => {
          throw new TypeError("shell gone");
        },
      },
    });
    await chooseGood(imaging);
    fireEvent.click(saveButton());
    await until(() => expect(alertText()).toBe("Не удалось сохранить скин. Повторите попытку."));
    expect(saveButton().disabled).toBe(false);
  });

  it("the opening answer arriving after a save is older news and is dropped", async () => {
    const answer = deferred<Skin | null>();
    const { imaging } = await openSkin({ skin: () => answer.promise });
    await chooseGood(imaging);
    fireEvent.click(saveButton());
    await until(() => expect(statusText()).toBe(SAVED));
    await act(async () => answer.resolve(null));
    expect(caption()).toBe("Classic / Steve");
    expect(imaging.shown()).toBe(encodedAddress("skin.png"));
    expect(removeButton().disabled).toBe(false);
  });
});

describe("removing", () => {
  it("removes the skin and returns to the standard one with the classic model", async () => {
    const answer = deferred<void>();
    const { api, imaging } = await openSkin({ skin: async () => stored("slim"), api: { deleteSkin: vi.fn(() => answer.promise) } });
    await until(() => expect(imaging.shown()).toBe(SKIN_URL));
    fireEvent.click(removeButton());
    expect(removeButton().disabled).toBe(true);
    expect(saveButton().disabled).toBe(true);
    // The save's label is for saving only.
    expect(saveButton().textContent).toBe("Сохранить скин");
    await act(async () => answer.resolve());
    expect(api.deleteSkin).toHaveBeenCalledTimes(1);
    expect(statusText()).toBe(DELETED);
    expect(caption()).toBe("Стандартный скин");
    expect(radio("Classic / Steve").checked).toBe(true);
    expect(imaging.shown()).toBeNull();
    expect(removeButton().disabled).toBe(true);
  });

  it("with no skin but a pending file removes and forgets the file", async () => {
    const { api, imaging } = await openSkin({ skin: async () => null });
    await until(() => expect(removeButton().disabled).toBe(true));
    await chooseGood(imaging);
    expect(removeButton().disabled).toBe(false);
    fireEvent.click(removeButton());
    await until(() => expect(statusText()).toBe(DELETED));
    expect(api.deleteSkin).toHaveBeenCalledTimes(1);
    expect(saveButton().disabled).toBe(true);
    // The message is in the document before the preview's effect has cleared the canvas.
    await until(() => expect(imaging.shown()).toBeNull());
  });

  it("a failed removal says so and keeps everything", async () => {
    const { imaging } = await openSkin({
      skin: async () => stored("slim"),
      api: { deleteSkin: () => Promise.reject("TMS-API-0503: API is unavailable") },
    });
    await chooseGood(imaging);
    fireEvent.click(removeButton());
    await until(() => expect(alertText()).toBe("Не удалось удалить скин."));
    expect(saveButton().disabled).toBe(false);
    expect(removeButton().disabled).toBe(false);
    expect(caption()).toBe("Slim / Alex");
    expect(imaging.shown()).toBe(encodedAddress("skin.png"));
  });
});

describe("a second press in the same task, before the page has rendered the first", () => {
  it.each([
    ["save", "save", { setSkin: 1, deleteSkin: 0 }],
    ["removal", "removal", { setSkin: 0, deleteSkin: 1 }],
    ["save", "removal", { setSkin: 1, deleteSkin: 0 }],
    ["removal", "save", { setSkin: 0, deleteSkin: 1 }],
  ] as const)("a %s, then a %s: one call", async (first, second, calls) => {
    const setSkin = vi.fn(() => new Promise<Skin>(() => undefined));
    const deleteSkin = vi.fn(() => new Promise<void>(() => undefined));
    const { imaging } = await openSkin({ skin: async () => stored("slim"), api: { setSkin, deleteSkin } });
    await chooseGood(imaging);
    const buttons = { save: saveButton(), removal: removeButton() };
    act(() => {
      buttons[first].click();
      buttons[second].click();
    });
    expect({ setSkin: setSkin.mock.calls.length, deleteSkin: deleteSkin.mock.calls.length }).toEqual(calls);
  });
});

describe("leaving the page", () => {
  it("drops answers that arrive afterwards and opens afresh", async () => {
    const answers: Array<ReturnType<typeof deferred<Skin | null>>> = [];
    const { api } = await openSkin({
      skin: () => {
        const answer = deferred<Skin | null>();
        answers.push(answer);
        return answer.promise;
      },
    });
    goTo("Назад");
    expect(screen.getByRole("button", { name: "Проверить и играть" })).toBeTruthy();
    await act(async () => answers[0]!.resolve(stored("slim")));
    expect(screen.queryByRole("heading", { name: "Ваш скин" })).toBeNull();

    goTo("Скин");
    await screen.findByRole("heading", { name: "Ваш скин" });
    expect(api.getSkin).toHaveBeenCalledTimes(2);
    expect(caption()).toBe("Загружаем…");
    await act(async () => answers[1]!.resolve(null));
    expect(caption()).toBe("Стандартный скин");
  });
});
