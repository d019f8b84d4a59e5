// @vitest-environment jsdom
import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { DEFAULT_SETTINGS } from "../../src/bridge/defaults";
import type { EnvironmentSnapshot, LauncherSettings } from "../../src/bridge/generated";
import type { NativeApi } from "../../src/bridge/nativeApi";
import { createPreviewApi } from "../../src/bridge/preview";
import { FatalBoundary } from "../../src/ui/FatalBoundary";
import { LauncherApp } from "../../src/ui/LauncherApp";
import { deferred, session } from "./fixtures";

const MANAGED = "/home/player/.local/share/dev.tamsel.launcher/game";

const flush = () => act(async () => undefined);

interface Setup {
  environment?: Partial<EnvironmentSnapshot>;
  settings?: Partial<LauncherSettings>;
  api?: Partial<NativeApi>;
}

/** The signed-in page on the settings page, over the preview's operations with the test's changes. */
async function openSettings({ environment = {}, settings = {}, api: overrides = {} }: Setup = {}) {
  const storage = new Map<string, string>();
  const preview = createPreviewApi({
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    now: () => new Date("2026-07-18T10:00:00Z"),
    sleep: async () => undefined,
  });
  const env: EnvironmentSnapshot = {
    os: "linux",
    arch: "x86_64",
    totalMemoryMb: 16384,
    managedGameDirectory: MANAGED,
    native: true,
    ...environment,
  };
  const api: NativeApi = {
    ...preview,
    getEnvironment: async () => env,
    loadSettings: async () => ({ ...DEFAULT_SETTINGS, ...settings }),
    restoreSession: async () => session(),
    saveSettings: vi.fn(async (saved: LauncherSettings) => saved),
    selectGameDirectory: vi.fn(async () => null),
    ...overrides,
  };
  render(
    <FatalBoundary>
      <LauncherApp bridge={{ native: env.native, api, openUrl: null }} host={{ reload: vi.fn(), writeClipboard: vi.fn() }} />
    </FatalBoundary>,
  );
  // The side bar appears once the boot has restored the session.
  await screen.findByRole("button", { name: "Проверить и играть" });
  goTo("Настройки");
  await screen.findByRole("heading", { name: "Настройки" });
  return api;
}

function goTo(entry: string) {
  act(() => screen.getByRole("button", { name: entry }).click());
}

const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement | HTMLSelectElement;
const values = () => ({
  ramMb: field("Память для игры").value,
  width: field("Ширина окна").value,
  height: field("Высота окна").value,
  closeBehavior: field("После запуска игры").value,
});
const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
const saveButton = () => screen.getByRole("button", { name: /^(Сохранить|Сохраняем…)$/ }) as HTMLButtonElement;
const folderButton = () => screen.getByRole("button", { name: "Выбрать папку" }) as HTMLButtonElement;
const folderLine = () => screen.getByText(/ · Minecraft, моды и Java будут установлены сюда$/).textContent;
const save = () => act(() => saveButton().click());

