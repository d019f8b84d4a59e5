import { describe, expect, it } from "vitest";

import type { LauncherSettings } from "../../src/bridge/generated";
import {
  INITIAL_SETTINGS_PAGE,
  settingsPageReducer,
  type SettingsPageAction,
  type SettingsPageState,
} from "../../src/core/settingsPage";

const run = (actions: SettingsPageAction[], from: SettingsPageState = INITIAL_SETTINGS_PAGE) =>
  actions.reduce(settingsPageReducer, from);

const loaded: LauncherSettings = {
  gameDirectory: "/home/player/game",
  ramMb: 6144,
  width: 1600,
  height: 900,
  fullscreen: false,
  closeBehavior: "minimize",
  language: "ru",
  downloadConcurrency: 4,
};

describe("the edited settings", () => {
  it("start at the defaults, take the boot's settings wholesale and each edit as it was typed", () => {
    expect(INITIAL_SETTINGS_PAGE).toEqual({
      settings: {
        gameDirectory: null,
        ramMb: 4096,
        width: 1280,
        height: 720,
        fullscreen: false,
        closeBehavior: "keep-open",
        language: "ru",
        downloadConcurrency: 4,
      },
      saving: false,
      error: null,
    });
    const state = run([
      { type: "REPLACED", settings: loaded },
      { type: "EDITED", change: { width: Number.NaN } },
      { type: "EDITED", change: { ramMb: 99, closeBehavior: "close" } },
    ]);
    expect(state.settings).toEqual({ ...loaded, width: Number.NaN, ramMb: 99, closeBehavior: "close" });
    // The boot's object itself is never written to.
    expect(loaded.width).toBe(1600);
  });

  it("leave the very same state when the same settings are put back", () => {
    const state = run([{ type: "REPLACED", settings: loaded }]);
    expect(settingsPageReducer(state, { type: "REPLACED", settings: loaded })).toBe(state);
  });
});

describe("a save", () => {
  const sent = run([{ type: "REPLACED", settings: loaded }]).settings;
  const stored: LauncherSettings = { ...loaded, width: 1920, gameDirectory: null };

  it("is saving from its start to its settling, and its start clears the last failure", () => {
    const failed = run([{ type: "REPLACED", settings: loaded }, { type: "SAVE_FAILED", failure: "TMS-NET-0001" }]);
    const started = settingsPageReducer(failed, { type: "SAVE_STARTED" });
    expect(started).toMatchObject({ saving: true, error: null });
    expect(run([{ type: "SAVE_SETTLED" }], started)).toMatchObject({ saving: false, error: null });
  });

  it.each<[string, SettingsPageAction[], LauncherSettings]>([
    ["with no edit meanwhile shows what the launcher stored", [], stored],
    [
      "keeps an edit made while it ran instead of the answer",
      [{ type: "EDITED", change: { height: 1000 } }],
      { ...loaded, height: 1000 },
    ],
    [
      "keeps settings put back wholesale while it ran",
      [{ type: "REPLACED", settings: { ...loaded } }],
      loaded,
    ],
  ])("%s", (_, meanwhile, expected) => {
    const state = run([
      { type: "REPLACED", settings: loaded },
      { type: "SAVE_STARTED" },
      ...meanwhile,
      { type: "SAVE_ANSWERED", sent, saved: stored },
    ]);
    expect(state.settings).toEqual(expected);
  });

  it.each([
    ["an install running", "TMS-INSTALL-0002: busy", "Дождитесь окончания установки и сохраните снова."],
    ["a refused folder", "TMS-NATIVE-0004: bad settings", "Эту папку нельзя использовать для игры."],
    ["anything else", "Error: bridge gone", "Не удалось сохранить настройки."],
  ])("refused for %s says so and keeps the edits", (_, failure, text) => {
    const state = run([
      { type: "REPLACED", settings: loaded },
      { type: "SAVE_STARTED" },
      { type: "SAVE_FAILED", failure },
    ]);
    expect(state).toMatchObject({ error: text, saving: true, settings: loaded });
  });
});
