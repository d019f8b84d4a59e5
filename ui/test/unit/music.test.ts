import { describe, expect, it } from "vitest";

import {
  cutToCodePoints,
  formatDuration,
  librarySongDetails,
  limitedFieldValue,
  localSongDetails,
  matchLocalSong,
  MUSIC_ERRORS,
  MUSIC_GENERAL_ERROR,
  musicErrorText,
  publishSuccessText,
  reviewSongDetails,
  studioNoteText,
} from "../../src/core/music";
import type { SongCard, StudioSongFile } from "../../src/bridge/generated";
import { songCard, studioFile } from "./musicFixtures";

describe("musicErrorText", () => {
  it("holds the keys in their order: the server's words, the song file, the studio, the connection", () => {
    expect(MUSIC_ERRORS.map(([key]) => key)).toEqual([
      "TMS-MUSIC-custom_instruments",
      "TMS-MUSIC-too_long",
      "TMS-MUSIC-too_many_notes",
      "TMS-MUSIC-too_large",
      "TMS-MUSIC-song_limit",
      "TMS-MUSIC-not_on_server_yet",
      "TMS-MUSIC-legacy_format",
      "TMS-MUSIC-music_disabled",
      "TMS-MUSIC-0003",
      "TMS-MUSIC-0002",
      "TMS-MUSIC-0001",
      "TMS-STUDIO-0003",
      "TMS-STUDIO-0001",
      "TMS-NET-0001",
      "TMS-API-0503",
      "TMS-AUTH-0401",
    ]);
  });

  it("words the server's refusals and a studio already open as the player reads them", () => {
    // The first eight keys are the server's words, in the order above.
    expect(MUSIC_ERRORS.slice(0, 8).map(([, message]) => message)).toEqual([
      "В песне свои звуки — на сервере они не зазвучат. Соберите её на обычных инструментах.",
      "Песня длиннее 10 минут.",
      "В песне больше 50 000 нот.",
      "Песня тяжелее 1 МБ.",
      "Достигнут предел песен на аккаунт — снимите что-нибудь с публикации.",
      "Песня ещё не доехала до сервера, попробуйте через минуту.",
      "Песня сохранена очень старой версией студии — откройте и пересохраните её.",
      "Музыкальная библиотека сейчас выключена.",
    ]);
    expect(new Map(MUSIC_ERRORS).get("TMS-STUDIO-0003")).toBe(
      "Студия уже открыта. Песня лежит в вашей папке — откройте её в студии.",
    );
  });

  it.each(MUSIC_ERRORS.map(([key, message]) => [key, message]))("%s inside a text gives its own message", (key, message) => {
    expect(musicErrorText(`error: ${key}: something`)).toBe(message);
  });

  it.each([
    ["TMS-NET-0001: API connection failed; TMS-MUSIC-0002: song file not found", "Файл песни не найден — обновите список."],
    ["TMS-AUTH-0401 then TMS-API-0503", "Сервер сейчас недоступен, попробуйте позже."],
    ["TMS-MUSIC-0004: song request is invalid", MUSIC_GENERAL_ERROR],
    ["TMS-MUSIC-0000: Дождь (Дождь.nbs) недоступно в браузере", MUSIC_GENERAL_ERROR],
    ["TMS-MUSIC-not_a_moderator", MUSIC_GENERAL_ERROR],
    ["tms-net-0001 in lower case", MUSIC_GENERAL_ERROR],
    ["", MUSIC_GENERAL_ERROR],
  ])("%j reads %j", (text, message) => {
    expect(musicErrorText(text)).toBe(message);
  });

  it("reads any rejection value, even one that cannot be turned into text", () => {
    expect(musicErrorText(new Error("TMS-STUDIO-0001: Note Block Studio is not installed"))).toBe(
      "Студия не установлена — переустановите сборку на экране «Играть».",
    );
    expect(musicErrorText(Object.create(null))).toBe(MUSIC_GENERAL_ERROR);
    expect(musicErrorText(undefined)).toBe(MUSIC_GENERAL_ERROR);
  });
});

describe("the studio button's note", () => {
  it.each([
    ["TMS-STUDIO-0001: Note Block Studio is not installed", "Студия появится после установки игры"],
    ["TMS-STUDIO-0003: Note Block Studio is already running", "Студия уже запущена"],
    ["TMS-STUDIO-0002: package digest mismatch", "Не удалось открыть студию"],
    ["TMS-NATIVE-0002: game directory is not usable", "Не удалось открыть студию"],
    ["Command open_note_block_studio not found", "Не удалось открыть студию"],
  ])("%j reads %j", (text, note) => {
    expect(studioNoteText(text)).toBe(note);
  });
});

