import { describe, expect, it } from "vitest";

import type { Skin, SkinModel } from "../../src/bridge/generated";
import {
  canRemove,
  canSave,
  INITIAL_SKIN_PAGE,
  skinCaption,
  skinPageReducer,
  type SkinPageAction,
  type SkinPageState,
} from "../../src/core/skinPage";

const run = (actions: SkinPageAction[], from: SkinPageState = INITIAL_SKIN_PAGE) =>
  actions.reduce(skinPageReducer, from);

const SHA = "cd".repeat(32);
const stored = (model: SkinModel, url = `https://tamsel.dev/api/v1/skins/${SHA}`): Skin => ({
  sha256: SHA,
  model,
  url,
  updatedAt: "2026-07-18T10:00:00Z",
});
const slim = stored("slim");
const loaded = (skin: Skin | null): SkinPageAction => ({ type: "SKIN_LOADED", skin });
const chosen = (file: number): SkinPageAction => ({ type: "FILE_CHOSEN", file });
const prepared = (file: number, base64 = `file${file}`): SkinPageAction => ({ type: "FILE_PREPARED", file, base64 });
const savedAs = (skin: Skin): SkinPageAction => ({ type: "SAVED", skin });

const LOAD_FAILED = "Не удалось загрузить текущий скин.";
const SAVED = "Скин закреплён за аккаунтом. В игре он появится после переподключения.";
const DELETED = "Скин удалён. После переподключения будет использован стандартный.";

describe("the launcher's opening answer", () => {
  it.each<[string, SkinPageAction[], Partial<SkinPageState>]>([
    ["a stored skin", [loaded(slim)], { current: slim, model: "slim", source: slim.url }],
    ["no skin", [loaded(null)], { current: null, model: "classic", source: null }],
    [
      "after a file was prepared: the file stays in the preview, the model follows the skin",
      [chosen(1), prepared(1), loaded(slim)],
      { current: slim, model: "slim", source: "data:image/png;base64,file1", pending: "file1" },
    ],
    [
      "after a file was chosen, still preparing: the skin shows until the file is ready",
      [chosen(1), loaded(slim)],
      { current: slim, model: "slim", source: slim.url },
    ],
    [
      "after a chosen file was refused: the skin shows",
      [chosen(1), { type: "FILE_FAILED", file: 1, reason: new Error("x") }, loaded(slim)],
      { current: slim, model: "slim", source: slim.url, pending: null },
    ],
    [
      "after a prepared file and a refused one: the prepared file stays in the preview",
      [chosen(1), prepared(1), chosen(2), { type: "FILE_FAILED", file: 2, reason: new Error("x") }, loaded(slim)],
      { current: slim, model: "slim", source: "data:image/png;base64,file1", pending: null },
    ],
    [
      "after a model was chosen: the model stays, the image is the skin's",
      [{ type: "MODEL_CHOSEN", model: "classic" }, loaded(slim)],
      { current: slim, model: "classic", source: slim.url },
    ],
  ])("%s", (_, actions, expected) => {
    expect(run(actions)).toMatchObject(expected);
  });

  it.each<[string, SkinPageAction[]]>([
    ["a save", [chosen(1), prepared(1), { type: "COMMAND_STARTED", command: "save" }, savedAs(stored("classic"))]],
    ["a removal", [{ type: "COMMAND_STARTED", command: "remove" }, { type: "REMOVED" }]],
  ])("is older news once %s has answered: the very same state, whatever it says", (_, actions) => {
    const answered = run(actions);
    expect(skinPageReducer(answered, loaded(slim))).toBe(answered);
    expect(skinPageReducer(answered, { type: "SKIN_LOAD_FAILED" })).toBe(answered);
  });

  it("that failed says so and leaves the page loading", () => {
    const state = run([{ type: "SKIN_LOAD_FAILED" }]);
    expect(state.errorText).toBe(LOAD_FAILED);
    expect(skinCaption(state)).toBe("Загружаем…");
  });
});

