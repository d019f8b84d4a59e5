import { describe, expect, it } from "vitest";

import type { InstallationProgress, LauncherSettings } from "../../src/bridge/generated";
import { createPreviewApi, validAccount } from "../../src/bridge/preview";

// The page's defaults, written out: the preview answers them while nothing usable is stored.
const DEFAULTS: LauncherSettings = {
  gameDirectory: null,
  ramMb: 4096,
  width: 1280,
  height: 720,
  fullscreen: false,
  closeBehavior: "keep-open",
  language: "ru",
  downloadConcurrency: 4,
};
const SETTINGS_KEY = "tamsel.dev.launcher-settings";

function preview() {
  const storage = new Map<string, string>();
  let wake: (() => void) | null = null;
  const api = createPreviewApi({
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    now: () => new Date("2026-07-18T10:00:00Z"),
    // Each sleep waits until the test lets it go, so the test sees every step.
    sleep: () => new Promise<void>((resolve) => (wake = resolve)),
  });
  const step = async () => {
    await Promise.resolve();
    const go = wake;
    wake = null;
    go?.();
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { api, storage, step };
}

describe("the browser preview", () => {
  it.each([
    ["ab", "password1"],
    ["bad-nick", "password1"],
    ["Player_Tamsel", "short"],
  ])("refuses %j / %j like the launcher's input rules", async (nick, password) => {
    const { api, step } = preview();
    const login = api.loginLocal(nick, password);
    login.catch(() => undefined);
    await step();
    await expect(login).rejects.toBe("MOCK_INVALID_CREDENTIALS");
  });

  it("signs in with a valid nick and answers the sample home", async () => {
    const { api, step } = preview();
    const login = api.loginLocal("Player_Tamsel", "password1");
    await step();
    const session = await login;
    expect(validAccount(session.account).username).toBe("Player_Tamsel");
    expect(session.home.capabilities.environment).toBe("mock");
    expect(session.home.news[0]?.id).toBe("foundation");
  });

  it("keeps settings in local storage, with the page defaults when nothing is stored", async () => {
    const { api, storage } = preview();
    await expect(api.loadSettings()).resolves.toEqual(DEFAULTS);
    const changed = { ...DEFAULTS, ramMb: 6144 };
    await expect(api.saveSettings(changed)).resolves.toEqual(changed);
    expect(JSON.parse(storage.get(SETTINGS_KEY)!)).toEqual(changed);
    await expect(api.loadSettings()).resolves.toEqual(changed);
    storage.set(SETTINGS_KEY, "{not json");
    await expect(api.loadSettings()).resolves.toEqual(DEFAULTS);
  });

  it.each([
    ["null", DEFAULTS],
    ["[4096]", DEFAULTS],
    ['"text"', DEFAULTS],
    ['{"ramMb":6144}', { ...DEFAULTS, ramMb: 6144 }],
  ])("answers the defaults for what a damaged entry %s lacks", async (stored, loaded) => {
    const { api, storage } = preview();
    storage.set(SETTINGS_KEY, stored);
    await expect(api.loadSettings()).resolves.toEqual(loaded);
  });

  it("installs in three steps, and a cancel stops it at the next step", async () => {
    const { api, step } = preview();
    await expect(api.cancelInstallation()).resolves.toBe(false);

    const seen: InstallationProgress[] = [];
    const done = api.installCurrentBeta((p) => seen.push(p));
    for (let i = 0; i < 3; i++) await step();
    await expect(done).resolves.toEqual({ releaseId: "browser-mock", sequence: 0 });
    expect(seen.map((p) => [p.stage, p.progress])).toEqual([
      ["checking", 0],
      ["downloading", 45],
      ["installing", 100],
    ]);

    const stages: string[] = [];
    const cancelled = api.installCurrentBeta((p) => stages.push(p.stage));
    cancelled.catch(() => undefined);
    await expect(api.cancelInstallation()).resolves.toBe(true);
    await step();
    await expect(cancelled).rejects.toBe("TMS-INSTALL-0003: installation was cancelled");
    expect(stages).toEqual(["checking"]);
    await expect(api.cancelInstallation()).resolves.toBe(false);
  });

  it("publishing fails with a text that names the song", async () => {
    const { api } = preview();
    await expect(api.publishSong("a.nbs", "Дождь", "")).rejects.toBe("TMS-MUSIC-0000: Дождь (a.nbs) недоступно в браузере");
  });
});
