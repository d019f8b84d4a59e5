import { readFileSync } from "node:fs";

import { describe, expect, it } from "vitest";

import { DEFAULT_SETTINGS } from "../../src/bridge/defaults";
import type { InstallationProgress } from "../../src/bridge/generated";
import { createLauncherApi, pickBridge, type NativeApi } from "../../src/bridge/nativeApi";
import { FakeShell } from "./fakeShell";

type Call = [keyof NativeApi, unknown[], string, Record<string, unknown> | undefined];

const settings = { ...DEFAULT_SETTINGS, gameDirectory: "D:\\Игры" };

// Each operation that is one launcher command: its parameters, the command and the exact arguments.
export const COMMAND_OPERATIONS: Call[] = [
  ["getEnvironment", [], "get_environment_snapshot", undefined],
  ["loadSettings", [], "load_settings", undefined],
  ["saveSettings", [settings], "save_settings", { request: settings }],
  ["getApiConnection", [], "get_api_connection", undefined],
  ["getHomeSnapshot", [], "get_home_snapshot", undefined],
  ["loginLocal", ["Player_One", "секрет-123"], "login_local", { request: { username: "Player_One", password: "секрет-123" } }],
  ["restoreSession", [], "restore_session", undefined],
  ["logoutLocal", [], "logout_local", undefined],
  ["cancelInstallation", [], "cancel_installation", undefined],
  ["launchGame", [], "launch_game", undefined],
  ["pollGame", [], "poll_game", undefined],
  ["openNoteBlockStudio", [], "open_note_block_studio", undefined],
  ["getSkin", [], "get_skin", undefined],
  ["setSkin", ["iVBORw0KGgo=", "slim"], "set_skin", { request: { pngBase64: "iVBORw0KGgo=", model: "slim" } }],
  ["deleteSkin", [], "delete_skin", undefined],
  ["listStudioSongs", [], "list_studio_songs", undefined],
  ["listMySongs", [], "list_my_songs", undefined],
  ["listMusicLibrary", ["дождь"], "list_music_library", { search: "дождь" }],
  ["publishSong", ["a.nbs", "Песня", "Описание"], "publish_song", { fileName: "a.nbs", title: "Песня", description: "Описание" }],
  ["withdrawSong", ["s1"], "withdraw_song", { songId: "s1" }],
  ["requestSongDisc", ["s1", 3], "request_song_disc", { songId: "s1", amount: 3 }],
  ["getNowPlaying", [], "get_now_playing", undefined],
  ["openSongInStudio", ["s1", "ab".repeat(32)], "open_song_in_studio", { songId: "s1", sha256: "ab".repeat(32) }],
  ["listSongsForReview", [], "list_songs_for_review", undefined],
  ["moderateSong", ["s1", false], "moderate_song", { songId: "s1", approve: false }],
];

const call = (api: NativeApi, name: keyof NativeApi, args: unknown[]) =>
  (api[name] as (...a: unknown[]) => Promise<unknown>)(...args);

