// The page's settings defaults and the normalisation it applies at boot and before each save.
import type { LauncherSettings } from "./records";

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

/** The most memory the page offers the game, from the machine's memory in MiB (null: unknown). */
export function safeRamLimitMb(totalMemoryMb: number | null): number {
  if (totalMemoryMb === null) return 8192;
  const reserve = Math.max(2048, Math.floor(totalMemoryMb * 0.25));
  return Math.max(2048, Math.min(16384, totalMemoryMb - reserve));
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

// Math.round rounds halves upward, as the rules ask; a value that is no number falls to the floor.
const whole = (value: number, low: number, high: number) => {
  const rounded = Math.round(value);
  return Number.isFinite(rounded) ? clamp(rounded, low, high) : low;
};

export function normalizeSettings(
  settings: LauncherSettings,
  totalMemoryMb: number | null,
): LauncherSettings {
  const limit = safeRamLimitMb(totalMemoryMb);
  const steps = Math.round(settings.ramMb / 512);
  const ramMb = Math.min(limit, Math.max(2048, (Number.isFinite(steps) ? steps : 0) * 512));
  return {
    ...settings,
    ramMb,
    gameDirectory:
      typeof settings.gameDirectory === "string" && settings.gameDirectory !== ""
        ? settings.gameDirectory
        : null,
    width: whole(settings.width, 854, 7680),
    height: whole(settings.height, 480, 4320),
    downloadConcurrency: whole(settings.downloadConcurrency, 1, 8),
    language: "ru",
  };
}
