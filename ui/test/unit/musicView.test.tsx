// @vitest-environment jsdom
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { NowPlayingSong, SongCard, SongResponse, StudioSongFile } from "../../src/bridge/generated";
import type { NativeApi } from "../../src/bridge/nativeApi";
import { createPreviewApi } from "../../src/bridge/preview";
import { FatalBoundary } from "../../src/ui/FatalBoundary";
import { LauncherApp } from "../../src/ui/LauncherApp";
import { deferred, session } from "./fixtures";
import { songCard, studioFile } from "./musicFixtures";

const flush = () => act(async () => undefined);

afterEach(() => {
  vi.useRealTimers();
});

const A = "a".repeat(64);
const B = "b".repeat(64);
const C = "c".repeat(64);
const D = "d".repeat(64);
const E = "e".repeat(64);

// Four local files: one published as it is, one edited after publishing, one never published and
// one waiting for review.
const FILES: StudioSongFile[] = [
  studioFile({ fileName: "Колыбельная.nbs", title: "Колыбельная", sizeBytes: 1536, sha256: A }),
  studioFile({ fileName: "Дождь.nbs", title: "Дождь", sizeBytes: 4096, sha256: B }),
  studioFile({ fileName: "Новая.nbs", title: "Новая", sizeBytes: 10_240, sha256: D }),
  studioFile({ fileName: "Ветер.nbs", title: "Ветер", sizeBytes: 2048, sha256: E }),
];
const MINE: SongCard[] = [
  songCard({ id: "s-kol", title: "Колыбельная", sourceSha256: A, state: "published" }),
  songCard({ id: "s-rain", title: "Дождь", sourceSha256: C, state: "published" }),
  songCard({ id: "s-wind", title: "Ветер", sourceSha256: E, state: "review" }),
];

/** The signed-in page on the music page, over the preview's operations with the test's changes. */
async function openMusic(overrides: Partial<NativeApi> = {}) {
  const preview = createPreviewApi({
    storage: { getItem: () => null, setItem: () => undefined },
    now: () => new Date("2026-07-18T10:00:00Z"),
    sleep: async () => undefined,
  });
  const api: NativeApi = {
    ...preview,
    restoreSession: async () => session(),
    listStudioSongs: vi.fn(async () => FILES),
    listMySongs: vi.fn(async () => MINE),
    listSongsForReview: vi.fn(async () => {
      throw "TMS-MUSIC-0004: song request is invalid";
    }),
    ...overrides,
  };
  render(
    <FatalBoundary>
      <LauncherApp bridge={{ native: true, api, openUrl: null }} host={{ reload: vi.fn(), writeClipboard: vi.fn() }} />
    </FatalBoundary>,
  );
  await screen.findByRole("button", { name: "Проверить и играть" });
  press("Музыка");
  await screen.findByRole("heading", { name: "Музыка" });
  await flush();
  return api;
}

function press(name: string, scope: HTMLElement = document.body) {
  act(() => within(scope).getByRole("button", { name }).click());
}

const tabs = () => screen.getByRole("group", { name: "Разделы музыки" });
const tabNames = () => within(tabs()).getAllByRole("button").map((tab) => tab.textContent);
const openTab = (name: string) => press(name, tabs());
const view = () => document.querySelector<HTMLElement>(".music-view")!;
const publishForm = () => document.querySelector<HTMLFormElement>("form.music-publish");
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (element: HTMLInputElement, value: string) => fireEvent.change(element, { target: { value } });
const alertText = () => view().querySelector(".inline-error")?.textContent ?? null;
const statusText = () => view().querySelector(".inline-success")?.textContent ?? null;
const emptyText = () => view().querySelector(".music-empty")?.textContent ?? null;

function rows() {
  return [...view().querySelectorAll(".music-row")].map((row) => ({
    title: row.querySelector("strong")!.textContent,
    details: row.querySelector(".music-row-main span")!.textContent,
    buttons: [...row.querySelectorAll("button")].map((button) => button.textContent),
  }));
}

/** The row of the song titled `title`, to press its buttons. */
const row = (title: string) =>
  [...view().querySelectorAll<HTMLElement>(".music-row")].find((r) => r.querySelector("strong")!.textContent === title)!;

