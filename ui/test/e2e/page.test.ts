
import { describe, expect, it } from "vitest";

import { account, bootAnswers, home, pageSuite, Session } from "./harness";

const suite = pageSuite();

function start(restored: unknown): Session {
  return bootAnswers(suite.session, restored);
}

// The play button by its exact label (the side bar has an "Играть" of its own).
const play = (page: Session["page"], label: string) => page.locator("main .play-button", { hasText: new RegExp(`^${label}$`) });

const BOOT = ["plugin:updater|check", "get_environment_snapshot", "load_settings", "get_api_connection", "restore_session"];

describe("boot", () => {
  it("with a stored session goes from the waking card to the home", async () => {
    const s = start({ account, home });
    const check = s.hold("plugin:updater|check");
    await s.load();
    const { page } = s;
    await page.getByRole("heading", { name: "Тамсел просыпается" }).waitFor();
    await page.getByText("Проверяем обновления лаунчера").waitFor();
    await s.screenshot("waking");
    check[0]!.resolve(null);
    await play(page, "Проверить и играть").waitFor();
    expect(s.names()).toEqual(BOOT);
    // Server texts are text: the markup in the news stays visible as characters.
    await page.getByText("<b>Концерт</b> в субботу").waitFor();
    expect(await page.locator("img[src=x]").count()).toBe(0);
    expect(await page.locator(".status-pill").textContent()).toContain("Сервер онлайн");
    expect(await page.locator(".status-pill").getAttribute("title")).toMatch(/^Проверено: \d{2}:\d{2}:15$/);
    expect(await page.locator(".server-metrics").textContent()).toContain("42 / 200");
    expect(await page.locator(".avatar").textContent()).toBe("N");
    // The unparsable date shows no date, and the rest of the page stands.
    expect(await page.locator(".news-panel time").allTextContents()).toEqual([expect.stringMatching(/^12 дек/), ""]);
    await s.screenshot("home");
  });

  it("without a session shows the sign-in form with the default nick", async () => {
    const s = start(null);
    await s.load();
    const { page } = s;
    await page.getByRole("heading", { name: "Войти в Тамсел" }).waitFor();
    expect(await page.getByLabel("Игровой ник").inputValue()).toBe("Player_Tamsel");
    expect(await page.getByLabel("Пароль").inputValue()).toBe("");
    expect(await page.getByRole("button", { name: "Войти", exact: true }).isEnabled()).toBe(true);
    await s.screenshot("sign-in");
  });

  it("a failed update check is a console warning and the boot goes on", async () => {
    const s = start(null);
    s.answer("plugin:updater|check", () => {
      throw "update feed unreachable";
    });
    const warnings: string[] = [];
    const onConsole = (m: { type(): string; text(): string }) => {
      if (m.type() === "warning") warnings.push(m.text());
    };
    s.page.on("console", onConsole);
    await s.load();
    await s.page.getByRole("heading", { name: "Войти в Тамсел" }).waitFor();
    s.page.off("console", onConsole);
    expect(warnings).toEqual(["TMS-UPDATER-0001 update feed unreachable"]);
  });

  it("an unreachable API shows the offline card, and retrying runs the whole boot again", async () => {
    const s = start(null);
    s.answer("restore_session", () => {
      throw "TMS-NET-0001: API connection failed";
    });
    await s.load();
    const { page } = s;
    await page.getByRole("heading", { name: "Сервис временно недоступен" }).waitFor();
    await page.getByText("Не удалось связаться с локальным или staging API.").waitFor();
    await s.screenshot("offline");

    s.answer("restore_session", () => null);
    await page.getByRole("button", { name: "Попробовать снова" }).click();
    await page.getByRole("heading", { name: "Войти в Тамсел" }).waitFor();
    expect(s.names()).toEqual([...BOOT, ...BOOT]);
  });

  it("any other boot failure shows the error card, whose copy button copies the code and the text", async () => {
    const s = start(null);
    s.answer("load_settings", () => {
      throw "TMS-NATIVE-0004: settings are invalid";
    });
    await s.load();
    const { page } = s;
    await page.getByRole("heading", { name: "Не удалось проверить среду запуска" }).waitFor();
    await page.getByText("Код: TMS-BOOT-0001").waitFor();
    await page.getByText("Технические сведения").click();
    expect(await page.locator(".status-card pre").textContent()).toBe("TMS-NATIVE-0004: settings are invalid");
    await page.getByRole("button", { name: "Копировать" }).click();
    expect(await s.copied()).toEqual(["TMS-BOOT-0001\nTMS-NATIVE-0004: settings are invalid"]);
    await s.screenshot("error");
  });
});