describe("formatDuration", () => {
  it.each([
    [0, "0:00"],
    [59.4, "0:59"],
    [59.6, "1:00"],
    [180.0, "3:00"],
    [605, "10:05"],
    [3599.5, "60:00"],
    [-3, "0:00"],
    [-0.4, "0:00"],
    [Number.NaN, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
  ])("%s s is %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe("publishSuccessText", () => {
  const answer = (state: SongCard["state"], warnings: string[]) => ({ song: songCard({ state }), warnings });
  const REVIEW = "Песня отправлена на проверку. Как только её одобрят, она появится на сервере.";
  const PUBLISHED = "Песня опубликована. Через минуту её можно будет получить пластинкой.";
  const LONG = "Песня длиннее пяти минут — на пластинке она играет целиком, но это долго.";
  const RANGE = "В песне есть ноты вне обычного диапазона: их услышат только те, кто принял ресурспак сервера.";

  it.each([
    ["review", [], REVIEW],
    ["review", ["long", "loud"], `${REVIEW} ${LONG}`],
    ["published", ["extended_range", "long"], `${PUBLISHED} ${RANGE} ${LONG}`],
    ["published", ["constructor", "toString"], PUBLISHED],
    ["rejected", [], PUBLISHED],
  ] as const)("state %s with warnings %j", (state, warnings, text) => {
    expect(publishSuccessText(answer(state, [...warnings]))).toBe(text);
  });
});

describe("matching local files to the player's cards", () => {
  const file = studioFile({ title: "Колыбельная", sha256: "a".repeat(64) });

  it("takes the last card published from the same file", () => {
    const first = songCard({ id: "s1", sourceSha256: "a".repeat(64), state: "withdrawn" });
    const last = songCard({ id: "s2", sourceSha256: "a".repeat(64), state: "published" });
    expect(matchLocalSong(file, [first, songCard({ id: "s3", sourceSha256: "b".repeat(64) }), last])).toEqual({
      published: last,
      changedFrom: null,
    });
  });

  it("counts a file as changed when a card of its title came from another file, the first such card", () => {
    const older = songCard({ id: "s1", title: "Колыбельная", sourceSha256: "b".repeat(64) });
    const newer = songCard({ id: "s2", title: "Колыбельная", sourceSha256: "c".repeat(64) });
    expect(matchLocalSong(file, [songCard({ id: "s0", title: "Другая" }), older, newer])).toEqual({
      published: null,
      changedFrom: older,
    });
  });

  it.each([
    ["no cards", []],
    ["a title that differs only in case", [songCard({ title: "колыбельная", sourceSha256: "b".repeat(64) })]],
  ])("finds nothing with %s", (_, cards: SongCard[]) => {
    expect(matchLocalSong(file, cards)).toEqual({ published: null, changedFrom: null });
  });
});

describe("details lines", () => {
  // Noon UTC: the same calendar day in every time zone the tests may run in.
  const NOON = Date.UTC(2026, 6, 18, 12, 0, 0);
  const file = (change: Partial<StudioSongFile>) => studioFile({ modifiedMs: NOON, ...change });

  it.each([
    [{ sizeBytes: 1536 }, null, null, "2 КБ · 18.07.2026"],
    [{ sizeBytes: 511 }, null, null, "0 КБ · 18.07.2026"],
    [{ sizeBytes: 4096 }, songCard({ state: "review" }), null, "4 КБ · 18.07.2026 · На проверке"],
    [{ sizeBytes: 4096 }, songCard({ state: "published" }), null, "4 КБ · 18.07.2026 · На сервере"],
    [{ sizeBytes: 4096 }, songCard({ state: "rejected" }), null, "4 КБ · 18.07.2026 · Отклонена"],
    [{ sizeBytes: 4096 }, songCard({ state: "withdrawn" }), null, "4 КБ · 18.07.2026 · Снята"],
    [{ sizeBytes: 4096 }, null, songCard({}), "4 КБ · 18.07.2026 · изменена после публикации"],
    [{ sizeBytes: 2048, modifiedMs: 9e15 }, null, null, "2 КБ"],
  ])("a local file %j", (change, published, changedFrom, details) => {
    expect(localSongDetails(file(change), { published, changedFrom })).toBe(details);
  });

  it("library and review lines", () => {
    const card = songCard({ author: "nightbeat", durationSeconds: 59.6, noteCount: 812, description: "Тихая" });
    expect(librarySongDetails(card)).toBe("nightbeat · 1:00 · 812 нот");
    expect(librarySongDetails({ ...card, usesExtendedRange: true })).toBe("nightbeat · 1:00 · 812 нот · нужен ресурспак сервера");
    expect(reviewSongDetails(card)).toBe("nightbeat · 1:00 · 812 нот · Тихая");
    expect(reviewSongDetails({ ...card, description: "" })).toBe("nightbeat · 1:00 · 812 нот");
  });
});

describe("field limits by code points", () => {
  const notes = "🎵".repeat(48);

  it("cuts a title to its first 48 code points without splitting a pair", () => {
    expect(cutToCodePoints(`${notes}🎶 хвост`, 48)).toBe(notes);
    expect(cutToCodePoints("a".repeat(47) + "🎶🎶", 48)).toBe("a".repeat(47) + "🎶");
    expect(cutToCodePoints("Дождь", 48)).toBe("Дождь");
  });

  it.each([
    ["a 48th character is taken", "🎵".repeat(47), notes, notes],
    ["a 49th is refused", notes, `${notes}a`, notes],
    ["a 49th typed in the middle is refused", notes, `a${notes}`, notes],
    ["a paste into a field with room keeps what fits", "ab", `ab${"x".repeat(60)}`, `ab${"x".repeat(46)}`],
    ["shortening is always taken", notes, "🎵", "🎵"],
  ])("%s", (_, previous, next, kept) => {
    expect(limitedFieldValue(previous, next, 48)).toBe(kept);
  });
});