describe("the settings page", () => {
  it("opens from the side bar with focus on its heading, the loaded values and the five rows", async () => {
    await openSettings({ settings: { ramMb: 6144, width: 1600, height: 900, closeBehavior: "minimize" } });
    const heading = screen.getByRole("heading", { name: "Настройки" });
    expect(document.activeElement).toBe(heading);
    expect(screen.getByRole("button", { name: "Настройки" }).className).toBe("nav-item active");
    // Readers hear which page is shown, not only see it.
    expect(screen.getByRole("button", { name: "Настройки" }).getAttribute("aria-current")).toBe("page");
    expect(screen.getByRole("button", { name: "Скин" }).className).toBe("nav-item");
    expect(screen.getByRole("button", { name: "Скин" }).getAttribute("aria-current")).toBeNull();

    expect(values()).toEqual({ ramMb: "6144", width: "1600", height: "900", closeBehavior: "minimize" });
    const memory = field("Память для игры") as HTMLSelectElement;
    expect(memory.options).toHaveLength(21);
    expect(memory.selectedOptions[0]!.textContent).toBe("6 ГБ");
    expect(memory.getAttribute("aria-describedby")).toBeTruthy();
    expect(document.getElementById(memory.getAttribute("aria-describedby")!)!.textContent).toBe(
      "Безопасный предел для этого ПК: 12 ГБ",
    );
    expect([...(field("После запуска игры") as HTMLSelectElement).options].map((o) => [o.value, o.textContent])).toEqual([
      ["keep-open", "Оставить открытым"],
      ["minimize", "Свернуть"],
      ["close", "Закрыть"],
    ]);
    expect(folderLine()).toBe(`${MANAGED} · Minecraft, моды и Java будут установлены сюда`);
    const check = screen.getByRole("button", { name: "Проверить в Phase 3" }) as HTMLButtonElement;
    expect(check.disabled).toBe(true);
    expect(check.querySelector(".soon")!.textContent).toBe("в Phase 3");
    expect(document.querySelector(".settings-heading .eyebrow")!.textContent).toBe("ЛОКАЛЬНЫЕ НАСТРОЙКИ");
    const rows = [...document.querySelectorAll(".settings-list > .setting-row")].map((row) => [
      row.querySelector(".setting-copy strong")!.textContent,
      row.querySelector(".setting-copy span")!.textContent,
    ]);
    expect(rows).toEqual([
      ["Память для игры", "Безопасный предел для этого ПК: 12 ГБ"],
      ["Размер окна", "Используется при запуске не в полноэкранном режиме"],
      ["Папка игры", `${MANAGED} · Minecraft, моды и Java будут установлены сюда`],
      ["Проверить все файлы", "Полная проверка и безопасный ремонт управляемых файлов"],
      ["После запуска игры", "Что делать с окном лаунчера"],
    ]);
  });

  it("saves the normalised edits and then shows what the launcher stored", async () => {
    const answer = deferred<LauncherSettings>();
    const api = await openSettings({ api: { saveSettings: vi.fn(() => answer.promise) } });
    fireEvent.change(field("Память для игры"), { target: { value: "8192" } });
    type("Ширина окна", "100");
    type("Высота окна", "5000");
    fireEvent.change(field("После запуска игры"), { target: { value: "close" } });
    // Nothing is normalised while editing.
    expect(values()).toEqual({ ramMb: "8192", width: "100", height: "5000", closeBehavior: "close" });

    save();
    expect(saveButton().textContent).toBe("Сохраняем…");
    expect(saveButton().disabled).toBe(true);
    // A second click while saving sends nothing.
    save();
    expect(api.saveSettings).toHaveBeenCalledExactlyOnceWith({
      ...DEFAULT_SETTINGS,
      ramMb: 8192,
      width: 854,
      height: 4320,
      closeBehavior: "close",
    });

    // The launcher's own answer is what the fields show, whatever was sent.
    await act(async () => answer.resolve({ ...DEFAULT_SETTINGS, ramMb: 7680, width: 1000, height: 4000, closeBehavior: "close" }));
    expect(values()).toEqual({ ramMb: "7680", width: "1000", height: "4000", closeBehavior: "close" });
    expect(saveButton().textContent).toBe("Сохранить");
    expect(saveButton().disabled).toBe(false);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["", "854"],
    ["1280.6", "1281"],
  ])("a width typed as %j is saved as %s", async (typed, saved) => {
    const api = await openSettings();
    type("Ширина окна", typed);
    expect(field("Ширина окна").value).toBe(typed);
    save();
    await flush();
    expect(vi.mocked(api.saveSettings).mock.calls[0]![0].width).toBe(Number(saved));
    expect(field("Ширина окна").value).toBe(saved);
  });

  it.each([
    ["TMS-INSTALL-0002: installation is already running", "Дождитесь окончания установки и сохраните снова."],
    ["TMS-NATIVE-0004: settings are invalid", "Эту папку нельзя использовать для игры."],
    ["TMS-INSTALL-0103: game directory is not usable", "Эту папку нельзя использовать для игры."],
    ["TMS-NATIVE-0005: settings could not be saved", "Не удалось сохранить настройки."],
  ])("a save refused with %j says %j and keeps the typed values", async (refusal, message) => {
    const answers: Array<ReturnType<typeof deferred<LauncherSettings>>> = [];
    await openSettings({
      api: {
        saveSettings: vi.fn(() => {
          const answer = deferred<LauncherSettings>();
          answers.push(answer);
          return answer.promise;
        }),
      },
    });
    type("Ширина окна", "100");
    fireEvent.change(field("Память для игры"), { target: { value: "2560" } });
    save();
    await act(async () => answers[0]!.reject(refusal));

    const alert = screen.getByRole("alert");
    expect(alert.textContent).toBe(message);
    expect(alert.className).toBe("inline-error");
    // Under the heading, above the list.
    expect(alert.previousElementSibling!.className).toBe("settings-heading");
    expect(values()).toMatchObject({ ramMb: "2560", width: "100" });
    expect(saveButton().textContent).toBe("Сохранить");

    // The next attempt clears the message at once and a success leaves none.
    save();
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => answers[1]!.resolve({ ...DEFAULT_SETTINGS, ramMb: 2560, width: 854 }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(values()).toMatchObject({ ramMb: "2560", width: "854" });
  });

  it("a bridge that throws instead of rejecting shows the general message and frees the button", async () => {
    await openSettings({
      api: {
        saveSettings: () => {
          throw new TypeError("shell gone");
        },
      },
    });
    save();
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Не удалось сохранить настройки.");
    expect(saveButton().disabled).toBe(false);
  });

  it("two presses in one task, before the page has rendered the first, send one save", async () => {
    const answer = deferred<LauncherSettings>();
    const api = await openSettings({ api: { saveSettings: vi.fn(() => answer.promise) } });
    const button = saveButton();
    act(() => {
      button.click();
      button.click();
    });
    expect(api.saveSettings).toHaveBeenCalledTimes(1);
    await act(async () => answer.resolve(DEFAULT_SETTINGS));
    // Once answered, the next press saves again.
    save();
    expect(api.saveSettings).toHaveBeenCalledTimes(2);
  });

  it("keeps edits made while a save runs, and the save survives leaving the page", async () => {
    const answer = deferred<LauncherSettings>();
    await openSettings({ api: { saveSettings: vi.fn(() => answer.promise) } });
    type("Ширина окна", "1920");
    save();
    type("Высота окна", "1080");
    goTo("Назад");
    goTo("Настройки");
    expect(saveButton().textContent).toBe("Сохраняем…");

    await act(async () => answer.resolve({ ...DEFAULT_SETTINGS, width: 1920 }));
    // The later edit is still on screen, unsaved.
    expect(values()).toMatchObject({ width: "1920", height: "1080" });
    expect(saveButton().textContent).toBe("Сохранить");
  });

  it("the back button returns to the home and keeps unsaved edits", async () => {
    const api = await openSettings();
    type("Ширина окна", "1024");
    fireEvent.change(field("После запуска игры"), { target: { value: "minimize" } });
    goTo("Назад");
    expect(screen.getByRole("button", { name: "Проверить и играть" })).toBeTruthy();
    expect(screen.queryByRole("heading", { name: "Настройки" })).toBeNull();
    goTo("Настройки");
    expect(values()).toMatchObject({ width: "1024", closeBehavior: "minimize" });
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Настройки" }));
    expect(api.saveSettings).not.toHaveBeenCalled();
  });

  it("shows a loaded amount the list lacks as its own option", async () => {
    // 4096 on a 6000 MiB machine: the boot lowers it to the limit, 3952, no 512 MiB step.
    await openSettings({ environment: { totalMemoryMb: 6000 }, settings: { ramMb: 4096 } });
    const memory = field("Память для игры") as HTMLSelectElement;
    expect([...memory.options].map((o) => [o.value, o.textContent])).toEqual([
      ["2048", "2 ГБ"],
      ["2560", "2.5 ГБ"],
      ["3072", "3 ГБ"],
      ["3584", "3.5 ГБ"],
      ["3952", "3.9 ГБ"],
    ]);
    expect(memory.value).toBe("3952");
    expect(screen.getByText("Безопасный предел для этого ПК: 3.9 ГБ")).toBeTruthy();

    // Once another choice is made, the extra entry goes.
    fireEvent.change(memory, { target: { value: "3072" } });
    expect(memory.options).toHaveLength(4);
  });
});

describe("the game folder", () => {
  it("is not offered in the browser preview", async () => {
    const api = await openSettings({ environment: { native: false, managedGameDirectory: "%APPDATA%\\Tamsel\\game" } });
    expect(folderButton().disabled).toBe(true);
    expect(folderLine()).toBe("%APPDATA%\\Tamsel\\game · Minecraft, моды и Java будут установлены сюда");
    act(() => folderButton().click());
    expect(api.selectGameDirectory).not.toHaveBeenCalled();
  });

  it("a chosen folder is shown at once and written only by the save", async () => {
    const dialog = deferred<string | null>();
    const api = await openSettings({ api: { selectGameDirectory: vi.fn(() => dialog.promise) } });
    act(() => folderButton().click());
    expect(api.selectGameDirectory).toHaveBeenCalledExactlyOnceWith(MANAGED);
    // One dialog at a time.
    expect(folderButton().disabled).toBe(true);

    await act(async () => dialog.resolve("/mnt/games/Тамсел"));
    expect(folderLine()).toBe("/mnt/games/Тамсел · Minecraft, моды и Java будут установлены сюда");
    expect(folderButton().disabled).toBe(false);
    expect(api.saveSettings).not.toHaveBeenCalled();

    save();
    await flush();
    expect(api.saveSettings).toHaveBeenCalledExactlyOnceWith({ ...DEFAULT_SETTINGS, gameDirectory: "/mnt/games/Тамсел" });
  });

  it("the dialog starts at the edited folder", async () => {
    const api = await openSettings({ settings: { gameDirectory: "/srv/game" } });
    act(() => folderButton().click());
    await flush();
    expect(api.selectGameDirectory).toHaveBeenCalledWith("/srv/game");
  });

  it.each([
    ["cancelled", () => Promise.resolve(null)],
    ["failed", () => Promise.reject("plugin:dialog|open failed")],
    ["answered with an empty path", () => Promise.resolve("")],
  ])("a %s dialog changes and shows nothing", async (_, dialog) => {
    const api = await openSettings({ settings: { gameDirectory: "/srv/game" }, api: { selectGameDirectory: vi.fn(dialog) } });
    act(() => folderButton().click());
    await flush();
    expect(folderLine()).toBe("/srv/game · Minecraft, моды и Java будут установлены сюда");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(folderButton().disabled).toBe(false);
    save();
    await flush();
    expect(vi.mocked(api.saveSettings).mock.calls[0]![0].gameDirectory).toBe("/srv/game");
  });

  it("an empty folder is saved as none, and the page then shows the launcher's folder", async () => {
    const api = await openSettings({ settings: { gameDirectory: "" } });
    expect(folderLine()).toBe(`${MANAGED} · Minecraft, моды и Java будут установлены сюда`);
    save();
    await flush();
    expect(vi.mocked(api.saveSettings).mock.calls[0]![0].gameDirectory).toBeNull();
  });

  it("without any folder known it says the launcher decides", async () => {
    await openSettings({ environment: { managedGameDirectory: "" } });
    expect(folderLine()).toBe("Папка определяется лаунчером · Minecraft, моды и Java будут установлены сюда");
  });
});