describe("sign-in", () => {
  it("checks the form in the web view before anything is sent", async () => {
    const s = start(null);
    await s.load();
    const { page } = s;
    await page.getByRole("heading", { name: "Войти в Тамсел" }).waitFor();
    for (const [nick, password] of [
      ["ab", "password1"],
      ["bad-nick", "password1"],
      ["Player_Tamsel", "seven77"],
      ["", "password1"],
    ]) {
      await page.getByLabel("Игровой ник").fill(nick!);
      await page.getByLabel("Пароль").fill(password!);
      await page.getByRole("button", { name: "Войти", exact: true }).click();
    }
    expect(s.count("login_local")).toBe(0);
  });

  it("turns each refusal into its message and keeps the fields; then signs in", async () => {
    const s = start(null);
    s.answer("get_api_connection", () => ({ configured: false, mode: "disabled" }));
    await s.load();
    const { page } = s;
    const submit = page.getByRole("button", { name: "Войти в демо" });
    await submit.waitFor();
    await page.getByLabel("Игровой ник").fill("nightbeat");
    await page.getByLabel("Пароль").fill(" с пробелами ");

    for (const [refusal, message] of [
      ["TMS-AUTH-0401: invalid credentials", "Неверный ник или пароль."],
      ["TMS-API-0503: API is unavailable", "Локальный или staging API сейчас недоступен."],
      ["TMS-NET-0001: API connection failed", "Локальный или staging API сейчас недоступен."],
      ["TMS-API-0001: API is not configured", "Не удалось выполнить безопасный вход. Проверьте данные и повторите попытку."],
    ]) {
      s.answer("login_local", () => {
        throw refusal;
      });
      await submit.click();
      await page.getByRole("alert").filter({ hasText: message! }).waitFor();
      expect(await page.getByLabel("Игровой ник").inputValue()).toBe("nightbeat");
    }
    // Sent as typed, without trimming.
    expect(s.calls.at(-1)).toEqual(["login_local", { request: { username: "nightbeat", password: " с пробелами " } }]);

    s.answer("login_local", () => ({ account, home }));
    await submit.click();
    await play(page, "Проверить и играть").waitFor();
  });

  it("switching account returns to the form; a failed sign-out shows the error card", async () => {
    const s = start({ account, home });
    s.answer("logout_local", () => null);
    await s.load();
    const { page } = s;
    await page.getByRole("button", { name: "Сменить аккаунт" }).click();
    await page.getByRole("heading", { name: "Войти в Тамсел" }).waitFor();
    expect(await page.getByLabel("Игровой ник").inputValue()).toBe("Player_Tamsel");

    s.answer("login_local", () => ({ account, home }));
    await page.getByLabel("Пароль").fill("password1");
    await page.getByRole("button", { name: "Войти", exact: true }).click();
    s.answer("logout_local", () => {
      throw "TMS-AUTH-0003: credential store failed";
    });
    await page.getByRole("button", { name: "Сменить аккаунт" }).click();
    await page.getByRole("heading", { name: "Не удалось безопасно завершить сеанс" }).waitFor();
    await page.getByText("Код: TMS-AUTH-0005").waitFor();
  });
});

