// The page's contract with the launcher, generated from the launcher's own command table, record
// field tables and constants by ui/scripts/generate-contract.mjs: do not edit. Regenerate with
//   node ui/scripts/generate-contract.mjs build/devnet/ui/command-table.json
// What the fields mean is written beside each record on the launcher's side.

export interface Account {
  id: string;
  username: string;
  minecraftUuid: string;
}

export interface ApiConnection {
  configured: boolean;
  mode: ApiMode;
}

export type ApiEnvironment = "mock" | "staging" | "production";

export type ApiMode = "disabled" | "local" | "staging" | "production";

export interface AuthSession {
  account: Account;
  home: HomeSnapshot;
}

export interface Capabilities {
  localAccounts: boolean;
  microsoftAccounts: boolean;
  registrationUrl: string;
  environment: ApiEnvironment;
}

export type CloseBehavior = "keep-open" | "minimize" | "close";

export interface EnvironmentSnapshot {
  os: string;
  arch: string;
  totalMemoryMb: number;
  managedGameDirectory: string;
  native: boolean;
}

export interface HomeSnapshot {
  capabilities: Capabilities;
  server: ServerStatus;
  news: NewsItem[];
}

export interface InstallResult {
  releaseId: string;
  sequence: number;
}

export interface InstallationProgress {
  stage: string;
  progress: number;
  receivedBytes: number;
  totalBytes: number;
  currentPath: string | null;
  attempt: number | null;
}

export type Language = "ru";

export interface LauncherSettings {
  gameDirectory: string | null;
  ramMb: number;
  width: number;
  height: number;
  fullscreen: boolean;
  closeBehavior: CloseBehavior;
  language: Language;
  downloadConcurrency: number;
}

export interface LoginLocalRequest {
  username: string;
  password: string;
}