describe("chosen files", () => {
  it.each([
    ["one file", [1], [1], "file1"],
    ["two, answering in order", [1, 2], [1, 2], "file2"],
    ["two, the newer answering first: the older is dropped", [1, 2], [2, 1], "file2"],
    ["two, only the older answering: nothing may be saved", [1, 2], [1], null],
  ])("%s", (_, choices, answers, pending) => {
    const state = run([...choices.map(chosen), ...answers.map((file) => prepared(file))]);
    expect(state.pending).toBe(pending);
    expect(state.source).toBe(pending === null ? null : `data:image/png;base64,${pending}`);
  });

  it("takes the previous file off the save at once and clears both boxes, keeping the preview", () => {
    const before = run([chosen(1), prepared(1), { type: "SAVE_FAILED", failure: "TMS-NET-0001" }]);
    const state = skinPageReducer({ ...before, successText: "готово" }, chosen(2));
    expect(state).toMatchObject({
      pending: null,
      source: "data:image/png;base64,file1",
      errorText: "",
      successText: "",
    });
  });

  const WRONG_SIZE = "Размер скина должен быть ровно 64×64 пикселя.";
  it.each<[string, unknown, string]>([
    ["the page's own check", new Error(WRONG_SIZE), WRONG_SIZE],
    ["a failure without a message", new Error(""), "Не удалось обработать скин."],
    ["something that is no error", "decode failed", "Не удалось обработать скин."],
  ])("a preparation refused by %s shows its text and leaves nothing to save", (_, reason, text) => {
    const state = run([chosen(1), prepared(1), chosen(2), { type: "FILE_FAILED", file: 2, reason }]);
    expect(state).toMatchObject({ pending: null, errorText: text, source: "data:image/png;base64,file1" });
  });

  it("drops a failure of a file that is no longer the latest", () => {
    const latest = run([chosen(1), chosen(2), prepared(2)]);
    expect(skinPageReducer(latest, { type: "FILE_FAILED", file: 1, reason: new Error("старое") })).toBe(latest);
  });

  it("discards a file still being prepared when a removal answers, but not the next one chosen", () => {
    const removed = run([chosen(1), { type: "COMMAND_STARTED", command: "remove" }, { type: "REMOVED" }]);
    expect(skinPageReducer(removed, prepared(1))).toBe(removed);
    expect(skinPageReducer(removed, { type: "FILE_FAILED", file: 1, reason: new Error("x") })).toBe(removed);
    expect(run([chosen(2), prepared(2)], removed).pending).toBe("file2");
  });
});

describe("saving and removing", () => {
  const ready = run([loaded(slim), chosen(1), prepared(1), { type: "MODEL_CHOSEN", model: "classic" }]);

  it("is busy from the start to the settling, with both boxes cleared at the start", () => {
    const showing = { ...ready, errorText: "сбой", successText: "готово" };
    const started = skinPageReducer(showing, { type: "COMMAND_STARTED", command: "save" });
    expect(started).toMatchObject({ busy: "save", errorText: "", successText: "" });
    expect(run([{ type: "COMMAND_SETTLED" }], started).busy).toBeNull();
  });

  it("shows what the launcher stored after a save", () => {
    const kept = stored("classic", "https://tamsel.dev/api/v1/skins/new");
    const state = run([{ type: "COMMAND_STARTED", command: "save" }, savedAs(kept)], ready);
    expect(state).toMatchObject({
      current: kept,
      pending: null,
      source: kept.url,
      model: "classic",
      successText: SAVED,
    });
  });

  it.each([
    [
      "the launcher's check of the image",
      "TMS-SKIN-0001: bad image",
      "Файл не прошёл безопасную проверку. Используйте обычный PNG 64×64.",
    ],
    ["anything else", "TMS-NET-0001: offline", "Не удалось сохранить скин. Повторите попытку."],
  ])("keeps the file for another try after a save refused by %s", (_, failure, text) => {
    const state = run([{ type: "COMMAND_STARTED", command: "save" }, { type: "SAVE_FAILED", failure }], ready);
    expect(state).toMatchObject({ errorText: text, pending: "file1", source: "data:image/png;base64,file1" });
  });

  it("goes back to the standard skin after a removal, and says when one failed", () => {
    const removed = run([{ type: "COMMAND_STARTED", command: "remove" }, { type: "REMOVED" }], ready);
    expect(removed).toMatchObject({
      current: null,
      pending: null,
      source: null,
      model: "classic",
      successText: DELETED,
    });
    const refused = run([{ type: "COMMAND_STARTED", command: "remove" }, { type: "REMOVE_FAILED" }], ready);
    expect(refused).toMatchObject({ current: slim, pending: "file1", errorText: "Не удалось удалить скин." });
  });
});

describe("the caption and the buttons", () => {
  it.each<[string, Partial<SkinPageState>, string, boolean, boolean]>([
    ["still loading", {}, "Загружаем…", false, true],
    ["no skin", { current: null }, "Стандартный скин", false, false],
    ["a stored slim skin", { current: slim, source: slim.url, model: "slim" }, "Slim / Alex", false, true],
    ["a prepared file, none stored", { current: null, source: "data:x", pending: "x" }, "Classic / Steve", true, true],
    ["saving", { current: null, source: "data:x", pending: "x", busy: "save" }, "Classic / Steve", false, false],
    ["removing", { current: slim, source: slim.url, busy: "remove" }, "Classic / Steve", false, false],
  ])("%s", (_, fields, caption, save, remove) => {
    const state = { ...INITIAL_SKIN_PAGE, ...fields };
    expect(skinCaption(state)).toBe(caption);
    expect(canSave(state)).toBe(save);
    expect(canRemove(state)).toBe(remove);
  });
});
