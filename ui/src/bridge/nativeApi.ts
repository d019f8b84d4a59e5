// The page's one way to native code: `nativeApi`, over the shell's injected object inside the
// launcher, or the browser preview when the page is opened in an ordinary browser. The layer below
// every other part of the page: it imports none of them.
import type { Commands, Events, InstallationProgress, LauncherSettings, SkinModel } from "./generated";

/** What the shell injects, frozen, before any page script runs. */
export interface TamselShell {
  /** Resolves with the command's JSON result; rejects with a plain string. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Registers a page function for native code to call; answers its id. */
  callback(fn: (message: unknown) => void): number;
  /** Called by native code to deliver a message to a registered function. */
  run(id: number, message: unknown): void;
}

declare global {
  interface Window {
    readonly __TAMSEL_SHELL__?: TamselShell;
  }
}

/** The command `K`'s answer as an operation resolves with it; a command answering null resolves void. */
type Answer<K extends keyof Commands> = [Commands[K]["result"]] extends [null] ? void : Commands[K]["result"];

/** Every operation answers a promise; a failure rejects it with text. */
export interface NativeApi {
  installLauncherUpdate(): Promise<boolean>;
  getEnvironment(): Promise<Answer<"get_environment_snapshot">>;
  loadSettings(): Promise<Answer<"load_settings">>;
  saveSettings(settings: LauncherSettings): Promise<Answer<"save_settings">>;
  selectGameDirectory(defaultPath: string | null): Promise<string | null>;
  getApiConnection(): Promise<Answer<"get_api_connection">>;
  getHomeSnapshot(): Promise<Answer<"get_home_snapshot">>;
  loginLocal(username: string, password: string): Promise<Answer<"login_local">>;
  restoreSession(): Promise<Answer<"restore_session">>;
  logoutLocal(): Promise<Answer<"logout_local">>;
  installCurrentBeta(onProgress: (progress: InstallationProgress) => void): Promise<Answer<"install_current_beta">>;
  cancelInstallation(): Promise<Answer<"cancel_installation">>;
  launchGame(): Promise<Answer<"launch_game">>;
  pollGame(): Promise<Answer<"poll_game">>;
  openNoteBlockStudio(): Promise<Answer<"open_note_block_studio">>;
  getSkin(): Promise<Answer<"get_skin">>;
  setSkin(pngBase64: string, model: SkinModel): Promise<Answer<"set_skin">>;
  deleteSkin(): Promise<Answer<"delete_skin">>;
  listStudioSongs(): Promise<Answer<"list_studio_songs">>;
  listMySongs(): Promise<Answer<"list_my_songs">>;
  listMusicLibrary(search: string): Promise<Answer<"list_music_library">>;
  publishSong(fileName: string, title: string, description: string): Promise<Answer<"publish_song">>;
  withdrawSong(songId: string): Promise<Answer<"withdraw_song">>;
  requestSongDisc(songId: string, amount: number): Promise<Answer<"request_song_disc">>;
  getNowPlaying(): Promise<Answer<"get_now_playing">>;
  openSongInStudio(songId: string, sha256: string): Promise<Answer<"open_song_in_studio">>;
  listSongsForReview(): Promise<Answer<"list_songs_for_review">>;
  moderateSong(songId: string, approve: boolean): Promise<Answer<"moderate_song">>;
}

/** The bridge the page chose at load. */
export interface PageBridge {
  /** True inside the launcher (the shell's object was there at load). */
  readonly native: boolean;
  readonly api: NativeApi;
  /** Opens an address in the default browser; only inside the launcher. */
  readonly openUrl: ((url: string) => Promise<void>) | null;
}

export const INSTALLATION_PROGRESS = "installation-progress" satisfies keyof Events;
/** The title of the launcher's folder dialog, which the launcher shows, not the page. */
export const FOLDER_DIALOG_TITLE = "Выберите папку для Minecraft, модов и Java";

/**
 * Runs one operation so that a bridge that throws instead of rejecting fails the same way as one
 * that rejects: whoever waits for the answer is never left waiting.
 */
export function attempt<T>(call: () => Promise<T>): Promise<T> {
  return new Promise<T>((resolve) => resolve(call()));
}