describe("the Play road", () => {
  const progress = (change: Record<string, unknown>) => ({
    stage: "downloading",
    progress: 45,
    receivedBytes: 17,
    totalBytes: 38,
    currentPath: null,
    attempt: null,
    ...change,
  });

  it("installs with live progress, cancels, installs again, launches and sees the game exit", async () => {
    const s = start({ account, home });
    const installs = s.hold("install_current_beta");
    s.answer("cancel_installation", () => true);
    const launches = s.hold("launch_game");
    let polls = 0;
    s.answer("poll_game", () => (++polls >= 2 ? 0 : null));
    await s.load();
    const { page } = s;

    await play(page, "Проверить и играть").click();
    await page.getByRole("heading", { name: "Проверяем состав сборки" }).waitFor();
    await page.getByText("Получаем список файлов и проверяем цифровую подпись").waitFor();
    // Listening was confirmed before the installation was asked for. The screen shows before the
    // page has heard back from the listen, so the installation's call is awaited, not assumed.
    await expect.poll(() => s.count("install_current_beta"), { timeout: 30_000 }).toBe(1);
    const listen = s.names().indexOf("plugin:event|listen");
    expect(listen).toBeGreaterThan(-1);
    expect(s.names().indexOf("install_current_beta")).toBeGreaterThan(listen);
    expect(s.calls[listen]![1]).toMatchObject({ event: "installation-progress", target: "any" });

    await s.emit("installation-progress", progress({}));
    await page.getByText("0.0 МБ из 0.0 МБ").waitFor();
    await page.getByText("45%", { exact: true }).waitFor();
    expect(await page.locator(".progress-fill").evaluate((el) => (el as HTMLElement).style.width)).toBe("45%");
    await page.getByText("Защищённое соединение HTTPS").waitFor();

    await s.emit(
      "installation-progress",
      progress({ progress: 140, receivedBytes: 157_286_400, totalBytes: 2_147_483_648, currentPath: "mods/very/long/path/tamsel-core.jar", attempt: 3 }),
    );
    await page.getByText("150 МБ из 2.00 ГБ").waitFor();
    await page.getByText("100%", { exact: true }).waitFor();
    await page.getByText("Повторная попытка 3 из 5").waitFor();
    expect(await page.locator(".progress-file").getAttribute("title")).toBe("mods/very/long/path/tamsel-core.jar");
    await s.screenshot("install-progress");

    await s.emit("installation-progress", progress({ totalBytes: 0 }));
    await page.getByText("Выполняется…").waitFor();
    await page.getByText("Проверяем целостность загруженных файлов").waitFor();
    expect(await page.locator(".indeterminate-progress").count()).toBe(1);

    await page.getByRole("button", { name: "Отменить установку" }).click();
    // The click may come back before its call has reached this side.
    await expect.poll(() => s.count("cancel_installation"), { timeout: 30_000 }).toBe(1);
    // The view stays until the installation itself ends.
    await page.getByRole("heading", { name: "Скачиваем недостающие файлы" }).waitFor();
    installs[0]!.reject("TMS-INSTALL-0003: installation was cancelled");
    await play(page, "Проверить и играть").waitFor();
    expect(s.names()).toContain("plugin:event|unlisten");

    await play(page, "Проверить и играть").click();
    await page.getByRole("heading", { name: "Проверяем состав сборки" }).waitFor();
    installs[1]!.resolve({ releaseId: "beta-12", sequence: 12 });
    await play(page, "Играть").waitFor();
    await page.getByText("Файлы и Java готовы к безопасному запуску.").waitFor();

    await play(page, "Играть").click();
    await page.getByRole("heading", { name: "Готовим запуск" }).waitFor();
    await s.screenshot("preparing-launch");
    launches[0]!.resolve(4242);
    await page.getByRole("heading", { name: "Minecraft запускается" }).waitFor();
    await s.screenshot("game-running");
    await play(page, "Играть").waitFor();
    expect(polls).toBeGreaterThanOrEqual(2);
  });

  it("a failed installation shows its own code; a failed launch always TMS-GAME-0001 with the detail", async () => {
    const s = start({ account, home });
    s.answer("install_current_beta", () => {
      throw "TMS-INSTALL-0105: free disk space is unavailable or insufficient";
    });
    await s.load();
    const { page } = s;
    await play(page, "Проверить и играть").click();
    await page.getByRole("heading", { name: "Не удалось безопасно установить файлы игры" }).waitFor();
    await page.getByText("Код: TMS-INSTALL-0105").waitFor();

    s.answer("install_current_beta", () => ({ releaseId: "beta-12", sequence: 12 }));
    s.answer("launch_game", () => {
      throw "TMS-GAME-0002: game is already running";
    });
    await page.getByRole("button", { name: "Перезапустить" }).click();
    await play(page, "Проверить и играть").click();
    await play(page, "Играть").click();
    await page.getByRole("heading", { name: "Не удалось безопасно запустить Minecraft" }).waitFor();
    await page.getByText("Код: TMS-GAME-0001").waitFor();
    expect(await page.locator(".status-card pre").textContent()).toBe("TMS-GAME-0002: game is already running");
    await s.screenshot("launch-failed");
  });

  it("a failed cancel shows TMS-INSTALL-0005, the installation's late answer changes nothing, and a restart boots again", async () => {
    const s = start({ account, home });
    const installs = s.hold("install_current_beta");
    s.answer("cancel_installation", () => {
      throw "TMS-NATIVE-0001: command rejected for this window";
    });
    await s.load();
    const { page } = s;
    await play(page, "Проверить и играть").click();
    await page.getByRole("button", { name: "Отменить установку" }).click();
    await page.getByRole("heading", { name: "Не удалось отменить установку" }).waitFor();
    installs[0]!.resolve({ releaseId: "beta-12", sequence: 12 });
    await s.emit("installation-progress", progress({}));
    await s.settle();
    await page.getByText("Код: TMS-INSTALL-0005").waitFor();

    // The page reloads and boots anew; the launcher kept the session, so the home comes back.
    const before = s.calls.length;
    await page.getByRole("button", { name: "Перезапустить" }).click();
    await play(page, "Проверить и играть").waitFor();
    expect(s.names().slice(before)).toEqual(BOOT);
  });
});

