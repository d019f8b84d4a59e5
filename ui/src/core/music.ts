// The music page's rules: how a failure reads, how a song's numbers and states read, what a
// publication says, and which server card a local song file belongs to. Titles and field limits
// count code points, as the launcher counts characters, so an emoji is one character here too.
import { LauncherErrorCode, SongTextLimits, type SongCard, type SongResponse, type SongState, type StudioSongFile } from "../bridge/generated";
import { failureText, firstCodeIn } from "./errorText";
import { lazyDateFormat } from "./format";
import { texts } from "./texts";

export const MUSIC_GENERAL_ERROR = texts.music.generalFailure;

/** The failure keys with their messages, in the order they are tested (first hit wins). */
export const MUSIC_ERRORS: ReadonlyArray<readonly [key: string, message: string]> = Object.entries(
  texts.music.failures,
);

const MUSIC_KEYS = MUSIC_ERRORS.map(([key]) => key);
const MUSIC_MESSAGES = new Map(MUSIC_ERRORS);

// A rejection that cannot even be turned into text (an object without a usable toString) still
// gets a message rather than breaking the handler that reads it.
function readableText(reason: unknown): string {
  try {
    return failureText(reason);
  } catch {
    return "";
  }
}

/** The music page's message for a failure. */
export function musicErrorText(reason: unknown): string {
  const key = firstCodeIn(readableText(reason), MUSIC_KEYS);
  return (key !== null && MUSIC_MESSAGES.get(key)) || MUSIC_GENERAL_ERROR;
}

/** The side bar's studio note for a failed start. */
export function studioNoteText(reason: unknown): string {
  const text = readableText(reason);
  if (text.includes(LauncherErrorCode.StudioMissing)) return texts.sidebar.studioNotInstalled;
  if (text.includes(LauncherErrorCode.StudioRunning)) return texts.sidebar.studioRunning;
  return texts.sidebar.studioFailed;
}

/** Seconds as m:ss, rounded to the nearest second; anything below zero or unreadable is 0:00. */
export function formatDuration(seconds: number): string {
  const whole = Number.isFinite(seconds) ? Math.max(0, Math.round(seconds)) : 0;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export const SONG_STATE_LABELS: Readonly<Record<SongState, string>> = texts.music.songStates;

export function songStateLabel(state: SongState): string {
  return SONG_STATE_LABELS[state] ?? state;
}

export const PUBLISH_WARNINGS: Readonly<Record<string, string>> = texts.music.publishWarnings;

/** What a publication says: review or published, then the text of each warning the page knows. */
export function publishSuccessText(response: SongResponse): string {
  const first = response.song.state === "review" ? texts.music.sentToReview : texts.music.published;
  const warnings = Array.isArray(response.warnings) ? response.warnings : [];
  const known = warnings.flatMap((word) =>
    Object.hasOwn(PUBLISH_WARNINGS, word) ? [PUBLISH_WARNINGS[word]!] : [],
  );
  return [first, ...known].join(" ");
}

export const WITHDRAW_SUCCESS = texts.music.withdrawn;
export const DISC_SUCCESS = texts.music.discQueued;

export function moderateSuccessText(title: string, approve: boolean): string {
  return approve ? texts.music.approved(title) : texts.music.rejected(title);
}

export function openInStudioSuccessText(fileName: string): string {
  return texts.music.openedInStudio(fileName);
}

export const TITLE_LIMIT = SongTextLimits.titleChars;
export const DESCRIPTION_LIMIT = SongTextLimits.descriptionChars;
export const SEARCH_LIMIT = SongTextLimits.searchChars;

export function codePointLength(text: string): number {
  return Array.from(text).length;
}

/** The first `limit` code points of `text`; a surrogate pair is never split. */
export function cutToCodePoints(text: string, limit: number): string {
  if (text.length <= limit) return text;
  return Array.from(text).slice(0, limit).join("");
}

/**
 * A field's new value under its limit: an edit that would pass a full field is refused, and a
 * longer text put into a field with room left (a paste) keeps what fits.
 */
export function limitedFieldValue(previous: string, next: string, limit: number): string {
  if (codePointLength(next) <= limit) return next;
  if (codePointLength(previous) >= limit) return previous;
  return cutToCodePoints(next, limit);
}

export interface LocalSongMatch {
  /** The card published from exactly this file, if any. */
  published: SongCard | null;
  /** With no such card: the card of the same title published from another version of the file. */
  changedFrom: SongCard | null;
}

/** Which of the player's cards a local file belongs to. */
export function matchLocalSong(file: StudioSongFile, cards: readonly SongCard[]): LocalSongMatch {
  // When several cards came from the same file, the last one in the list stands for it.
  let published: SongCard | null = null;
  for (const card of cards) if (card.sourceSha256 === file.sha256) published = card;
  if (published !== null) return { published, changedFrom: null };
  const changedFrom =
    cards.find((card) => card.title === file.title && card.sourceSha256 !== file.sha256) ?? null;
  return { published: null, changedFrom };
}

const fileDate = lazyDateFormat();

/** A local file's details line: its size, its date and what became of it on the server. */
export function localSongDetails(file: StudioSongFile, match: LocalSongMatch): string {
  const date = new Date(file.modifiedMs);
  let details = texts.units.kib(Math.round(file.sizeBytes / 1024));
  // A time the formatter cannot place is left out rather than failing the list.
  if (!Number.isNaN(date.getTime())) details += ` · ${fileDate().format(date)}`;
  if (match.published !== null) details += ` · ${songStateLabel(match.published.state)}`;
  else if (match.changedFrom !== null) details += texts.music.changedSincePublished;
  return details;
}

// A server song's author, length and note count, which both server lists begin with.
const cardSummary = (card: SongCard) =>
  texts.music.cardSummary(card.author, formatDuration(card.durationSeconds), card.noteCount);

/** A library card's details line. */
export function librarySongDetails(card: SongCard): string {
  return card.usesExtendedRange ? texts.music.needsPack(cardSummary(card)) : cardSummary(card);
}

/** A card waiting for review: its details line ends with the author's description. */
export function reviewSongDetails(card: SongCard): string {
  return card.description !== "" ? `${cardSummary(card)} · ${card.description}` : cardSummary(card);
}