export interface NewsItem {
  id: string;
  title: string;
  summary: string;
  publishedAt: string;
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

export type ServerState = "online" | "offline" | "maintenance" | "unknown";

export interface ServerStatus {
  state: ServerState;
  onlinePlayers: number | null;
  maxPlayers: number | null;
  checkedAt: string;
}

export interface SetSkinRequest {
  pngBase64: string;
  model: SkinModel;
}

export interface Skin {
  sha256: string;
  model: SkinModel;
  url: string;
  updatedAt: string;
}

export type SkinModel = "classic" | "slim";

export interface SongCard {
  id: string;
  title: string;
  author: string;
  description: string;
  state: SongState;
  version: number;
  sha256: string;
  sourceSha256: string;
  url: string;
  durationSeconds: number;
  noteCount: number;
  layerCount: number;
  byteSize: number;
  usesExtendedRange: boolean;
  onServer: boolean;
  updatedAt: string;
  publishedAt: string | null;
}

export interface SongResponse {
  song: SongCard;
  warnings: string[];
}

export type SongState = "review" | "published" | "rejected" | "withdrawn";

export interface StudioSongFile {
  fileName: string;
  title: string;
  sizeBytes: number;
  modifiedMs: number;
  sha256: string;
}

/** Every launcher command: its arguments object and its answer. */
export interface Commands {
  get_environment_snapshot: { args: Record<never, never>; result: EnvironmentSnapshot };
  load_settings: { args: Record<never, never>; result: LauncherSettings };
  save_settings: { args: { request: LauncherSettings }; result: LauncherSettings };
  get_api_connection: { args: Record<never, never>; result: ApiConnection };
  get_home_snapshot: { args: Record<never, never>; result: HomeSnapshot };
  login_local: { args: { request: LoginLocalRequest }; result: AuthSession };
  restore_session: { args: Record<never, never>; result: AuthSession | null };
  logout_local: { args: Record<never, never>; result: null };
  install_current_beta: { args: Record<never, never>; result: InstallResult };
  cancel_installation: { args: Record<never, never>; result: boolean };
  launch_game: { args: Record<never, never>; result: number };
  poll_game: { args: Record<never, never>; result: number | null };
  get_skin: { args: Record<never, never>; result: Skin | null };
  set_skin: { args: { request: SetSkinRequest }; result: Skin };
  delete_skin: { args: Record<never, never>; result: null };
  open_note_block_studio: { args: Record<never, never>; result: number };
  list_studio_songs: { args: Record<never, never>; result: StudioSongFile[] };
  list_my_songs: { args: Record<never, never>; result: SongCard[] };
  list_music_library: { args: { search: string }; result: SongCard[] };
  publish_song: { args: { fileName: string; title: string; description: string }; result: SongResponse };
  withdraw_song: { args: { songId: string }; result: null };
  request_song_disc: { args: { songId: string; amount: number }; result: null };
  get_now_playing: { args: Record<never, never>; result: NowPlayingSong | null };
  open_song_in_studio: { args: { songId: string; sha256: string }; result: string };
  list_songs_for_review: { args: Record<never, never>; result: SongCard[] };
  moderate_song: { args: { songId: string; approve: boolean }; result: SongCard };
}

/** Every event the launcher sends the page of its own accord, with its payload. */
export interface Events {
  "installation-progress": InstallationProgress;
}

/** Each launcher error's code, by its case. */
export const LauncherErrorCode = {
  WindowRejected: "TMS-NATIVE-0001",
  AppDataUnavailable: "TMS-NATIVE-0002",
  SettingsUnreadable: "TMS-NATIVE-0003",
  SettingsInvalid: "TMS-NATIVE-0004",
  SettingsNotSaved: "TMS-NATIVE-0005",
  ApiNotConfigured: "TMS-API-0001",
  ApiPolicyRejected: "TMS-API-0002",
  ApiConnectionFailed: "TMS-NET-0001",
  Unauthorized: "TMS-AUTH-0401",
  ApiUnavailable: "TMS-API-0503",
  ApiInvalidResponse: "TMS-API-0003",
  CredentialStoreFailed: "TMS-AUTH-0003",
  LocalLoginInvalid: "TMS-AUTH-0004",
  InstallationFailed: "TMS-INSTALL-0001",
  InstallationRunning: "TMS-INSTALL-0002",
  InstallationCancelled: "TMS-INSTALL-0003",
  DistributionTrustMissing: "TMS-INSTALL-0004",
  UnsafeFilesystem: "TMS-INSTALL-0101",
  VerificationFailed: "TMS-INSTALL-0102",
  ArtifactMissing: "TMS-INSTALL-0103",
  TransportFailed: "TMS-INSTALL-0104",
  DiskSpace: "TMS-INSTALL-0105",
  InstallStateFailed: "TMS-INSTALL-0106",
  FilesystemFailed: "TMS-INSTALL-0107",
  JavaRuntimeFailed: "TMS-INSTALL-0108",
  GamePrerequisites: "TMS-GAME-0001",
  GameRunning: "TMS-GAME-0002",
  StudioMissing: "TMS-STUDIO-0001",
  StudioVerificationFailed: "TMS-STUDIO-0002",
  StudioRunning: "TMS-STUDIO-0003",
  StudioStartFailed: "TMS-STUDIO-0004",
  SkinInvalid: "TMS-SKIN-0001",
  SkinFailed: "TMS-SKIN-0002",
  SongFolderFailed: "TMS-MUSIC-0001",
  SongFileUnreadable: "TMS-MUSIC-0002",
  NotASong: "TMS-MUSIC-0003",
  SongRequestInvalid: "TMS-MUSIC-0004",
} as const;

/** The stages an "installation-progress" event names. */
export const InstallationStage = {
  checking: "checking",
  downloading: "downloading",
  installing: "installing",
  verifying: "verifying",
} as const;

/** The installer's attempts per file. */
export const INSTALLATION_ATTEMPT_LIMIT = 5;

/** The ranges the launcher holds each setting to (memory in steps of ramStepMb). */
export const LauncherSettingsBounds = {
  minRamMb: 2048,
  maxRamMb: 16384,
  ramStepMb: 512,
  minWidth: 854,
  maxWidth: 7680,
  minHeight: 480,
  maxHeight: 4320,
  minDownloadConcurrency: 1,
  maxDownloadConcurrency: 8,
} as const;

/** The most code points a song's title, its description and a library search hold. */
export const SongTextLimits = {
  titleChars: 48,
  descriptionChars: 128,
  searchChars: 48,
} as const;

/** The skin image's side in pixels and the largest PNG the launcher takes. */
export const SkinImageLimits = {
  side: 64,
  maxPngBytes: 32768,
} as const;
