// @vitest-environment jsdom
import { act, fireEvent, render, renderHook, screen, within } from "@testing-library/react";
import { startTransition, StrictMode, Suspense, use } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { DEFAULT_SETTINGS } from "../../src/bridge/defaults";
import type { HomeSnapshot, InstallResult, LauncherSettings } from "../../src/bridge/generated";
import type { NativeApi, PageBridge } from "../../src/bridge/nativeApi";
import { createPreviewApi } from "../../src/bridge/preview";
import type { LauncherAction } from "../../src/core/launcherMachine";
import { useGamePoll } from "../../src/hooks/useGamePoll";
import { useHomeRefresh } from "../../src/hooks/useHomeRefresh";
import { useSettingsEditor, type SettingsEditor } from "../../src/hooks/useSettingsEditor";
import { FatalBoundary } from "../../src/ui/FatalBoundary";
import { LauncherApp, type PageHost } from "../../src/ui/LauncherApp";
import { ROOT_OPTIONS } from "../../src/ui/rootOptions";
import { account, deferred, home, otherAccount, session } from "./fixtures";

function previewApi(overrides: Partial<NativeApi> = {}): NativeApi {
  const storage = new Map<string, string>();
  const base = createPreviewApi({
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    now: () => new Date("2026-07-18T10:00:00Z"),
    sleep: async () => undefined,
  });
  return { ...base, ...overrides };
}

const flush = () => act(async () => undefined);

let visibility: DocumentVisibilityState = "visible";
function setVisibility(value: DocumentVisibilityState) {
  visibility = value;
  document.dispatchEvent(new Event("visibilitychange"));
}

beforeEach(() => {
  vi.useFakeTimers();
  visibility = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the home refresh", () => {
  function refreshing(initial: string | null) {
    const answers: Array<ReturnType<typeof deferred<HomeSnapshot>>> = [];
    const api = previewApi({
      getHomeSnapshot: vi.fn(() => {
        const answer = deferred<HomeSnapshot>();
        answers.push(answer);
        return answer.promise;
      }),
    });
    const dispatch = vi.fn<(action: LauncherAction) => void>();
    const hook = renderHook(({ id }) => useHomeRefresh(api, id, dispatch), { initialProps: { id: initial } });
    return { api, answers, dispatch, hook };
  }

  it("asks every 15 s, one request at a time, and sends the answer for the account it started with", async () => {
    const { answers, dispatch } = refreshing(account.id);
    await act(() => vi.advanceTimersByTimeAsync(14_999));
    expect(answers).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(answers).toHaveLength(1);

    // Still in flight: the next two ticks send nothing.
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(answers).toHaveLength(1);
    const fresh = home("Свежая");
    await act(async () => answers[0]!.resolve(fresh));
    expect(dispatch).toHaveBeenCalledWith({ type: "HOME_REFRESHED", accountId: account.id, home: fresh });

    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(answers).toHaveLength(2);
  });

  it("a failed refresh is ignored and the next tick tries again", async () => {
    const { answers, dispatch } = refreshing(account.id);
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    await act(async () => answers[0]!.reject("TMS-NET-0001: API connection failed"));
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(answers).toHaveLength(2);
    expect(dispatch).not.toHaveBeenCalled();
  });

  it("restarts for a new account and drops the old account's answer", async () => {
    const { answers, dispatch, hook } = refreshing(account.id);
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    hook.rerender({ id: otherAccount.id });
    await act(async () => answers[0]!.resolve(home("Старая")));
    expect(dispatch).not.toHaveBeenCalled();

    // The new account's timer counts from its own start.
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(answers).toHaveLength(2);
    await act(async () => answers[1]!.resolve(home("Новая")));
    expect(dispatch).toHaveBeenCalledExactlyOnceWith({ type: "HOME_REFRESHED", accountId: otherAccount.id, home: home("Новая") });
  });

  it("refreshes when the page becomes visible, unless a refresh runs", async () => {
    const { answers } = refreshing(account.id);
    act(() => setVisibility("hidden"));
    expect(answers).toHaveLength(0);
    act(() => setVisibility("visible"));
    expect(answers).toHaveLength(1);
    act(() => setVisibility("hidden"));
    act(() => setVisibility("visible"));
    expect(answers).toHaveLength(1);
    await act(async () => answers[0]!.resolve(home()));
    act(() => setVisibility("visible"));
    expect(answers).toHaveLength(2);
  });

  it("does nothing without an account, and stops when the account goes", async () => {
    const { answers, hook } = refreshing(null);
    act(() => setVisibility("visible"));
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(answers).toHaveLength(0);

    hook.rerender({ id: account.id });
    hook.rerender({ id: null });
    act(() => setVisibility("visible"));
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(answers).toHaveLength(0);
  });
});