/** Every button of the page that starts an action (the tabs and "Назад" are not actions). */
const actionButtons = () =>
  [...view().querySelectorAll<HTMLButtonElement>(".music-row button, .music-publish button, .music-search button")];

/** A bridge operation answered by hand, one promise per call. */
function held<T>() {
  const answers: Array<ReturnType<typeof deferred<T>>> = [];
  const fn = vi.fn(() => {
    const answer = deferred<T>();
    answers.push(answer);
    return answer.promise;
  });
  return { fn, answers };
}

describe("the music page", () => {
  it("opens on the player's songs with focus on its heading, each file matched to its card", async () => {
    const api = await openMusic();
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Музыка" }));
    const heading = document.querySelector(".music-heading")!;
    expect(heading.querySelector(".eyebrow")!.textContent).toBe("СТУДИЯ И СЕРВЕР");
    expect(heading.querySelector("p")!.textContent).toBe(
      "Пишите треки в студии, публикуйте их на сервер и получайте пластинку в игру. Любую пластинку можно открыть обратно в студии.",
    );
    expect(screen.getByRole("button", { name: "Музыка" }).className).toBe("nav-item active");
    // Readers hear which page is shown, not only see it.
    expect(screen.getByRole("button", { name: "Музыка" }).getAttribute("aria-current")).toBe("page");
    expect(tabNames()).toEqual(["Мои песни", "Библиотека сервера", "Сейчас играет"]);
    const mine = within(tabs()).getByRole("button", { name: "Мои песни" });
    expect(mine.className).toBe("music-tab active");
    expect(mine.getAttribute("aria-pressed")).toBe("true");

    expect(rows()).toEqual([
      { title: "Колыбельная", details: "2 КБ · 18.07.2026 · На сервере", buttons: ["Обновить", "Снять", "Пластинка"] },
      { title: "Дождь", details: "4 КБ · 18.07.2026 · изменена после публикации", buttons: ["Обновить"] },
      { title: "Новая", details: "10 КБ · 18.07.2026", buttons: ["Опубликовать"] },
      { title: "Ветер", details: "2 КБ · 18.07.2026 · На проверке", buttons: ["Обновить", "Снять"] },
    ]);
    expect(alertText()).toBeNull();
    expect(api.listStudioSongs).toHaveBeenCalledTimes(1);
    expect(api.listMySongs).toHaveBeenCalledTimes(1);
    expect(api.listSongsForReview).toHaveBeenCalledTimes(1);
  });

  it("shows the loading text, then the empty one; a failed song list counts as none", async () => {
    const files = held<StudioSongFile[]>();
    await openMusic({
      listStudioSongs: files.fn,
      listMySongs: vi.fn(async () => {
        throw "TMS-NET-0001: API connection failed";
      }),
    });
    expect(emptyText()).toBe("Смотрим папку с песнями…");
    await act(async () => files.answers[0]!.resolve([FILES[0]!]));
    // Without the player's cards the file is simply unpublished, and nothing is said about it.
    expect(rows()).toEqual([{ title: "Колыбельная", details: "2 КБ · 18.07.2026", buttons: ["Опубликовать"] }]);
    expect(alertText()).toBeNull();
  });

  it.each([
    ["TMS-MUSIC-0001: songs folder is unavailable", "Не удалось открыть папку с песнями."],
    ["TMS-NATIVE-0002: game directory is not usable", "Не получилось. Попробуйте ещё раз."],
  ])("a songs folder refused at open with %j says %j and lists nothing", async (refusal, message) => {
    await openMusic({
      listStudioSongs: vi.fn(async () => {
        throw refusal;
      }),
    });
    expect(alertText()).toBe(message);
    expect(view().querySelector(".inline-error")!.getAttribute("role")).toBe("alert");
    expect(emptyText()).toBe(
      "Пока пусто. Откройте «Студию музыки», напишите трек и сохраните его — он появится здесь.",
    );
  });

  it.each([
    ["a player who may not review", () => Promise.reject("TMS-MUSIC-0004: song request is invalid"), null],
    ["a moderator with nothing waiting", () => Promise.resolve([]), "Проверка"],
    ["a moderator with two songs waiting", () => Promise.resolve([songCard({ id: "r1" }), songCard({ id: "r2" })]), "Проверка (2)"],
  ])("for %s the review tab reads %j", async (_, answer, label) => {
    await openMusic({ listSongsForReview: vi.fn(answer) });
    const expected = ["Мои песни", "Библиотека сервера", "Сейчас играет"];
    expect(tabNames()).toEqual(label === null ? expected : [...expected, label]);
  });
});

