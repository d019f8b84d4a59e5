import { describe, expect, it } from "vitest";

import {
  INITIAL_MUSIC_PAGE,
  isBusy,
  musicPageReducer,
  musicTabs,
  type MusicPageAction,
  type MusicPageState,
  type MusicTab,
} from "../../src/core/musicPage";
import { songCard, studioFile } from "./musicFixtures";

const run = (actions: MusicPageAction[], from: MusicPageState = INITIAL_MUSIC_PAGE) =>
  actions.reduce(musicPageReducer, from);

const fileA = studioFile({ fileName: "a.nbs", title: "A" });
const fileB = studioFile({ fileName: "b.nbs", title: "B" });
const cardA = songCard({ id: "a" });
const cardB = songCard({ id: "b" });

const songs = (load: number, files = [fileA], folderError: string | null = null): MusicPageAction => ({
  type: "SONGS_LOADED",
  load,
  files,
  mine: [cardA],
  folderError,
});
const reviewList = (load: number, list: ReturnType<typeof songCard>[] | null): MusicPageAction => ({
  type: "REVIEW_LOADED",
  load,
  list,
});

describe("overlapping loads", () => {
  it.each([
    ["in start order", [1, 2], 1],
    ["the newer first: the older is dropped", [2, 1], 0],
    ["the same load twice: the later answer shows", [1, 1], 1],
    ["three, the middle one last", [1, 3, 2], 1],
    ["after a gap of loads that failed", [1, 4], 1],
  ])("song loads answering %s", (_, order, winner) => {
    // Each answer lists a file of its own, so the one shown tells which answer won.
    const files = order.map((_, index) => studioFile({ fileName: `${index}.nbs` }));
    const state = run(order.map((load, index) => songs(load, [files[index]!])));
    expect(state.studioFiles).toEqual([files[winner]]);
    expect(state.songsShown).toBe(Math.max(...order));
  });

  it("leaves the very same state for an answer too old to show, so nothing renders", () => {
    const shown = run([songs(2), reviewList(2, [cardA])]);
    expect(musicPageReducer(shown, songs(1, [fileB]))).toBe(shown);
    expect(musicPageReducer(shown, reviewList(1, null))).toBe(shown);
  });

  it("keeps the song and review orders apart", () => {
    const state = run([songs(5), reviewList(1, [cardB])]);
    expect(state.review).toEqual([cardB]);
    expect(state.songsShown).toBe(5);
    expect(state.reviewShown).toBe(1);
  });

  it("shows a folder failure at page open and otherwise keeps the error box as it is", () => {
    expect(run([songs(1, [], "нет папки")])).toMatchObject({ studioFiles: [], errorText: "нет папки" });
    const failed = run([{ type: "FAILED", text: "раньше" }, songs(1)]);
    expect(failed.errorText).toBe("раньше");
  });
});

describe("the review tab", () => {
  it.each<[MusicTab, ReturnType<typeof songCard>[] | null, MusicTab]>([
    ["review", null, "mine"],
    ["library", null, "library"],
    ["playing", null, "playing"],
    ["review", [], "review"],
    ["review", [cardA], "review"],
  ])("on %s, a review answer of %j leaves the page on %s", (from, list, expected) => {
    const state = run([{ type: "TAB_SELECTED", tab: from }, reviewList(1, list)]);
    expect(state.tab).toBe(expected);
    expect(state.review).toEqual(list);
  });

  it("is offered only to a player who may review, with the count when there is any", () => {
    const ids = (review: Parameters<typeof musicTabs>[0]) => musicTabs(review).map(({ id }) => id);
    expect(ids(null)).toEqual(["mine", "library", "playing"]);
    expect(musicTabs(null).map(({ label }) => label)).toEqual(["Мои песни", "Библиотека сервера", "Сейчас играет"]);
    expect(musicTabs([]).at(-1)).toEqual({ id: "review", label: "Проверка" });
    expect(musicTabs([cardA, cardB]).at(-1)).toEqual({ id: "review", label: "Проверка (2)" });
  });
});

describe("busy and the message boxes", () => {
  it("stays busy until every call started has settled", () => {
    const two = run([{ type: "ACTION_STARTED" }, { type: "SEARCH_STARTED" }]);
    expect(isBusy(two)).toBe(true);
    const one = musicPageReducer(two, { type: "SETTLED" });
    expect(isBusy(one)).toBe(true);
    expect(isBusy(musicPageReducer(one, { type: "SETTLED" }))).toBe(false);
  });

  it.each<[MusicPageAction, Partial<MusicPageState>]>([
    [{ type: "ACTION_STARTED" }, { errorText: "", successText: "" }],
    [{ type: "SEARCH_STARTED" }, { errorText: "", successText: "готово" }],
    [{ type: "SEARCH_FAILED", text: "сбой" }, { errorText: "сбой", successText: "готово", library: [] }],
    [{ type: "LIBRARY_LOADED", cards: [cardB] }, { errorText: "сбой", successText: "готово", library: [cardB] }],
  ])("%j with both boxes showing gives %j", (action, expected) => {
    const showing = run([
      { type: "SUCCEEDED", text: "готово" },
      { type: "FAILED", text: "сбой" },
    ]);
    expect(musicPageReducer(showing, action)).toMatchObject(expected);
  });
});

describe("the publish form and the fields", () => {
  it("opens with the file's title cut to 48 characters, an empty description and both boxes cleared", () => {
    const long = studioFile({ title: "🎵".repeat(50) });
    const state = run([
      { type: "DESCRIPTION_EDITED", value: "старое" },
      { type: "SUCCEEDED", text: "готово" },
      { type: "FAILED", text: "сбой" },
      { type: "PUBLISH_OPENED", file: long },
    ]);
    expect(state).toMatchObject({
      publishing: long,
      title: "🎵".repeat(48),
      description: "",
      errorText: "",
      successText: "",
    });
    expect(run([{ type: "PUBLISH_CLOSED" }], state)).toMatchObject({ publishing: null, title: "🎵".repeat(48) });
  });

  it.each<[MusicPageAction["type"], keyof MusicPageState, number]>([
    ["TITLE_EDITED", "title", 48],
    ["DESCRIPTION_EDITED", "description", 128],
    ["SEARCH_EDITED", "searchText", 48],
  ])("%s keeps %s within %i characters: a paste is cut, typing into a full field is refused", (type, field, limit) => {
    const edit = (value: string) => ({ type, value }) as MusicPageAction;
    const pasted = run([edit("x".repeat(limit + 5))]);
    expect(pasted[field]).toBe("x".repeat(limit));
    expect(run([edit("y".repeat(limit + 1))], pasted)[field]).toBe("x".repeat(limit));
    expect(run([edit("short")], pasted)[field]).toBe("short");
  });
});