describe("the game poll", () => {
  function polling() {
    const answers: Array<ReturnType<typeof deferred<number | null>>> = [];
    const api = previewApi({
      pollGame: vi.fn(() => {
        const answer = deferred<number | null>();
        answers.push(answer);
        return answer.promise;
      }),
    });
    const dispatch = vi.fn<(action: LauncherAction) => void>();
    const hook = renderHook(({ running }) => useGamePoll(api, running, dispatch), { initialProps: { running: true } });
    return { answers, dispatch, hook };
  }
  const exited = { type: "LENIENT", event: { type: "GAME_EXITED" } };

  it.each([0, 1, -1])("polls every second without waiting and stops at the first exit code (%d)", async (code) => {
    const { answers, dispatch } = polling();
    // None before the first full second, then one at each second's end.
    for (const [step, polls] of [[999, 0], [1, 1], [999, 1], [1, 2], [1_000, 3]] as const) {
      await act(() => vi.advanceTimersByTimeAsync(step));
      expect(answers).toHaveLength(polls);
    }
    // Three polls in flight at once.
    await act(async () => answers[0]!.resolve(null));
    await act(async () => answers[1]!.reject("poll failed"));
    expect(dispatch).not.toHaveBeenCalled();
    await act(async () => answers[2]!.resolve(code));
    expect(dispatch).toHaveBeenCalledExactlyOnceWith(exited);

    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(answers).toHaveLength(3);
  });

  it("counts only the first of two exit answers", async () => {
    const { answers, dispatch } = polling();
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    await act(async () => {
      answers[0]!.resolve(0);
      answers[1]!.resolve(0);
    });
    expect(dispatch).toHaveBeenCalledTimes(1);
  });

  it("drops answers that arrive after the game state was left", async () => {
    const { answers, dispatch, hook } = polling();
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    hook.rerender({ running: false });
    await act(async () => answers[0]!.resolve(0));
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(answers).toHaveLength(1);
    expect(dispatch).not.toHaveBeenCalled();
  });
});

describe("the settings editor", () => {
  it("saves the settings the page shows, not those of a render React dropped", async () => {
    const saveSettings = vi.fn(async (settings: LauncherSettings) => settings);
    const api = previewApi({ saveSettings });
    // The width row holds the screen back while an edit's render waits for something that never
    // comes: React keeps showing what it showed and drops that render.
    const never = new Promise<never>(() => undefined);
    function WidthRow({ width }: { width: number }) {
      if (width === 1000) use(never);
      return <p>{width}</p>;
    }
    let editor!: SettingsEditor;
    function SettingsForm() {
      editor = useSettingsEditor(api, 16384);
      return (
        <Suspense fallback={<p>waiting</p>}>
          <WidthRow width={editor.settings.width} />
          <button onClick={editor.save}>save</button>
        </Suspense>
      );
    }
    render(<SettingsForm />);
    act(() => editor.replace({ ...DEFAULT_SETTINGS }));
    await act(async () => startTransition(() => editor.edit({ width: 1000 })));
    expect(screen.getByText("1280")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "save" }));
    await flush();
    expect(saveSettings).toHaveBeenCalledExactlyOnceWith({ ...DEFAULT_SETTINGS, width: 1280 });
  });
});