describe("publishing", () => {
  it("opens the form with the title cut to 48 code points, sends it as typed and reloads the songs", async () => {
    const longTitle = "🎵".repeat(50);
    const files = [studioFile({ fileName: "notes.nbs", title: longTitle, sha256: D })];
    const publish = held<SongResponse>();
    const reloaded = [studioFile({ fileName: "notes.nbs", title: longTitle, sha256: D })];
    const listStudioSongs = vi.fn().mockResolvedValueOnce(files).mockResolvedValue(reloaded);
    const listMySongs = vi
      .fn()
      .mockResolvedValueOnce([])
      .mockResolvedValue([songCard({ id: "s-notes", title: "Мои ноты", sourceSha256: D, state: "review" })]);
    const api = await openMusic({ listStudioSongs, listMySongs, publishSong: publish.fn });

    press("Опубликовать", row(longTitle));
    const form = publishForm()!;
    expect(within(form).getByRole("heading").textContent).toBe(`Публикация «${longTitle}»`);
    expect(field("Название на пластинке").value).toBe("🎵".repeat(48));
    expect(field("Описание (необязательно)").value).toBe("");
    expect(within(form).getByText(/^Автором на пластинке будет ваш ник\./).textContent).toBe(
      "Автором на пластинке будет ваш ник. Публикуйте только свою музыку — чужие треки снимут.",
    );
    expect(within(form).getByText(/^Автором на пластинке будет ваш ник\./).className).toBe("music-note");

    // The title field refuses a 49th character, counted in code points.
    type(field("Название на пластинке"), `${"🎵".repeat(48)}!`);
    expect(field("Название на пластинке").value).toBe("🎵".repeat(48));
    type(field("Название на пластинке"), "  Мои ноты ");
    type(field("Описание (необязательно)"), " Тихая песня ");
    fireEvent.submit(form);

    expect(publish.fn).toHaveBeenCalledExactlyOnceWith("notes.nbs", "  Мои ноты ", " Тихая песня ");
    const submit = within(form).getByRole("button", { name: "Отправляем…" }) as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    expect(actionButtons().every((button) => button.disabled)).toBe(true);
    // A second submission while the first runs sends nothing.
    fireEvent.submit(form);
    expect(publish.fn).toHaveBeenCalledTimes(1);

    await act(async () =>
      publish.answers[0]!.resolve({ song: songCard({ state: "review" }), warnings: ["long", "mystery"] }),
    );
    expect(statusText()).toBe(
      "Песня отправлена на проверку. Как только её одобрят, она появится на сервере. " +
        "Песня длиннее пяти минут — на пластинке она играет целиком, но это долго.",
    );
    expect(view().querySelector(".inline-success")!.getAttribute("role")).toBe("status");
    expect(publishForm()).toBeNull();
    expect(api.listStudioSongs).toHaveBeenCalledTimes(2);
    expect(api.listMySongs).toHaveBeenCalledTimes(2);
    expect(rows()).toEqual([
      { title: longTitle, details: "2 КБ · 18.07.2026 · На проверке", buttons: ["Обновить", "Снять"] },
    ]);
    expect(actionButtons().every((button) => !button.disabled)).toBe(true);
  });

  it("a failed publish keeps the form and its fields and says why", async () => {
    const publish = held<SongResponse>();
    const api = await openMusic({ publishSong: publish.fn });
    press("Опубликовать", row("Новая"));
    type(field("Описание (необязательно)"), "Черновик");
    fireEvent.submit(publishForm()!);
    await act(async () => publish.answers[0]!.reject("TMS-MUSIC-0003: song file is invalid"));

    expect(alertText()).toBe("Это не файл песни Note Block Studio.");
    expect(statusText()).toBeNull();
    expect(publishForm()).not.toBeNull();
    expect(field("Название на пластинке").value).toBe("Новая");
    expect(field("Описание (необязательно)").value).toBe("Черновик");
    expect(api.listStudioSongs).toHaveBeenCalledTimes(1);

    // "Отмена" closes the form; opening it again starts afresh and clears the message.
    press("Отмена", publishForm()!);
    expect(publishForm()).toBeNull();
    press("Обновить", row("Дождь"));
    expect(alertText()).toBeNull();
    expect(field("Название на пластинке").value).toBe("Дождь");
    expect(field("Описание (необязательно)").value).toBe("");
  });

  it("a publication that succeeds but whose reload fails shows both boxes", async () => {
    const listStudioSongs = vi
      .fn()
      .mockResolvedValueOnce(FILES)
      .mockRejectedValue("TMS-MUSIC-0001: songs folder is unavailable");
    await openMusic({
      listStudioSongs,
      publishSong: vi.fn(async () => ({ song: songCard({ state: "published" }), warnings: ["extended_range"] })),
    });
    press("Опубликовать", row("Новая"));
    fireEvent.submit(publishForm()!);
    await flush();
    expect(statusText()).toBe(
      "Песня опубликована. Через минуту её можно будет получить пластинкой. " +
        "В песне есть ноты вне обычного диапазона: их услышат только те, кто принял ресурспак сервера.",
    );
    expect(alertText()).toBe("Не удалось открыть папку с песнями.");
    // The list shown before stays.
    expect(rows()).toHaveLength(4);
  });

  it("takes the focus to its title field and gives it back to the row's button when it closes", async () => {
    const rowButton = (title: string, name: string) => within(row(title)).getByRole("button", { name });
    const publish = held<SongResponse>();
    // After the second publication the edited song's row is gone: the focus goes to the heading.
    const listStudioSongs = vi
      .fn()
      .mockResolvedValueOnce(FILES)
      .mockResolvedValueOnce(FILES)
      .mockResolvedValue(FILES.filter((file) => file.title !== "Дождь"));
    await openMusic({ listStudioSongs, publishSong: publish.fn });

    press("Опубликовать", row("Новая"));
    expect(document.activeElement).toBe(field("Название на пластинке"));
    press("Отмена", publishForm()!);
    expect(document.activeElement).toBe(rowButton("Новая", "Опубликовать"));

    press("Опубликовать", row("Новая"));
    fireEvent.submit(publishForm()!);
    await act(async () => publish.answers[0]!.resolve({ song: songCard({ state: "review" }), warnings: [] }));
    expect(publishForm()).toBeNull();
    expect(document.activeElement).toBe(rowButton("Новая", "Опубликовать"));

    press("Обновить", row("Дождь"));
    expect(document.activeElement).toBe(field("Название на пластинке"));
    fireEvent.submit(publishForm()!);
    await act(async () => publish.answers[1]!.resolve({ song: songCard({ state: "review" }), warnings: [] }));
    expect(rows().map((shown) => shown.title)).not.toContain("Дождь");
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Музыка" }));
  });

  it("offers no submission for a blank title", async () => {
    const api = await openMusic({ publishSong: vi.fn() });
    press("Опубликовать", row("Новая"));
    type(field("Название на пластинке"), "   ");
    const submit = within(publishForm()!).getByRole("button", { name: "Опубликовать" }) as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    fireEvent.submit(publishForm()!);
    await flush();
    expect(api.publishSong).not.toHaveBeenCalled();
    expect(field("Название на пластинке").value).toBe("   ");
  });
});