describe("the launcher bridge", () => {
  it.each(COMMAND_OPERATIONS)("%s calls exactly one command with its arguments", async (name, args, cmd, sent) => {
    const shell = new FakeShell().answer(cmd, () => ({ answered: cmd }));
    await expect(call(createLauncherApi(shell), name, args)).resolves.toEqual({ answered: cmd });
    expect(shell.calls).toEqual([[cmd, sent]]);
  });

  it("passes a command's rejection text on untouched", async () => {
    const shell = new FakeShell().answer("launch_game", () => {
      throw "TMS-GAME-0002: game is already running";
    });
    await expect(createLauncherApi(shell).launchGame()).rejects.toBe("TMS-GAME-0002: game is already running");
  });

  it("offers the 28 operations in the bridge's order, no more, each one a command above or one of three others", () => {
    const names = Object.keys(createLauncherApi(new FakeShell()));
    expect(names).toEqual([
      "installLauncherUpdate",
      "getEnvironment",
      "loadSettings",
      "saveSettings",
      "selectGameDirectory",
      "getApiConnection",
      "getHomeSnapshot",
      "loginLocal",
      "restoreSession",
      "logoutLocal",
      "installCurrentBeta",
      "cancelInstallation",
      "launchGame",
      "pollGame",
      "openNoteBlockStudio",
      "getSkin",
      "setSkin",
      "deleteSkin",
      "listStudioSongs",
      "listMySongs",
      "listMusicLibrary",
      "publishSong",
      "withdrawSong",
      "requestSongDisc",
      "getNowPlaying",
      "openSongInStudio",
      "listSongsForReview",
      "moderateSong",
    ]);
    // The plug-in operations and the installation have tests of their own below.
    const covered = [...COMMAND_OPERATIONS.map(([name]) => name), "installLauncherUpdate", "selectGameDirectory", "installCurrentBeta"];
    expect([...covered].sort()).toEqual([...names].sort());
  });

  it("opens the folder dialog with its fixed options", async () => {
    const shell = new FakeShell().answer("plugin:dialog|open", () => "/home/p/games");
    await expect(createLauncherApi(shell).selectGameDirectory("/home/p")).resolves.toBe("/home/p/games");
    expect(shell.calls).toEqual([
      [
        "plugin:dialog|open",
        { options: { directory: true, multiple: false, defaultPath: "/home/p", title: "Выберите папку для Minecraft, модов и Java" } },
      ],
    ]);
  });

  describe("self-update", () => {
    it("answers false when the feed offers nothing, and installs nothing", async () => {
      const shell = new FakeShell().answer("plugin:updater|check", () => null);
      await expect(createLauncherApi(shell).installLauncherUpdate()).resolves.toBe(false);
      expect(shell.calls).toEqual([["plugin:updater|check", {}]]);
    });

    it("downloads and installs the offered update by its rid, then restarts", async () => {
      const shell = new FakeShell()
        .answer("plugin:updater|check", () => ({ rid: 7, currentVersion: "0.5.3", version: "0.5.4", date: null, body: "" }))
        .answer("plugin:updater|download_and_install", () => null)
        .answer("plugin:process|restart", () => null);
      await expect(createLauncherApi(shell).installLauncherUpdate()).resolves.toBe(true);
      expect(shell.calls).toEqual([
        ["plugin:updater|check", {}],
        ["plugin:updater|download_and_install", { rid: 7 }],
        ["plugin:process|restart", {}],
      ]);
    });

    it.each(["plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart"])(
      "rejects when %s fails",
      async (failing) => {
        const shell = new FakeShell()
          .answer("plugin:updater|check", () => ({ rid: 1 }))
          .answer("plugin:updater|download_and_install", () => null)
          .answer("plugin:process|restart", () => null)
          .answer(failing, () => {
            throw "signature refused";
          });
        await expect(createLauncherApi(shell).installLauncherUpdate()).rejects.toBe("signature refused");
      },
    );
  });

  describe("installation with progress", () => {
    const payload = (progress: number): InstallationProgress => ({
      stage: "downloading",
      progress,
      receivedBytes: progress,
      totalBytes: 100,
      currentPath: "mods/a.jar",
      attempt: 1,
    });

    // A shell whose listen answers only when released, and whose installation is held open.
    function installingShell(unlisten: "refuses" | "never answers") {
      const shell = new FakeShell();
      let releaseListen!: (id: number) => void;
      let finish!: (outcome: { ok: unknown } | { err: unknown }) => void;
      shell.invoke = function (cmd, args) {
        this.calls.push([cmd, args]);
        if (cmd === "plugin:event|listen") return new Promise((resolve) => (releaseListen = resolve));
        if (cmd === "install_current_beta") {
          return new Promise((resolve, reject) => {
            finish = (o) => ("ok" in o ? resolve(o.ok) : reject(o.err));
          });
        }
        // The window may not stop listeners: the shell refuses; an answer that never comes must
        // not hold the installation's result either.
        return unlisten === "refuses" ? Promise.reject("plugin:event|unlisten not allowed") : new Promise(() => undefined);
      };
      const handler = () => (shell.calls[0]![1] as { handler: number }).handler;
      return { shell, releaseListen: (id: number) => releaseListen(id), finish: (o: Parameters<typeof finish>[0]) => finish(o), handler };
    }

    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

    const success = { ok: { releaseId: "r1", sequence: 4 } };
    const failure = { err: "TMS-INSTALL-0104: transport failed (mods/a.jar, cdn.example, timeout)" };
    it.each([
      ["success", success, "refuses"],
      ["failure", failure, "refuses"],
      ["success", success, "never answers"],
      ["failure", failure, "never answers"],
    ] as const)("listens first, installs, then stops listening and drops late events (%s; unlisten %s)", async (_, outcome, unlisten) => {
      const { shell, releaseListen, finish, handler } = installingShell(unlisten);
      const seen: InstallationProgress[] = [];
      const result = createLauncherApi(shell).installCurrentBeta((p) => seen.push(p));
      result.catch(() => undefined);

      await settle();
      // Nothing is installed until the listener is confirmed.
      expect(shell.names()).toEqual(["plugin:event|listen"]);
      expect(shell.calls[0]![1]).toEqual({ event: "installation-progress", target: "any", handler: handler() });

      releaseListen(42);
      await settle();
      expect(shell.names()).toEqual(["plugin:event|listen", "install_current_beta"]);
      expect(shell.calls[1]![1]).toBeUndefined();

      shell.emit(handler(), "installation-progress", payload(10));
      shell.emit(handler(), "installation-progress", payload(55));
      finish(outcome);
      if ("ok" in outcome) await expect(result).resolves.toEqual(outcome.ok);
      else await expect(result).rejects.toBe(outcome.err);

      // The refused unlisten was sent, not awaited, and its refusal swallowed.
      expect(shell.calls[2]).toEqual(["plugin:event|unlisten", { event: "installation-progress", eventId: 42 }]);
      shell.emit(handler(), "installation-progress", payload(99));
      expect(seen).toEqual([payload(10), payload(55)]);
    });

    it("a second installation does not receive the first one's events", async () => {
      const shell = new FakeShell()
        .answer("plugin:event|listen", () => 1)
        .answer("install_current_beta", () => ({ releaseId: "r", sequence: 1 }))
        .answer("plugin:event|unlisten", () => {
          throw "not allowed";
        });
      const api = createLauncherApi(shell);
      const first: number[] = [];
      const second: number[] = [];
      await api.installCurrentBeta((p) => first.push(p.progress));
      await api.installCurrentBeta((p) => second.push(p.progress));
      const handlers = shell.calls
        .filter(([cmd]) => cmd === "plugin:event|listen")
        .map(([, args]) => (args as { handler: number }).handler);
      expect(new Set(handlers).size).toBe(2);
      for (const h of handlers) shell.emit(h, "installation-progress", payload(5));
      expect(first).toEqual([]);
      expect(second).toEqual([]);
    });

    it("a refused listen rejects without installing", async () => {
      const shell = new FakeShell().answer("plugin:event|listen", () => {
        throw "event listen refused";
      });
      await expect(createLauncherApi(shell).installCurrentBeta(() => undefined)).rejects.toBe("event listen refused");
      expect(shell.names()).toEqual(["plugin:event|listen"]);
    });
  });

  describe("choosing the bridge", () => {
    const preview = { preview: true } as unknown as NativeApi;

    it.each([
      ["no shell", {}, false],
      ["a shell without invoke", { __TAMSEL_SHELL__: { callback: () => 1 } }, false],
      ["an invoke that is no function", { __TAMSEL_SHELL__: { invoke: "yes" } }, false],
      ["the shell", { __TAMSEL_SHELL__: new FakeShell() }, true],
    ])("with %s the page is native: %s", (_, host, native) => {
      const bridge = pickBridge(host as unknown as Window, () => preview);
      expect(bridge.native).toBe(native);
      expect(bridge.api === preview).toBe(!native);
      expect(bridge.openUrl === null).toBe(!native);
    });

    it("opens links through the opener with one address", async () => {
      const shell = new FakeShell().answer("plugin:opener|open_url", () => null);
      await pickBridge({ __TAMSEL_SHELL__: shell } as unknown as Window, () => preview).openUrl!("https://t.me/velmora");
      expect(shell.calls).toEqual([["plugin:opener|open_url", { url: "https://t.me/velmora" }]]);
    });
  });
});

// The native command table, exported by the build: every operation must name a command the
// dispatcher has, with exactly the argument keys it takes.
describe("agreement with the dispatcher's command table", () => {
  const tablePath = process.env.TAMSEL_COMMAND_TABLE;

  it.runIf(tablePath)("every command operation matches a command and its argument keys", () => {
    const table = JSON.parse(readFileSync(tablePath!, "utf8")) as {
      commands: Array<{ name: string; arguments: string[] }>;
    };
    const native = new Map(table.commands.map((c) => [c.name, c.arguments]));
    const sent = new Map<string, string[]>();
    sent.set("install_current_beta", []);
    for (const [, , cmd, args] of COMMAND_OPERATIONS) sent.set(cmd, Object.keys(args ?? {}));
    expect(Object.fromEntries(sent)).toEqual(Object.fromEntries(native));
  });
});
