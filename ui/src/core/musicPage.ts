// The music page's state as a pure reducer: the open tab, what each list last loaded, the publish
// form, the message boxes and how many calls are in flight. The page runs the calls and reports
// each start and answer here; which answer may still be shown is decided here too.
import {
  cutToCodePoints,
  DESCRIPTION_LIMIT,
  limitedFieldValue,
  SEARCH_LIMIT,
  TITLE_LIMIT,
} from "./music";
import type { NowPlayingSong, SongCard, StudioSongFile } from "../bridge/generated";
import { texts } from "./texts";

export type MusicTab = "mine" | "library" | "playing" | "review";

export interface MusicPageState {
  tab: MusicTab;
  /** Null until the song folder has been read. */
  studioFiles: StudioSongFile[] | null;
  mySongs: SongCard[];
  /** Null until the first search has answered. */
  library: SongCard[] | null;
  nowPlaying: NowPlayingSong | null;
  /** Null while the player may not review (or has not been told yet): the tab is not offered. */
  review: SongCard[] | null;
  searchText: string;
  /** The file the publish form is open for. */
  publishing: StudioSongFile | null;
  title: string;
  description: string;
  errorText: string;
  successText: string;
  /** Calls in flight; the page is busy while there is any. */
  pending: number;
  /**
   * The number of the newest song and review load shown so far. Loads overlap (the page opens
   * with one, actions start more), and an answer older than one already shown is dropped.
   */
  songsShown: number;
  reviewShown: number;
}

export const INITIAL_MUSIC_PAGE: MusicPageState = {
  tab: "mine",
  studioFiles: null,
  mySongs: [],
  library: null,
  nowPlaying: null,
  review: null,
  searchText: "",
  publishing: null,
  title: "",
  description: "",
  errorText: "",
  successText: "",
  pending: 0,
  songsShown: 0,
  reviewShown: 0,
};

export type MusicPageAction =
  | { type: "TAB_SELECTED"; tab: MusicTab }
  /**
   * Load `load` (numbered from 1 in start order) of the files and cards; `folderError` is set only
   * when the folder failed at page open.
   */
  | {
      type: "SONGS_LOADED";
      load: number;
      files: StudioSongFile[];
      mine: SongCard[];
      folderError: string | null;
    }
  /** Load `load` of the review list; null when the player may not review. */
  | { type: "REVIEW_LOADED"; load: number; list: SongCard[] | null }
  | { type: "NOW_PLAYING"; song: NowPlayingSong | null }
  /** An action began: both boxes are cleared. */
  | { type: "ACTION_STARTED" }
  /** A search began: only the error box is cleared. */
  | { type: "SEARCH_STARTED" }
  | { type: "SUCCEEDED"; text: string }
  | { type: "FAILED"; text: string }
  | { type: "LIBRARY_LOADED"; cards: SongCard[] }
  | { type: "SEARCH_FAILED"; text: string }
  /** A call started by ACTION_STARTED or SEARCH_STARTED has ended, however it ended. */
  | { type: "SETTLED" }
  | { type: "SEARCH_EDITED"; value: string }
  | { type: "TITLE_EDITED"; value: string }
  | { type: "DESCRIPTION_EDITED"; value: string }
  | { type: "PUBLISH_OPENED"; file: StudioSongFile }
  | { type: "PUBLISH_CLOSED" };

/** The next state; an answer too old to show leaves the state as it was (the same object). */
export function musicPageReducer(state: MusicPageState, action: MusicPageAction): MusicPageState {
  switch (action.type) {
    case "TAB_SELECTED":
      return { ...state, tab: action.tab };
    case "SONGS_LOADED":
      if (action.load < state.songsShown) return state;
      return {
        ...state,
        songsShown: action.load,
        studioFiles: action.files,
        mySongs: action.mine,
        ...(action.folderError !== null ? { errorText: action.folderError } : {}),
      };
    case "REVIEW_LOADED":
      if (action.load < state.reviewShown) return state;
      return {
        ...state,
        reviewShown: action.load,
        review: action.list,
        // A player who may not review loses the tab, and whoever was on it goes to their songs.
        tab: action.list === null && state.tab === "review" ? "mine" : state.tab,
      };
    case "NOW_PLAYING":
      return { ...state, nowPlaying: action.song };
    case "ACTION_STARTED":
      return { ...state, pending: state.pending + 1, errorText: "", successText: "" };
    case "SEARCH_STARTED":
      return { ...state, pending: state.pending + 1, errorText: "" };
    case "SUCCEEDED":
      return { ...state, successText: action.text };
    case "FAILED":
      return { ...state, errorText: action.text };
    case "LIBRARY_LOADED":
      return { ...state, library: action.cards };
    case "SEARCH_FAILED":
      return { ...state, errorText: action.text, library: [] };
    case "SETTLED":
      return { ...state, pending: state.pending - 1 };
    case "SEARCH_EDITED":
      return { ...state, searchText: limitedFieldValue(state.searchText, action.value, SEARCH_LIMIT) };
    case "TITLE_EDITED":
      return { ...state, title: limitedFieldValue(state.title, action.value, TITLE_LIMIT) };
    case "DESCRIPTION_EDITED":
      return { ...state, description: limitedFieldValue(state.description, action.value, DESCRIPTION_LIMIT) };
    case "PUBLISH_OPENED":
      return {
        ...state,
        publishing: action.file,
        title: cutToCodePoints(action.file.title, TITLE_LIMIT),
        description: "",
        errorText: "",
        successText: "",
      };
    case "PUBLISH_CLOSED":
      return { ...state, publishing: null };
  }
}

export const isBusy = (state: MusicPageState) => state.pending > 0;

/** The tabs offered, in order: the review tab only to a player who may review, with its count. */
export function musicTabs(review: readonly SongCard[] | null): Array<{ id: MusicTab; label: string }> {
  const tabs: Array<{ id: MusicTab; label: string }> = [
    { id: "mine", label: texts.music.tabs.mine },
    { id: "library", label: texts.music.tabs.library },
    { id: "playing", label: texts.music.tabs.playing },
  ];
  if (review !== null) {
    tabs.push({
      id: "review",
      label: review.length > 0 ? texts.music.tabs.reviewCount(review.length) : texts.music.tabs.review,
    });
  }
  return tabs;
}