describe("actions on the player's songs", () => {
  it("withdraws, reloads and says so; a disc request says so and reloads nothing", async () => {
    const api = await openMusic({ withdrawSong: vi.fn(async () => undefined), requestSongDisc: vi.fn(async () => undefined) });
    press("Снять", row("Колыбельная"));
    await flush();
    expect(api.withdrawSong).toHaveBeenCalledExactlyOnceWith("s-kol");
    expect(statusText()).toBe("Песня снята с сервера. Пластинки на руках останутся, но играть перестанут.");
    expect(api.listStudioSongs).toHaveBeenCalledTimes(2);

    press("Пластинка", row("Колыбельная"));
    await flush();
    expect(api.requestSongDisc).toHaveBeenCalledExactlyOnceWith("s-kol", 1);
    expect(statusText()).toBe(
      "Пластинка в очереди. Зайдите в игру — она придёт в руки; если инвентарь забит, освободите слот.",
    );
    expect(api.listStudioSongs).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["TMS-AUTH-0401: session expired", "Сессия истекла — перезайдите в лаунчер."],
    ["TMS-API-0503: API is unavailable", "Сервер сейчас недоступен, попробуйте позже."],
    ["TMS-MUSIC-0004: song request is invalid", "Не получилось. Попробуйте ещё раз."],
  ])("a withdrawal refused with %j says %j, clears the last success and frees the buttons", async (refusal, message) => {
    const withdraw = held<void>();
    await openMusic({ withdrawSong: withdraw.fn, requestSongDisc: vi.fn(async () => undefined) });
    press("Пластинка", row("Колыбельная"));
    await flush();
    expect(statusText()).not.toBeNull();

    press("Снять", row("Ветер"));
    expect(statusText()).toBeNull();
    expect(actionButtons().every((button) => button.disabled)).toBe(true);
    // The tabs stay usable while an action runs.
    expect(within(tabs()).getAllByRole("button").every((tab) => !(tab as HTMLButtonElement).disabled)).toBe(true);
    await act(async () => withdraw.answers[0]!.reject(refusal));
    expect(withdraw.fn).toHaveBeenCalledExactlyOnceWith("s-wind");
    expect(alertText()).toBe(message);
    expect(actionButtons().every((button) => !button.disabled)).toBe(true);
  });

  it("a bridge that throws instead of rejecting is a failure like any other", async () => {
    await openMusic({
      requestSongDisc: () => {
        throw new TypeError("shell gone");
      },
    });
    press("Пластинка", row("Колыбельная"));
    await flush();
    expect(alertText()).toBe("Не получилось. Попробуйте ещё раз.");
    expect(actionButtons().every((button) => !button.disabled)).toBe(true);
  });
});

