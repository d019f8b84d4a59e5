// The normalisation the page applies to the settings at boot and before each save, and the memory
// row's choices and labels. The defaults are the launcher's record (bridge/defaults.ts).
import { LauncherErrorCode, LauncherSettingsBounds as Bounds, type LauncherSettings } from "../bridge/generated";
import { texts } from "./texts";

/** The most memory the page offers the game, from the machine's memory in MiB (null: unknown). */
export function safeRamLimitMb(totalMemoryMb: number | null): number {
  if (totalMemoryMb === null) return 8192;
  // The launcher holds back as much as the least it gives.
  const reserve = Math.max(Bounds.minRamMb, Math.floor(totalMemoryMb * 0.25));
  return Math.max(Bounds.minRamMb, Math.min(Bounds.maxRamMb, totalMemoryMb - reserve));
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

// A field the player emptied or filled with garbage reads as NaN; it counts as 0 and so ends at the
// lower bound.
const finite = (value: number) => (Number.isFinite(value) ? value : 0);

// Math.round rounds halves upward, as the rules ask.
const whole = (value: number, low: number, high: number) => clamp(Math.round(finite(value)), low, high);

export function normalizeSettings(
  settings: LauncherSettings,
  totalMemoryMb: number | null,
): LauncherSettings {
  const limit = safeRamLimitMb(totalMemoryMb);
  const step = Bounds.ramStepMb;
  const ramMb = Math.min(limit, Math.max(Bounds.minRamMb, Math.round(finite(settings.ramMb) / step) * step));
  return {
    ...settings,
    ramMb,
    gameDirectory:
      typeof settings.gameDirectory === "string" && settings.gameDirectory !== ""
        ? settings.gameDirectory
        : null,
    width: whole(settings.width, Bounds.minWidth, Bounds.maxWidth),
    height: whole(settings.height, Bounds.minHeight, Bounds.maxHeight),
    downloadConcurrency: whole(settings.downloadConcurrency, Bounds.minDownloadConcurrency, Bounds.maxDownloadConcurrency),
    language: "ru",
  };
}

/** The amounts the memory drop-down offers: 2048 MiB and every 512 MiB step up to `limit`. */
export function memoryChoices(limit: number): number[] {
  const { minRamMb, ramStepMb } = Bounds;
  const count = Math.max(0, Math.floor((limit - minRamMb) / ramStepMb)) + 1;
  return Array.from({ length: count }, (_, i) => minRamMb + ramStepMb * i);
}

// GiB with at most `digits` decimals, a point as separator and no trailing zeros.
const gib = (mb: number, digits: number) => {
  const scale = 10 ** digits;
  return texts.units.gib(Math.round((mb / 1024) * scale) / scale);
};

/** An offered amount's label: its exact size in GiB (every choice is a whole half GiB). */
export function memoryLabel(mb: number): string {
  return texts.units.gib(mb / 1024);
}

/**
 * The label of an amount the drop-down does not offer (a loaded value above the machine's limit,
 * lowered to a limit that is no 512 MiB step): one decimal, more only where that would read like
 * an offered choice.
 */
export function extraMemoryLabel(mb: number, offered: readonly number[]): string {
  const taken = new Set(offered.map(memoryLabel));
  for (let digits = 1; digits < 4; digits++) {
    const label = gib(mb, digits);
    if (!taken.has(label)) return label;
  }
  return texts.units.mib(mb);
}

/** The memory row's description for a limit in MiB. */
export function safeLimitText(limit: number): string {
  return texts.settings.memoryLimit(gib(limit, 1));
}

const LEADING_CODE = /^TMS-[A-Z]+-\d{4}/;

/** The settings page's message for a failed save, from the launcher's text (its code leads it). */
export function saveFailureMessage(text: string): string {
  const code = LEADING_CODE.exec(text)?.[0] ?? "";
  if (code === LauncherErrorCode.InstallationRunning) return texts.settings.installRunning;
  // The settings themselves were refused, or the folder failed the game-directory rules.
  if (code === LauncherErrorCode.SettingsInvalid || code.startsWith("TMS-INSTALL-01")) {
    return texts.settings.folderRefused;
  }
  return texts.settings.saveFailed;
}
