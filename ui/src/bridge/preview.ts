// The browser preview: the same operations over fixed sample data, so every screen can be shown in
// an ordinary browser. Its samples pass the same rules the launcher holds its records to.
import {
  InstallationStage,
  LauncherErrorCode,
  type Account,
  type HomeSnapshot,
  type InstallationProgress,
  type LauncherSettings,
  type Skin,
} from "./generated";
import { REGISTRATION_URL } from "../config";
import { DEFAULT_SETTINGS } from "./defaults";
import type { NativeApi } from "./nativeApi";

export const PREVIEW_SETTINGS_KEY = "tamsel.dev.launcher-settings";

// The launcher's text for a cancelled installation.
const CANCELLED = `${LauncherErrorCode.InstallationCancelled}: installation was cancelled`;

export interface PreviewHost {
  storage: Pick<Storage, "getItem" | "setItem">;
  now: () => Date;
  sleep: (ms: number) => Promise<void>;
}

const USERNAME = /^[A-Za-z0-9_]{3,16}$/;
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function check(ok: boolean, what: string): void {
  if (!ok) throw new Error(`preview sample breaks the launcher's rules: ${what}`);
}

const within = (text: string, low: number, high: number) => {
  const size = new TextEncoder().encode(text).length;
  return size >= low && size <= high;
};

export function validAccount(account: Account): Account {
  check(USERNAME.test(account.username), "username");
  check(UUID_V4.test(account.id) && UUID_V4.test(account.minecraftUuid), "account ids");
  return account;
}

export function validHome(home: HomeSnapshot): HomeSnapshot {
  check(home.news.length <= 20, "news count");
  check(within(home.capabilities.registrationUrl, 0, 2048), "registrationUrl");
  check(within(home.server.checkedAt, 0, 64), "checkedAt");
  for (const item of home.news) {
    check(within(item.id, 1, 128) && within(item.title, 1, 480), "news id or title");
    check(within(item.summary, 1, 1600) && within(item.publishedAt, 0, 64), "news summary or date");
  }
  return home;
}

const sampleHome = (now: Date): HomeSnapshot =>
  validHome({
    capabilities: {
      localAccounts: true,
      microsoftAccounts: false,
      registrationUrl: REGISTRATION_URL,
      environment: "mock",
    },
    server: { state: "online", onlinePlayers: 7, maxPlayers: 50, checkedAt: now.toISOString() },
    news: [
      {
        id: "foundation",
        title: "Новый лаунчер растёт постепенно",
        summary: "Сейчас работает безопасная локальная оболочка. Игра и вход ещё не подключены.",
        publishedAt: "2026-07-18T10:00:00.000Z",
      },
    ],
  });

const PROGRESS: InstallationProgress[] = [
  { stage: InstallationStage.checking, progress: 0, receivedBytes: 0, totalBytes: 38, currentPath: null, attempt: null },
  {
    stage: InstallationStage.downloading,
    progress: 45,
    receivedBytes: 17,
    totalBytes: 38,
    currentPath: "tamsel-beta-marker.txt",
    attempt: 1,
  },
  { stage: InstallationStage.installing, progress: 100, receivedBytes: 38, totalBytes: 38, currentPath: null, attempt: null },
];

const ZERO_SHA256 = "0".repeat(64);

export function createPreviewApi(host: PreviewHost): NativeApi {
  let skin: Skin | null = null;
  // The cancel flag of the preview installation in progress, if any.
  let installation: { cancelled: boolean } | null = null;

  return {
    installLauncherUpdate: async () => false,
    getEnvironment: async () => ({
      os: "windows",
      arch: "x86_64",
      totalMemoryMb: 16384,
      managedGameDirectory: "%APPDATA%\\Tamsel\\game",
      native: false,
    }),
    loadSettings: async () => {
      const stored = host.storage.getItem(PREVIEW_SETTINGS_KEY);
      if (stored === null) return { ...DEFAULT_SETTINGS };
      // A damaged entry would otherwise stop every boot of the preview: the defaults stand in for
      // what it lacks, or for all of it when it is no settings object at all.
      let parsed: unknown;
      try {
        parsed = JSON.parse(stored);
      } catch {
        return { ...DEFAULT_SETTINGS };
      }
      if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return { ...DEFAULT_SETTINGS };
      return { ...DEFAULT_SETTINGS, ...(parsed as Partial<LauncherSettings>) };
    },
    saveSettings: async (settings) => {
      host.storage.setItem(PREVIEW_SETTINGS_KEY, JSON.stringify(settings));
      return settings;
    },
    selectGameDirectory: async () => null,
    getApiConnection: async () => ({ configured: false, mode: "disabled" }),
    getHomeSnapshot: async () => sampleHome(host.now()),
    loginLocal: async (username, password) => {
      await host.sleep(350);
      if (!USERNAME.test(username) || password.length < 8) throw "MOCK_INVALID_CREDENTIALS";
      const account = validAccount({
        id: "5b0c3f4e-2a7d-4c1b-9e8f-6d5a4b3c2e10",
        username,
        minecraftUuid: "a3e1c5b7-9d2f-4e6a-8c0b-1f3d5e7a9b2c",
      });
      return { account, home: sampleHome(host.now()) };
    },
    restoreSession: async () => null,
    logoutLocal: async () => undefined,
    installCurrentBeta: async (onProgress) => {
      const job = { cancelled: false };
      installation = job;
      try {
        for (const payload of PROGRESS) {
          if (job.cancelled) throw CANCELLED;
          onProgress({ ...payload });
          await host.sleep(150);
        }
        if (job.cancelled) throw CANCELLED;
        return { releaseId: "browser-mock", sequence: 0 };
      } finally {
        if (installation === job) installation = null;
      }
    },
    cancelInstallation: async () => {
      if (installation === null) return false;
      installation.cancelled = true;
      return true;
    },
    launchGame: async () => 1,
    pollGame: async () => null,
    openNoteBlockStudio: async () => 1,
    getSkin: async () => skin,
    setSkin: async (pngBase64, model) => {
      skin = {
        sha256: ZERO_SHA256,
        model,
        url: `data:image/png;base64,${pngBase64}`,
        updatedAt: host.now().toISOString(),
      };
      return skin;
    },
    deleteSkin: async () => {
      skin = null;
    },
    listStudioSongs: async () => [
      {
        fileName: "Дождь.nbs",
        title: "Дождь",
        sizeBytes: 4096,
        modifiedMs: host.now().getTime(),
        sha256: ZERO_SHA256,
      },
    ],
    listMySongs: async () => [],
    listMusicLibrary: async () => [],
    publishSong: async (fileName, title) => {
      throw `TMS-MUSIC-0000: ${title} (${fileName}) недоступно в браузере`;
    },
    withdrawSong: async () => undefined,
    requestSongDisc: async () => undefined,
    getNowPlaying: async () => null,
    openSongInStudio: async (songId) => `${songId}.nbs`,
    listSongsForReview: async () => {
      throw "TMS-MUSIC-not_a_moderator";
    },
    moderateSong: async () => {
      throw "TMS-MUSIC-not_a_moderator";
    },
  };
}

export function browserPreviewApi(): NativeApi {
  return createPreviewApi({
    storage: window.localStorage,
    now: () => new Date(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  });
}
