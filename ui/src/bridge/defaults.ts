// The settings record a launcher starts with on a machine with memory to spare: the page shows it
// until the launcher's own settings have loaded, and the browser preview answers it while nothing
// is stored.
import type { LauncherSettings } from "./generated";

export const DEFAULT_SETTINGS: Readonly<LauncherSettings> = Object.freeze({
  gameDirectory: null,
  ramMb: 4096,
  width: 1280,
  height: 720,
  fullscreen: false,
  closeBehavior: "keep-open",
  language: "ru",
  downloadConcurrency: 4,
});