/** `nativeApi` over the shell's object. Every rejection is the shell's text, passed on as is. */
export function createLauncherApi(shell: TamselShell): NativeApi {
  // Called as a method: the shell's object may rely on `this`. A command without parameters is
  // sent without an arguments object.
  const command = <K extends keyof Commands>(
    name: K,
    ...args: [keyof Commands[K]["args"]] extends [never] ? [] : [Commands[K]["args"]]
  ) => (args.length === 0 ? shell.invoke(name) : shell.invoke(name, args[0])) as Promise<Answer<K>>;

  return {
    async installLauncherUpdate() {
      const update = (await shell.invoke("plugin:updater|check", {})) as { rid: number } | null;
      if (update === null || update === undefined) return false;
      await shell.invoke("plugin:updater|download_and_install", { rid: update.rid });
      // The restart replaces the process; an answer means it did not happen.
      await shell.invoke("plugin:process|restart", {});
      return true;
    },
    getEnvironment: () => command("get_environment_snapshot"),
    loadSettings: () => command("load_settings"),
    saveSettings: (settings) => command("save_settings", { request: settings }),
    selectGameDirectory: (defaultPath) =>
      shell.invoke("plugin:dialog|open", {
        options: { directory: true, multiple: false, defaultPath, title: FOLDER_DIALOG_TITLE },
      }) as Promise<string | null>,
    getApiConnection: () => command("get_api_connection"),
    getHomeSnapshot: () => command("get_home_snapshot"),
    loginLocal: (username, password) => command("login_local", { request: { username, password } }),
    restoreSession: () => command("restore_session"),
    logoutLocal: () => command("logout_local"),
    async installCurrentBeta(onProgress) {
      let listening = true;
      const handler = shell.callback((message) => {
        // Events that still arrive for a dropped handler are discarded.
        if (listening) onProgress((message as { payload: Events[typeof INSTALLATION_PROGRESS] }).payload);
      });
      // The listener must be registered before the installation emits its first event.
      const eventId = await shell.invoke("plugin:event|listen", {
        event: INSTALLATION_PROGRESS,
        target: "any",
        handler,
      });
      try {
        return await command("install_current_beta");
      } finally {
        listening = false;
        // The window may not stop listeners, so the shell refuses this; nothing waits for it.
        shell
          .invoke("plugin:event|unlisten", { event: INSTALLATION_PROGRESS, eventId })
          .catch(() => undefined);
      }
    },
    cancelInstallation: () => command("cancel_installation"),
    launchGame: () => command("launch_game"),
    pollGame: () => command("poll_game"),
    openNoteBlockStudio: () => command("open_note_block_studio"),
    getSkin: () => command("get_skin"),
    setSkin: (pngBase64, model) => command("set_skin", { request: { pngBase64, model } }),
    deleteSkin: () => command("delete_skin"),
    listStudioSongs: () => command("list_studio_songs"),
    listMySongs: () => command("list_my_songs"),
    listMusicLibrary: (search) => command("list_music_library", { search }),
    publishSong: (fileName, title, description) =>
      command("publish_song", { fileName, title, description }),
    withdrawSong: (songId) => command("withdraw_song", { songId }),
    requestSongDisc: (songId, amount) => command("request_song_disc", { songId, amount }),
    getNowPlaying: () => command("get_now_playing"),
    openSongInStudio: (songId, sha256) => command("open_song_in_studio", { songId, sha256 }),
    listSongsForReview: () => command("list_songs_for_review"),
    moderateSong: (songId, approve) => command("moderate_song", { songId, approve }),
  };
}

/** Chooses once: the launcher's bridge when the shell's object is present, the preview otherwise. */
export function pickBridge(host: Window, preview: () => NativeApi): PageBridge {
  const shell = host.__TAMSEL_SHELL__;
  if (shell && typeof shell.invoke === "function") {
    return {
      native: true,
      api: createLauncherApi(shell),
      openUrl: async (url) => {
        await shell.invoke("plugin:opener|open_url", { url });
      },
    };
  }
  return { native: false, api: preview(), openUrl: null };
}
