// Texts the page derives from numbers and dates. Dates come from the API as it words them: one that
// does not parse shows nothing rather than failing the screen.
import { texts } from "./texts";

const MIB = 1_048_576;

/** A byte count in MiB, or GiB from 1024 MiB on, with a point as the decimal separator. */
export function formatSize(bytes: number): string {
  if (!(bytes > 0)) return texts.units.mib(0);
  const mib = bytes / MIB;
  if (mib >= 1024) return texts.units.gib((mib / 1024).toFixed(2));
  return texts.units.mib(mib.toFixed(mib >= 100 ? 0 : 1));
}

function parseDate(text: string): Date | null {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

/**
 * A Russian date formatter made on its first use. Making one loads the locale's calendar data,
 * which a start that shows no date (the sign-in screen) would otherwise pay for in memory.
 */
export function lazyDateFormat(options?: Intl.DateTimeFormatOptions): () => Intl.DateTimeFormat {
  let format: Intl.DateTimeFormat | undefined;
  return () => (format ??= new Intl.DateTimeFormat("ru-RU", options));
}

const newsDate = lazyDateFormat({ day: "2-digit", month: "short" });
const checkedTime = lazyDateFormat({ hour: "2-digit", minute: "2-digit", second: "2-digit" });

/** A news item's date (two-digit day, short month), or null when it does not parse. */
export function formatNewsDate(publishedAt: string): string | null {
  const date = parseDate(publishedAt);
  return date ? newsDate().format(date) : null;
}

/** The server check's local time (hh:mm:ss), or null when it does not parse. */
export function formatCheckedTime(checkedAt: string): string | null {
  const date = parseDate(checkedAt);
  return date ? checkedTime().format(date) : null;
}
