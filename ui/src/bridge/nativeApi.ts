// The page's one way to native code: `nativeApi`, over the shell's injected object inside the
// launcher, or the browser preview when the page is opened in an ordinary browser.
import type {
  ApiConnection,
  AuthSession,
  EnvironmentSnapshot,
  HomeSnapshot,
  InstallationProgress,
  InstallResult,
  LauncherSettings,
  NowPlayingSong,
  Skin,
  SkinModel,
  SongCard,
  SongResponse,
  StudioSongFile,
} from "../core/records";
import { texts } from "../core/texts";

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

/** Every operation answers a promise; a failure rejects it with text. */
export interface NativeApi {
  installLauncherUpdate(): Promise<boolean>;
  getEnvironment(): Promise<EnvironmentSnapshot>;
  loadSettings(): Promise<LauncherSettings>;
  saveSettings(settings: LauncherSettings): Promise<LauncherSettings>;
  selectGameDirectory(defaultPath: string | null): Promise<string | null>;
  getApiConnection(): Promise<ApiConnection>;
  getHomeSnapshot(): Promise<HomeSnapshot>;
  loginLocal(username: string, password: string): Promise<AuthSession>;
  restoreSession(): Promise<AuthSession | null>;
  logoutLocal(): Promise<void>;
  installCurrentBeta(onProgress: (progress: InstallationProgress) => void): Promise<InstallResult>;
  cancelInstallation(): Promise<boolean>;
  launchGame(): Promise<number>;
  pollGame(): Promise<number | null>;
  openNoteBlockStudio(): Promise<number>;
  getSkin(): Promise<Skin | null>;
  setSkin(pngBase64: string, model: SkinModel): Promise<Skin>;
  deleteSkin(): Promise<void>;
  listStudioSongs(): Promise<StudioSongFile[]>;
  listMySongs(): Promise<SongCard[]>;
  listMusicLibrary(search: string): Promise<SongCard[]>;
  publishSong(fileName: string, title: string, description: string): Promise<SongResponse>;
  withdrawSong(songId: string): Promise<void>;
  requestSongDisc(songId: string, amount: number): Promise<void>;
  getNowPlaying(): Promise<NowPlayingSong | null>;
  openSongInStudio(songId: string, sha256: string): Promise<string>;
  listSongsForReview(): Promise<SongCard[]>;
  moderateSong(songId: string, approve: boolean): Promise<SongCard>;
}

/** The bridge the page chose at load. */
export interface PageBridge {
  /** True inside the launcher (the shell's object was there at load). */
  readonly native: boolean;
  readonly api: NativeApi;
  /** Opens an address in the default browser; only inside the launcher. */
  readonly openUrl: ((url: string) => Promise<void>) | null;
}

export const INSTALLATION_PROGRESS = "installation-progress";
export const FOLDER_DIALOG_TITLE = texts.settings.folderDialog;

/** `nativeApi` over the shell's object. Every rejection is the shell's text, passed on as is. */
export function createLauncherApi(shell: TamselShell): NativeApi {
  // Called as a method: the shell's object may rely on `this`.
  const command = <T>(name: string, args?: Record<string, unknown>) =>
    (args === undefined ? shell.invoke(name) : shell.invoke(name, args)) as Promise<T>;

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
        if (listening) onProgress((message as { payload: InstallationProgress }).payload);
      });
      // The listener must be registered before the installation emits its first event.
      const eventId = await shell.invoke("plugin:event|listen", {
        event: INSTALLATION_PROGRESS,
        target: "any",
        handler,
      });
      try {
        return await command<InstallResult>("install_current_beta");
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
