// How the page reads a failure: the rejection as text, then plain substring tests in the order a
// screen gives. The launcher's text always goes on unchanged to the error card's details.
import { LauncherErrorCode } from "../bridge/generated";

/** The rejection value as text; the shell rejects with plain strings. */
export function failureText(reason: unknown): string {
  return String(reason);
}

/** The first of `codes` (in the order given) that occurs in `text`, or null. */
export function firstCodeIn(text: string, codes: readonly string[]): string | null {
  return codes.find((code) => text.includes(code)) ?? null;
}

const CODE_PATTERN = /TMS-[A-Z]+-\d{4}/;

/** The first launcher-style code anywhere in `text`, else `fallback`. */
export function extractCode(text: string, fallback: string): string {
  return CODE_PATTERN.exec(text)?.[0] ?? fallback;
}

export const OFFLINE_CODES = [LauncherErrorCode.ApiConnectionFailed, LauncherErrorCode.ApiUnavailable] as const;

/** The page's own codes; two of them are the launcher's codes of the same failure. */
export const PageCode = {
  renderFailed: "TMS-UI-0001",
  bootFailed: "TMS-BOOT-0001",
  updaterFailed: "TMS-UPDATER-0001",
  cancelFailed: "TMS-INSTALL-0005",
  logoutFailed: "TMS-AUTH-0005",
  installFailed: LauncherErrorCode.InstallationFailed,
  launchFailed: LauncherErrorCode.GamePrerequisites,
} as const;

export const INSTALL_CANCELLED = LauncherErrorCode.InstallationCancelled;