describe("the page", () => {
  const host = (): PageHost => ({ reload: vi.fn(), writeClipboard: vi.fn(async () => undefined) });
  const bridge = (api: NativeApi): PageBridge => ({ native: true, api, openUrl: async () => undefined });
  /** The page over `api` inside the error boundary, once its boot has ended. */
  const renderBooted = async (api: NativeApi) => {
    render(
      <FatalBoundary>
        <LauncherApp bridge={bridge(api)} host={host()} />
      </FatalBoundary>,
    );
    await flush();
  };

  it("boots once under StrictMode", async () => {
    const api = previewApi();
    const spied = ["installLauncherUpdate", "getEnvironment", "loadSettings", "getApiConnection", "restoreSession"] as const;
    for (const name of spied) vi.spyOn(api, name);
    render(
      <StrictMode>
        <LauncherApp bridge={bridge(api)} host={host()} />
      </StrictMode>,
    );
    await flush();
    for (const name of spied) expect(api[name]).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("heading", { name: "Войти в Тамсел" })).toBeTruthy();
    expect((screen.getByLabelText("Игровой ник") as HTMLInputElement).value).toBe("Player_Tamsel");
  });

  it("stays usable when the player signs out during an installation that then ends", async () => {
    const install = deferred<{ releaseId: string; sequence: number }>();
    let report: ((p: Parameters<Parameters<NativeApi["installCurrentBeta"]>[0]>[0]) => void) | undefined;
    const api = previewApi({
      restoreSession: async () => session(),
      installCurrentBeta: (onProgress) => {
        report = onProgress;
        return install.promise;
      },
    });
    await renderBooted(api);
    act(() => screen.getByRole("button", { name: "Проверить и играть" }).click());
    expect(screen.getByRole("heading", { name: "Проверяем состав сборки" })).toBeTruthy();

    act(() => screen.getByRole("button", { name: "Сменить аккаунт" }).click());
    await flush();
    expect(screen.getByRole("heading", { name: "Войти в Тамсел" })).toBeTruthy();

    act(() => report!({ stage: "downloading", progress: 50, receivedBytes: 1, totalBytes: 2, currentPath: null, attempt: null }));
    await act(async () => install.resolve({ releaseId: "r", sequence: 1 }));
    expect(screen.queryByText("Интерфейс нужно перезапустить")).toBeNull();
    expect(screen.getByRole("heading", { name: "Войти в Тамсел" })).toBeTruthy();
  });

  it.each([
    ["the same player", account],
    ["another player", otherAccount],
  ])("Play after %s signs in again during an installation answers with the launcher's refusal", async (_, who) => {
    // The launcher runs one installation at a time and refuses a second while the first runs.
    const running = deferred<InstallResult>();
    let busy = false;
    const installCurrentBeta = vi.fn((): Promise<InstallResult> => {
      if (busy) return Promise.reject("TMS-INSTALL-0002: installation is already running");
      busy = true;
      return running.promise;
    });
    const api = previewApi({
      restoreSession: async () => session(),
      loginLocal: async () => session(who),
      installCurrentBeta,
    });
    await renderBooted(api);
    act(() => screen.getByRole("button", { name: "Проверить и играть" }).click());
    act(() => screen.getByRole("button", { name: "Сменить аккаунт" }).click());
    await flush();
    fireEvent.submit(document.querySelector("form.auth-card")!);
    await flush();

    act(() => screen.getByRole("button", { name: "Проверить и играть" }).click());
    await flush();
    expect(installCurrentBeta).toHaveBeenCalledTimes(2);
    const card = document.querySelector(".status-card.danger")!;
    expect(screen.getByRole("heading").textContent).toBe("Не удалось безопасно установить файлы игры");
    expect(card.querySelector(":scope > p")!.textContent).toBe("Код: TMS-INSTALL-0002");
    expect(card.querySelector("pre")!.textContent).toBe("TMS-INSTALL-0002: installation is already running");

    // The abandoned installation's end changes nothing of what the player was told.
    await act(async () => running.resolve({ releaseId: "r", sequence: 1 }));
    expect(screen.getByRole("heading").textContent).toBe("Не удалось безопасно установить файлы игры");
  });

  it("two activations of Play in one task start one road", async () => {
    const install = deferred<{ releaseId: string; sequence: number }>();
    const installCurrentBeta = vi.fn(() => install.promise);
    const launchGame = vi.fn(async () => 4242);
    const api = previewApi({ restoreSession: async () => session(), installCurrentBeta, launchGame });
    await renderBooted(api);
    const checkAndPlay = screen.getByRole("button", { name: "Проверить и играть" });
    act(() => {
      checkAndPlay.click();
      checkAndPlay.click();
    });
    expect(installCurrentBeta).toHaveBeenCalledOnce();
    expect(screen.queryByText("Интерфейс нужно перезапустить")).toBeNull();
    await act(async () => install.resolve({ releaseId: "r", sequence: 1 }));

    // Once the installation has ended, Play starts the game, once however quickly it is pressed.
    const playNow = document.querySelector<HTMLButtonElement>(".play-button")!;
    expect(playNow.textContent).toBe("Играть");
    act(() => {
      playNow.click();
      playNow.click();
    });
    await flush();
    expect(launchGame).toHaveBeenCalledOnce();
    expect(screen.queryByText("Интерфейс нужно перезапустить")).toBeNull();
  });

  it("each new screen takes the focus at its heading or main control", async () => {
    const install = deferred<{ releaseId: string; sequence: number }>();
    const api = previewApi({ restoreSession: async () => session(), installCurrentBeta: () => install.promise });
    render(<LauncherApp bridge={bridge(api)} host={host()} />);
    await flush();
    const focused = () => document.activeElement as HTMLElement;
    expect(focused().textContent).toBe("Проверить и играть");

    act(() => focused().click());
    expect(focused().tagName).toBe("H1");
    expect(focused().textContent).toBe("Проверяем состав сборки");
    await act(async () => install.resolve({ releaseId: "r", sequence: 1 }));
    expect(focused().textContent).toBe("Играть");

    act(() => screen.getByRole("button", { name: "Сменить аккаунт" }).click());
    await flush();
    expect(focused()).toBe(screen.getByLabelText("Игровой ник"));
  });

  describe("the roads' failures end on the error card, whose restart reloads the page", () => {
    const refuse = (text: string) => () => Promise.reject(text);
    const installed = async () => ({ releaseId: "r", sequence: 1 });
    it.each([
      [
        "an installation failure keeps the launcher's code",
        { installCurrentBeta: refuse("TMS-INSTALL-0105: free disk space is unavailable or insufficient") },
        ["Проверить и играть"],
        "Не удалось безопасно установить файлы игры",
        "TMS-INSTALL-0105",
        "TMS-INSTALL-0105: free disk space is unavailable or insufficient",
      ],
      [
        "an installation failure without a code gets the page's own",
        { installCurrentBeta: refuse("install worker stopped (tms-install-0105, TMS-INSTALL-105)") },
        ["Проверить и играть"],
        "Не удалось безопасно установить файлы игры",
        "TMS-INSTALL-0001",
        "install worker stopped (tms-install-0105, TMS-INSTALL-105)",
      ],
      [
        "a failed launch is always the page's launch code",
        { installCurrentBeta: installed, launchGame: refuse("TMS-GAME-0002: game is already running") },
        ["Проверить и играть", "Играть"],
        "Не удалось безопасно запустить Minecraft",
        "TMS-GAME-0001",
        "TMS-GAME-0002: game is already running",
      ],
      [
        "a failed cancel",
        {
          installCurrentBeta: () => new Promise<never>(() => undefined),
          cancelInstallation: refuse("TMS-NATIVE-0001: command rejected for this window"),
        },
        ["Проверить и играть", "Отменить установку"],
        "Не удалось отменить установку",
        "TMS-INSTALL-0005",
        "TMS-NATIVE-0001: command rejected for this window",
      ],
    ] as const)("%s", async (_, overrides, presses, heading, code, detail) => {
      const api = previewApi({ restoreSession: async () => session(), ...overrides });
      const pageHost = host();
      render(<LauncherApp bridge={bridge(api)} host={pageHost} />);
      await flush();
      for (const label of presses) {
        // Within the content: the side bar has an "Играть" of its own.
        act(() => within(document.querySelector("main")!).getByRole("button", { name: label }).click());
        await flush();
      }
      expect(screen.getByRole("heading").textContent).toBe(heading);
      const card = document.querySelector(".status-card.danger")!;
      expect(card.querySelector(":scope > p")!.textContent).toBe(`Код: ${code}`);
      expect(card.querySelector("pre")!.textContent).toBe(detail);

      act(() => screen.getByRole("button", { name: "Копировать" }).click());
      expect(pageHost.writeClipboard).toHaveBeenCalledExactlyOnceWith(`${code}\n${detail}`);
      expect(pageHost.reload).not.toHaveBeenCalled();
      act(() => screen.getByRole("button", { name: "Перезапустить" }).click());
      expect(pageHost.reload).toHaveBeenCalledOnce();
    });
  });

  describe("the registration address", () => {
    afterEach(() => {
      vi.unstubAllGlobals();
      vi.resetModules();
    });

    // The site's origin is a build setting read as the page loads, so each case loads it afresh.
    it.each([
      ["a build for localhost", "https://localhost/register", "https://localhost"],
      ["a devnet build", "https://devnet.tamsel.test/register", "https://devnet.tamsel.test"],
      ["a bare build", "https://tamsel.dev/register", undefined],
    ])("in %s sign-in copies %s", async (_, address, origin) => {
      if (origin !== undefined) vi.stubGlobal("__TAMSEL_SITE_ORIGIN__", origin);
      vi.resetModules();
      const { LauncherApp: FreshApp } = await import("../../src/ui/LauncherApp");
      const pageHost = host();
      render(<FreshApp bridge={bridge(previewApi())} host={pageHost} />);
      await flush();
      act(() => screen.getByRole("button", { name: "Скопировать адрес регистрации" }).click());
      expect(pageHost.writeClipboard).toHaveBeenCalledExactlyOnceWith(address);
      // Copying leaves the form as it was.
      expect(screen.getByRole("heading", { name: "Войти в Тамсел" })).toBeTruthy();
    });
  });

  it("a render failure shows the restart card and logs the error's name, not its message", () => {
    // Every console call, whichever method made it.
    const calls: unknown[][] = [];
    for (const method of ["error", "warn", "log", "info", "debug"] as const) {
      vi.spyOn(console, method).mockImplementation((...args: unknown[]) => {
        calls.push(args);
      });
    }
    const reload = vi.fn();
    function Broken(): never {
      throw new TypeError("password=hunter2");
    }
    render(
      <FatalBoundary reload={reload}>
        <Broken />
      </FatalBoundary>,
      { onCaughtError: ROOT_OPTIONS.onCaughtError },
    );
    const card = screen.getByRole("alert");
    expect(card.className).toBe("fatal-boundary");
    expect(card.textContent).toContain("Код: TMS-UI-0001. Секретные данные в это сообщение не включены.");
    act(() => screen.getByRole("button", { name: "Перезапустить лаунчер" }).click());
    expect(reload).toHaveBeenCalledOnce();

    // The page's own line is the only console call: none carries the message, React's included.
    expect(calls).toHaveLength(1);
    expect(calls[0]![0]).toBe("TMS-UI-0001");
    expect(calls[0]![1]).toEqual({ name: "TypeError", componentStack: expect.stringContaining("Broken") });
  });
});
