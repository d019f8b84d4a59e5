// The page's contract with the launcher, generated from the launcher's own command table and
// record field tables by ui/scripts/generate-contract.mjs: do not edit. Regenerate with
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