describe("the frame", () => {
  it("inside the launcher an author's mark goes to the link opener and the page stays", async () => {
    const s = start(null);
    s.answer("plugin:opener|open_url", () => null);
    await s.load();
    const { page } = s;
    await page.getByRole("heading", { name: "Войти в Тамсел" }).waitFor();
    const pages = s.context.pages().length;
    await page.getByRole("link", { name: "Velmora в Telegram" }).click();
    await expect.poll(() => s.count("plugin:opener|open_url"), { timeout: 30_000 }).toBe(1);
    await s.settle();
    expect(s.calls.filter(([cmd]) => cmd === "plugin:opener|open_url")).toEqual([
      ["plugin:opener|open_url", { url: "https://t.me/velmora" }],
    ]);
    expect(s.context.pages().length).toBe(pages);
    expect(page.url()).toBe(`${suite.origin}/`);
  });
});

describe("the browser preview", () => {
  it("runs the whole road on sample data with no shell", async () => {
    const s = suite.session;
    await s.load({ shell: false });
    const { page } = s;
    await page.getByRole("button", { name: "Войти в демо" }).waitFor();
    const link = page.getByRole("link", { name: "Quillet в Telegram" });
    expect(await link.getAttribute("target")).toBe("_blank");
    expect(await link.getAttribute("rel")).toContain("noreferrer");

    await page.getByLabel("Пароль").fill("password1");
    await page.getByRole("button", { name: "Войти в демо" }).click();
    await page.getByText("Локальный контур").waitFor();
    await page.getByText("Новый лаунчер растёт постепенно").waitFor();
    await s.screenshot("preview-home");
    await play(page, "Проверить и играть").click();
    await play(page, "Играть").waitFor();
    await play(page, "Играть").click();
    await page.getByRole("heading", { name: "Minecraft запускается" }).waitFor();
    expect(s.calls).toEqual([]);
  });

  it("keeps the Play label on one line at the window's narrowest", async () => {
    const s = suite.session;
    await s.page.setViewportSize({ width: 860, height: 600 });
    try {
      await s.load({ shell: false });
      const { page } = s;
      await page.getByLabel("Пароль").fill("password1");
      await page.getByRole("button", { name: "Войти в демо" }).click();
      const button = play(page, "Проверить и играть");
      await button.waitFor();
      // The lines the label's text runs over, as the browser laid them out.
      const lines = await button.evaluate((element) => {
        const text = [...element.childNodes].find((node) => node.nodeType === Node.TEXT_NODE)!;
        const range = document.createRange();
        range.selectNodeContents(text);
        return new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
      });
      expect(lines).toBe(1);
    } finally {
      await s.page.setViewportSize({ width: 1280, height: 800 });
    }
  });
});

