// The records the launcher hands to the page, exactly as it sends them. The page validates none of
// them: the launcher has already held each to its own rules.

export interface EnvironmentSnapshot {
  os: string;
  arch: string;
  /** The machine's memory in MiB; 0 when the system does not report it. */
  totalMemoryMb: number;
  managedGameDirectory: string;
  native: boolean;
}

export type CloseBehavior = "keep-open" | "minimize" | "close";

export interface LauncherSettings {
  gameDirectory: string | null;
  ramMb: number;
  width: number;
  height: number;
  fullscreen: boolean;
  closeBehavior: CloseBehavior;
  language: "ru";
  downloadConcurrency: number;
}

export type ApiMode = "disabled" | "staging" | "production";

export interface ApiConnection {
  configured: boolean;
  mode: ApiMode;
}

export interface Account {
  id: string;
  username: string;
  minecraftUuid: string;
}

export type ApiEnvironment = "mock" | "staging" | "production";
export type ServerState = "online" | "offline" | "maintenance" | "unknown";

export interface Capabilities {
  localAccounts: boolean;
  microsoftAccounts: boolean;
  registrationUrl: string;
  environment: ApiEnvironment;
}

export interface ServerStatus {
  state: ServerState;
  onlinePlayers: number | null;
  maxPlayers: number | null;
  /** As the API words it; the page parses it only to show a time. */
  checkedAt: string;
}

export interface NewsItem {
  id: string;
  title: string;
  summary: string;
  publishedAt: string;
}

export interface HomeSnapshot {
  capabilities: Capabilities;
  server: ServerStatus;
  news: NewsItem[];
}

export interface AuthSession {
  account: Account;
  home: HomeSnapshot;
}

export type InstallStage = "checking" | "downloading" | "installing" | "verifying";

/** The payload of the "installation-progress" event. */
export interface InstallationProgress {
  stage: InstallStage;
  progress: number;
  receivedBytes: number;
  totalBytes: number;
  currentPath: string | null;
  attempt: number | null;
}

export interface InstallResult {
  releaseId: string;
  sequence: number;
}

export type SkinModel = "classic" | "slim";

export interface Skin {
  sha256: string;
  model: SkinModel;
  url: string;
  updatedAt: string;
}

export interface StudioSongFile {
  fileName: string;
  title: string;
  sizeBytes: number;
  modifiedMs: number;
  sha256: string;
}

export type SongState = "review" | "published" | "rejected" | "withdrawn";

/** A song of the server's library. */
export interface SongCard {
  id: string;
  title: string;
  /** The author's player name. */
  author: string;
  description: string;
  state: SongState;
  version: number;
  /** SHA-256 of the stored song file, lower-case hexadecimal. */
  sha256: string;
  /** SHA-256 of the local file it was published from: how the page finds a file's card. */
  sourceSha256: string;
  url: string;
  /** May carry a fraction. */
  durationSeconds: number;
  noteCount: number;
  layerCount: number;
  byteSize: number;
  usesExtendedRange: boolean;
  onServer: boolean;
  updatedAt: string;
  publishedAt: string | null;
}

/** A publication's or a moderation's answer; the warnings are the server's words. */
export interface SongResponse {
  song: SongCard;
  warnings: string[];
}

export interface NowPlayingSong {
  songId: string;
  title: string;
  author: string;
  sha256: string;
  url: string;
  paused: boolean;
  updatedAt: string;
}