describe("the library", () => {
  const LIBRARY = [
    songCard({ id: "l1", title: "Колыбельная", author: "nightbeat", durationSeconds: 59.6, noteCount: 812, sha256: A }),
    songCard({ id: "l2", title: "Гроза", author: "storm_1", durationSeconds: 605, noteCount: 3000, usesExtendedRange: true, sha256: B }),
  ];

  it("searches for everything on the first look, then for the trimmed text", async () => {
    const search = held<SongCard[]>();
    const api = await openMusic({ listMusicLibrary: search.fn });
    openTab("Библиотека сервера");
    expect(search.fn).toHaveBeenCalledExactlyOnceWith("");
    expect(emptyText()).toBe("Загружаем библиотеку…");
    expect((screen.getByRole("button", { name: "Искать" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => search.answers[0]!.resolve(LIBRARY));
    expect(rows()).toEqual([
      { title: "Колыбельная", details: "nightbeat · 1:00 · 812 нот", buttons: ["Пластинка", "В студию"] },
      { title: "Гроза", details: "storm_1 · 10:05 · 3000 нот · нужен ресурспак сервера", buttons: ["Пластинка", "В студию"] },
    ]);

    // The field refuses a 49th character; what is sent has no surrounding white space.
    const box = screen.getByRole("textbox", { name: "Название или автор" }) as HTMLInputElement;
    expect(box.placeholder).toBe("Название или автор");
    type(box, "я".repeat(49));
    expect(box.value).toBe("я".repeat(48));
    type(box, "  гроза \t");
    fireEvent.submit(screen.getByRole("search"));
    expect(search.fn).toHaveBeenLastCalledWith("гроза");
    await act(async () => search.answers[1]!.resolve([]));
    expect(emptyText()).toBe("Пока никто ничего не опубликовал. Будьте первым.");

    // Coming back to the tab keeps the last answer and asks nothing more.
    openTab("Мои песни");
    openTab("Библиотека сервера");
    expect(search.fn).toHaveBeenCalledTimes(2);
    expect(box.isConnected).toBe(false);
    expect((screen.getByRole("textbox", { name: "Название или автор" }) as HTMLInputElement).value).toBe("  гроза \t");
    expect(api.listStudioSongs).toHaveBeenCalledTimes(1);
  });

  it("a failed search says why and lists nothing", async () => {
    await openMusic({
      listMusicLibrary: vi.fn(async () => {
        throw "TMS-NET-0001: API connection failed";
      }),
    });
    openTab("Библиотека сервера");
    await flush();
    expect(alertText()).toBe("Нет связи с сервером. Проверьте интернет и повторите.");
    expect(emptyText()).toBe("Пока никто ничего не опубликовал. Будьте первым.");
  });

  it("requests a disc and opens a song in the studio, which reloads the player's songs", async () => {
    const disc = held<void>();
    const api = await openMusic({
      listMusicLibrary: vi.fn(async () => LIBRARY),
      requestSongDisc: disc.fn,
      openSongInStudio: vi.fn(async () => "l2.nbs"),
    });
    openTab("Библиотека сервера");
    await flush();
    press("Пластинка", row("Гроза"));
    // While the request runs every button of the library waits, and a second press sends nothing.
    expect(actionButtons().every((button) => button.disabled)).toBe(true);
    act(() => within(row("Колыбельная")).getByRole("button", { name: "Пластинка" }).click());
    await act(async () => disc.answers[0]!.resolve());
    expect(actionButtons().every((button) => !button.disabled)).toBe(true);
    expect(api.requestSongDisc).toHaveBeenCalledExactlyOnceWith("l2", 1);
    press("В студию", row("Гроза"));
    await flush();
    expect(api.openSongInStudio).toHaveBeenCalledExactlyOnceWith("l2", B);
    expect(statusText()).toBe("Песня «l2.nbs» лежит в вашей папке и открыта в студии.");
    expect(api.listStudioSongs).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["TMS-STUDIO-0001: Note Block Studio is not installed", "Студия не установлена — переустановите сборку на экране «Играть»."],
    ["TMS-STUDIO-0003: Note Block Studio is already running", "Студия уже открыта. Песня лежит в вашей папке — откройте её в студии."],
  ])("opening in the studio refused with %j says %j", async (refusal, message) => {
    await openMusic({
      listMusicLibrary: vi.fn(async () => LIBRARY),
      openSongInStudio: vi.fn(async () => {
        throw refusal;
      }),
    });
    openTab("Библиотека сервера");
    await flush();
    press("В студию", row("Колыбельная"));
    await flush();
    expect(alertText()).toBe(message);
  });
});

describe("now playing", () => {
  const SONG: NowPlayingSong = {
    songId: "seed-kolybelnaya",
    title: "Колыбельная",
    author: "nightbeat",
    sha256: A,
    url: `https://localhost/api/v1/music/nbs/${A}`,
    paused: false,
    updatedAt: "2026-07-18T10:00:00Z",
  };
  const NOTHING = "Сейчас в игре ничего не играет. Вставьте пластинку в проигрыватель — трек появится здесь, и его можно будет открыть в студии.";

  it("asks at once and every 10 s, never while an answer is awaited, and stops when the tab is left", async () => {
    const polls = held<NowPlayingSong | null>();
    await openMusic({ getNowPlaying: polls.fn });
    vi.useFakeTimers();
    openTab("Сейчас играет");
    expect(polls.fn).toHaveBeenCalledTimes(1);
    expect(emptyText()).toBe(NOTHING);

    // A slow launcher: the ticks while the first answer is awaited ask nothing.
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(polls.fn).toHaveBeenCalledTimes(1);
    await act(async () => polls.answers[0]!.resolve(SONG));
    expect(rows()).toEqual([{ title: "Колыбельная", details: "nightbeat", buttons: ["Открыть в студии"] }]);

    await act(() => vi.advanceTimersByTimeAsync(9_999));
    expect(polls.fn).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(polls.fn).toHaveBeenCalledTimes(2);
    await act(async () => polls.answers[1]!.resolve({ ...SONG, paused: true }));
    expect(rows()[0]!.details).toBe("nightbeat · на паузе");

    // A failure changes nothing shown.
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    await act(async () => polls.answers[2]!.reject("TMS-NET-0001: API connection failed"));
    expect(rows()[0]!.details).toBe("nightbeat · на паузе");
    expect(alertText()).toBeNull();

    // Leaving the tab stops the timer and drops the answer in flight.
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(polls.fn).toHaveBeenCalledTimes(4);
    openTab("Мои песни");
    await act(async () => polls.answers[3]!.resolve(null));
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(polls.fn).toHaveBeenCalledTimes(4);

    // Coming back asks at once, still showing the last answer it took.
    openTab("Сейчас играет");
    expect(polls.fn).toHaveBeenCalledTimes(5);
    expect(rows()[0]!.details).toBe("nightbeat · на паузе");
    await act(async () => polls.answers[4]!.resolve(null));
    expect(emptyText()).toBe(NOTHING);
  });

  it("stops when the page is left", async () => {
    const polls = held<NowPlayingSong | null>();
    await openMusic({ getNowPlaying: polls.fn });
    vi.useFakeTimers();
    openTab("Сейчас играет");
    press("Назад");
    await act(async () => polls.answers[0]!.resolve(SONG));
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(polls.fn).toHaveBeenCalledTimes(1);
  });

  it("opens the playing song in the studio", async () => {
    const api = await openMusic({
      getNowPlaying: vi.fn(async () => SONG),
      openSongInStudio: vi.fn(async () => "seed-kolybelnaya.nbs"),
    });
    openTab("Сейчас играет");
    await flush();
    press("Открыть в студии", row("Колыбельная"));
    await flush();
    expect(api.openSongInStudio).toHaveBeenCalledExactlyOnceWith("seed-kolybelnaya", A);
    expect(statusText()).toBe("Песня «seed-kolybelnaya.nbs» лежит в вашей папке и открыта в студии.");
  });
});

describe("the review", () => {
  const WAITING = [
    songCard({ id: "r1", title: "Рассвет", author: "dawn_3", durationSeconds: 61.2, noteCount: 95, description: "Первая", state: "review", sha256: C }),
    songCard({ id: "r2", title: "Закат", author: "dusk_4", durationSeconds: 3, noteCount: 7, state: "review", sha256: D }),
  ];

  it("lists the waiting songs, approves, rejects and listens, reloading the list after each decision", async () => {
    const listSongsForReview = vi
      .fn()
      .mockResolvedValueOnce(WAITING)
      .mockResolvedValueOnce(WAITING)
      .mockResolvedValueOnce([WAITING[1]!])
      .mockResolvedValue([]);
    const api = await openMusic({
      listSongsForReview,
      moderateSong: vi.fn(async (id: string) => songCard({ id })),
      openSongInStudio: vi.fn(async (id: string) => `${id}.nbs`),
    });
    openTab("Проверка (2)");
    await flush();
    expect(listSongsForReview).toHaveBeenCalledTimes(2);
    expect(rows()).toEqual([
      { title: "Рассвет", details: "dawn_3 · 1:01 · 95 нот · Первая", buttons: ["Послушать", "Одобрить", "Отклонить"] },
      { title: "Закат", details: "dusk_4 · 0:03 · 7 нот", buttons: ["Послушать", "Одобрить", "Отклонить"] },
    ]);

    press("Послушать", row("Рассвет"));
    await flush();
    expect(api.openSongInStudio).toHaveBeenCalledExactlyOnceWith("r1", C);
    expect(statusText()).toBe("Песня «r1.nbs» лежит в вашей папке и открыта в студии.");

    press("Одобрить", row("Рассвет"));
    await flush();
    expect(api.moderateSong).toHaveBeenLastCalledWith("r1", true);
    expect(statusText()).toBe("«Рассвет» одобрена — через минуту она будет на сервере.");
    expect(tabNames()[3]).toBe("Проверка (1)");

    press("Отклонить", row("Закат"));
    await flush();
    expect(api.moderateSong).toHaveBeenLastCalledWith("r2", false);
    expect(statusText()).toBe("«Закат» отклонена и на сервер не поедет.");
    expect(tabNames()[3]).toBe("Проверка");
    expect(emptyText()).toBe("Ничего не ждёт проверки.");
  });

  it("a refused decision says why and reloads nothing; a review list that stops answering hides the tab", async () => {
    const listSongsForReview = vi
      .fn()
      .mockResolvedValueOnce(WAITING)
      .mockResolvedValueOnce(WAITING)
      .mockRejectedValue("TMS-AUTH-0401: session expired");
    await openMusic({
      listSongsForReview,
      moderateSong: vi.fn(async () => {
        throw "TMS-MUSIC-0004: song request is invalid";
      }),
    });
    openTab("Проверка (2)");
    await flush();
    press("Одобрить", row("Рассвет"));
    await flush();
    expect(alertText()).toBe("Не получилось. Попробуйте ещё раз.");
    expect(listSongsForReview).toHaveBeenCalledTimes(2);
    expect(rows()).toHaveLength(2);

    // The reload on pressing the tab again fails: the tab goes and the page shows the player's songs.
    openTab("Проверка (2)");
    await flush();
    expect(tabNames()).toEqual(["Мои песни", "Библиотека сервера", "Сейчас играет"]);
    expect(within(tabs()).getByRole("button", { name: "Мои песни" }).getAttribute("aria-pressed")).toBe("true");
    expect(rows()).toHaveLength(4);
  });
});

describe("a second press in the same task, before the page has rendered the first", () => {
  const toLibrary = async (): Promise<void> => {
    openTab("Библиотека сервера");
    await flush();
  };
  it.each([
    ["the studio button", "Студия музыки", "openNoteBlockStudio", async (): Promise<void> => undefined],
    ["the library search", "Искать", "listMusicLibrary", toLibrary],
  ] as const)("of %s makes one call", async (_, name, operation, arrive) => {
    const hang = () => new Promise<never>(() => undefined);
    const api = await openMusic({
      openNoteBlockStudio: vi.fn(hang),
      // The library's first look answers; every later search stays in flight.
      listMusicLibrary: vi.fn<NativeApi["listMusicLibrary"]>().mockResolvedValueOnce([]).mockImplementation(hang),
    });
    await arrive();
    const calls = () => vi.mocked(api[operation]).mock.calls.length;
    const before = calls();
    const button = screen.getByRole("button", { name }) as HTMLButtonElement;
    act(() => {
      button.click();
      button.click();
    });
    expect(calls() - before).toBe(1);
  });
});

describe("the studio button", () => {
  it.each([
    ["TMS-STUDIO-0001: Note Block Studio is not installed", "Студия появится после установки игры"],
    ["TMS-STUDIO-0003: Note Block Studio is already running", "Студия уже запущена"],
    ["TMS-STUDIO-0004: Note Block Studio could not be started", "Не удалось открыть студию"],
  ])("refused with %j notes %j until the next press", async (refusal, note) => {
    const starts = held<number>();
    await openMusic({ openNoteBlockStudio: starts.fn });
    press("Студия музыки");
    const button = screen.getByRole("button", { name: "Открываем…" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    // Its busy flag is its own: the page's actions stay free.
    expect(actionButtons().every((b) => !b.disabled)).toBe(true);
    act(() => button.click());
    expect(starts.fn).toHaveBeenCalledTimes(1);

    await act(async () => starts.answers[0]!.reject(refusal));
    const shown = screen.getByRole("alert");
    expect(shown.textContent).toBe(note);
    expect(shown.className).toBe("sidebar-note");
    // Under the button, in the side bar's foot.
    expect(shown.previousElementSibling).toBe(screen.getByRole("button", { name: "Студия музыки" }));
    expect(shown.closest(".sidebar-foot")).not.toBeNull();

    // It stays while the player moves around, and goes with the next press, which succeeds quietly.
    press("Играть");
    expect(screen.getByRole("alert").textContent).toBe(note);
    press("Студия музыки");
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => starts.answers[1]!.resolve(4242));
    expect(screen.queryByRole("alert")).toBeNull();
    expect((screen.getByRole("button", { name: "Студия музыки" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