describe("the settings page", () => {
  const SETTINGS_KEY = "tamsel.dev.launcher-settings";

  it("in the preview opens from the side bar, saves the normalised values and loads them at the next start", async () => {
    const s = suite.session;
    const { page } = s;
    const signIn = async () => {
      await page.getByLabel("Пароль").fill("password1");
      await page.getByRole("button", { name: "Войти в демо" }).click();
      await play(page, "Проверить и играть").waitFor();
    };
    await s.load({ shell: false });
    // Settings an earlier visit stored must not leak into what this test reads.
    await page.evaluate((key) => localStorage.removeItem(key), SETTINGS_KEY);
    await s.load({ shell: false });
    await signIn();

    await page.getByRole("navigation", { name: "Основная навигация" }).getByRole("button", { name: "Настройки" }).click();
    const heading = page.getByRole("heading", { name: "Настройки" });
    await heading.waitFor();
    expect(await heading.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await page.getByRole("button", { name: "Выбрать папку" }).isDisabled()).toBe(true);
    await page.getByText("%APPDATA%\\Tamsel\\game · Minecraft, моды и Java будут установлены сюда").waitFor();
    await page.getByText("Безопасный предел для этого ПК: 12 ГБ").waitFor();
    await s.screenshot("settings");

    await page.getByLabel("Память для игры").selectOption({ label: "6.5 ГБ" });
    await page.getByLabel("Ширина окна").fill("100");
    await page.getByLabel("Высота окна").fill("");
    await page.getByLabel("После запуска игры").selectOption({ label: "Свернуть" });
    await page.getByRole("button", { name: "Сохранить" }).click();
    // The fields show what was stored: the sizes brought within their bounds.
    await expect.poll(() => page.getByLabel("Ширина окна").inputValue(), { timeout: 30_000 }).toBe("854");
    expect(await page.getByLabel("Высота окна").inputValue()).toBe("480");
    expect(await page.getByRole("alert").count()).toBe(0);
    const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "null"), SETTINGS_KEY);
    expect(stored).toEqual({
      gameDirectory: null,
      ramMb: 6656,
      width: 854,
      height: 480,
      fullscreen: false,
      closeBehavior: "minimize",
      language: "ru",
      downloadConcurrency: 4,
    });

    // "Назад" leads home; the next start of the preview reads the stored values back.
    await page.getByRole("button", { name: "Назад" }).click();
    await play(page, "Проверить и играть").waitFor();
    await s.load({ shell: false });
    await signIn();
    await page.getByRole("button", { name: "Настройки" }).click();
    await heading.waitFor();
    expect(await page.getByLabel("Память для игры").inputValue()).toBe("6656");
    expect(await page.getByLabel("После запуска игры").inputValue()).toBe("minimize");
    await page.evaluate((key) => localStorage.removeItem(key), SETTINGS_KEY);
    expect(s.calls).toEqual([]);
  });

  it("in the launcher sends the chosen folder with the save, and shows a refusal without losing the values", async () => {
    const s = start({ account, home });
    s.answer("plugin:dialog|open", () => "/mnt/games/Тамсел");
    s.answer("save_settings", () => {
      throw "TMS-INSTALL-0002: installation is already running";
    });
    await s.load();
    const { page } = s;
    await play(page, "Проверить и играть").waitFor();
    await page.getByRole("button", { name: "Настройки" }).click();
    await page.getByRole("button", { name: "Выбрать папку" }).click();
    await page.getByText("/mnt/games/Тамсел · Minecraft, моды и Java будут установлены сюда").waitFor();
    expect(s.calls.find(([cmd]) => cmd === "plugin:dialog|open")).toEqual([
      "plugin:dialog|open",
      {
        options: {
          directory: true,
          multiple: false,
          defaultPath: "/home/player/.local/share/dev.tamsel.launcher/game",
          title: "Выберите папку для Minecraft, модов и Java",
        },
      },
    ]);
    expect(s.count("save_settings")).toBe(0);

    await page.getByLabel("Ширина окна").fill("1920.4");
    await page.getByRole("button", { name: "Сохранить" }).click();
    await page.getByRole("alert").filter({ hasText: "Дождитесь окончания установки и сохраните снова." }).waitFor();
    expect(await page.getByLabel("Ширина окна").inputValue()).toBe("1920.4");
    expect(s.calls.find(([cmd]) => cmd === "save_settings")).toEqual([
      "save_settings",
      {
        request: {
          gameDirectory: "/mnt/games/Тамсел",
          ramMb: 4096,
          width: 1920,
          height: 720,
          fullscreen: false,
          closeBehavior: "keep-open",
          language: "ru",
          downloadConcurrency: 4,
        },
      },
    ]);
    await s.screenshot("settings-refused");
  });
});
