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

// The music records are read by the music page; until it exists the page passes them on untouched.
export type SongCard = Record<string, unknown>;
export type SongResponse = Record<string, unknown>;
export type NowPlayingSong = Record<string, unknown>;
