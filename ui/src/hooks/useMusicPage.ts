import { useCallback, useEffect, useReducer, useRef, type FormEvent, type RefObject } from "react";

import type { SongCard, StudioSongFile } from "../bridge/generated";
import { attempt, type NativeApi } from "../bridge/nativeApi";
import {
  DISC_SUCCESS,
  moderateSuccessText,
  musicErrorText,
  openInStudioSuccessText,
  publishSuccessText,
  WITHDRAW_SUCCESS,
} from "../core/music";
import {
  INITIAL_MUSIC_PAGE,
  isBusy,
  musicPageReducer,
  musicTabs,
  type MusicPageState,
  type MusicTab,
} from "../core/musicPage";

export const NOW_PLAYING_POLL_MS = 10_000;

export interface MusicPage {
  state: MusicPageState;
  busy: boolean;
  /** The tabs offered: the review tab only to a player who may review. */
  tabs: ReturnType<typeof musicTabs>;
  /** The page's heading and the publish form's title field, which take the focus. */
  heading: RefObject<HTMLHeadingElement | null>;
  publishTitle: RefObject<HTMLInputElement | null>;
  editTitle: (value: string) => void;
  editDescription: (value: string) => void;
  editSearch: (value: string) => void;
  selectTab: (tab: MusicTab) => void;
  /** Opens the publish form for a file; `opener` gets the focus back when the form closes. */
  openPublish: (file: StudioSongFile, opener: HTMLElement) => void;
  closePublish: () => void;
  submitPublish: (event: FormEvent<HTMLFormElement>) => void;
  submitSearch: (event: FormEvent<HTMLFormElement>) => void;
  openInStudio: (songId: string, sha256: string) => void;
  requestDisc: (card: SongCard) => void;
  withdraw: (card: SongCard) => void;
  moderate: (card: SongCard, approve: boolean) => void;
}

/**
 * The music page's loads and actions over its reducer, and where its focus goes, so that the
 * page's view only renders what this answers.
 */
export function useMusicPage(api: NativeApi): MusicPage {
  const [state, dispatch] = useReducer(musicPageReducer, INITIAL_MUSIC_PAGE);
  const { tab, review, searchText, publishing, title, description } = state;
  const busy = isBusy(state);

  const heading = useRef<HTMLHeadingElement>(null);
  const publishTitle = useRef<HTMLInputElement>(null);
  // The row's button that opened the publish form: it gets the focus back when the form closes.
  const publishOpener = useRef<HTMLElement | null>(null);
  // Answers that arrive after the page was left change nothing.
  const shown = useRef(true);
  // Calls in flight, counted here as well as in the state: a second press in the same task,
  // before the state has been rendered, is refused too.
  const pending = useRef(0);
  const searched = useRef(false);
  // The loads started so far, which number each load for the reducer's order check.
  const songLoads = useRef(0);
  const reviewLoads = useRef(0);

  const begin = (start: "ACTION_STARTED" | "SEARCH_STARTED") => {
    pending.current += 1;
    dispatch({ type: start });
  };
  const finish = () => {
    pending.current -= 1;
    if (shown.current) dispatch({ type: "SETTLED" });
  };

  /**
   * The local files and the player's cards, shown together. At page open a folder that cannot be
   * read is an empty list with its message; after an action the failure is that action's.
   */
  const loadSongs = useCallback(
    async (atOpen: boolean) => {
      const load = ++songLoads.current;
      let folderError: string | null = null;
      const files = attempt(() => api.listStudioSongs());
      const [found, mine] = await Promise.all([
        atOpen
          ? files.catch((reason: unknown): StudioSongFile[] => {
              folderError = musicErrorText(reason);
              return [];
            })
          : files,
        attempt(() => api.listMySongs()).catch((): SongCard[] => []),
      ]);
      if (shown.current) dispatch({ type: "SONGS_LOADED", load, files: found, mine, folderError });
    },
    [api],
  );

  // Runs beside the actions; a player who may not review is refused, and the tab goes away.
  const loadReview = useCallback(() => {
    const load = ++reviewLoads.current;
    const show = (list: SongCard[] | null) => {
      if (shown.current) dispatch({ type: "REVIEW_LOADED", load, list });
    };
    attempt(() => api.listSongsForReview()).then(show, () => show(null));
  }, [api]);

  useEffect(() => {
    shown.current = true;
    // Whoever came here by keyboard or reader starts at the page's heading.
    heading.current?.focus();
    loadSongs(true).catch(() => undefined);
    loadReview();
    return () => {
      shown.current = false;
    };
  }, [loadSongs, loadReview]);

  // The form opens with its first field focused, which also brings it into view.
  useEffect(() => {
    if (publishing !== null) publishTitle.current?.focus();
  }, [publishing]);

  // Once the form has closed and nothing runs, the focus goes back where the form was opened
  // (the heading when that row is gone), unless the player has already moved it elsewhere.
  useEffect(() => {
    const opener = publishOpener.current;
    if (publishing !== null || busy || opener === null) return;
    publishOpener.current = null;
    const focused = document.activeElement;
    if (focused !== null && focused !== document.body) return;
    if (opener.isConnected) opener.focus();
    else heading.current?.focus();
  }, [publishing, busy]);

  // While the tab is shown: at once, then every 10 s, never two requests at a time.
  useEffect(() => {
    if (tab !== "playing") return undefined;
    let live = true;
    let inFlight = false;
    const poll = () => {
      if (inFlight) return;
      inFlight = true;
      attempt(() => api.getNowPlaying()).then(
        (song) => {
          inFlight = false;
          if (live) dispatch({ type: "NOW_PLAYING", song: song ?? null });
        },
        () => {
          inFlight = false;
        },
      );
    };
    poll();
    const timer = setInterval(poll, NOW_PLAYING_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [api, tab]);

  /** One action: busy, both boxes cleared, the call, then its text and what it reloads. */
  function runAction<T>(
    call: () => Promise<T>,
    success: (result: T) => string,
    then?: (result: T) => Promise<void> | void,
  ) {
    if (pending.current > 0) return;
    begin("ACTION_STARTED");
    void (async () => {
      try {
        const result = await attempt(call);
        if (!shown.current) return;
        dispatch({ type: "SUCCEEDED", text: success(result) });
        await then?.(result);
      } catch (reason) {
        if (shown.current) dispatch({ type: "FAILED", text: musicErrorText(reason) });
      } finally {
        finish();
      }
    })();
  }

  const reloadSongs = () => loadSongs(false);
  const openInStudio = (songId: string, sha256: string) =>
    runAction(() => api.openSongInStudio(songId, sha256), openInStudioSuccessText, reloadSongs);
  const requestDisc = (card: SongCard) =>
    runAction(() => api.requestSongDisc(card.id, 1), () => DISC_SUCCESS);
  const withdraw = (card: SongCard) =>
    runAction(() => api.withdrawSong(card.id), () => WITHDRAW_SUCCESS, reloadSongs);
  const moderate = (card: SongCard, approve: boolean) =>
    runAction(
      () => api.moderateSong(card.id, approve),
      () => moderateSuccessText(card.title, approve),
      loadReview,
    );

  const search = (text: string) => {
    searched.current = true;
    begin("SEARCH_STARTED");
    attempt(() => api.listMusicLibrary(text.trim()))
      .then(
        (cards) => {
          if (shown.current) dispatch({ type: "LIBRARY_LOADED", cards });
        },
        (reason: unknown) => {
          if (shown.current) dispatch({ type: "SEARCH_FAILED", text: musicErrorText(reason) });
        },
      )
      .finally(finish);
  };

  const selectTab = (next: MusicTab) => {
    dispatch({ type: "TAB_SELECTED", tab: next });
    // The first look at the library is a search for everything, whatever else is in flight.
    if (next === "library" && !searched.current) search("");
    if (next === "review") loadReview();
  };

  const openPublish = (file: StudioSongFile, opener: HTMLElement) => {
    if (pending.current > 0) return;
    publishOpener.current = opener;
    dispatch({ type: "PUBLISH_OPENED", file });
  };

  const submitPublish = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const file = publishing;
    if (file === null || title.trim() === "") return;
    runAction(
      () => api.publishSong(file.fileName, title, description),
      publishSuccessText,
      async () => {
        dispatch({ type: "PUBLISH_CLOSED" });
        await loadSongs(false);
      },
    );
  };

  const submitSearch = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (pending.current > 0) return;
    search(searchText);
  };

  return {
    state,
    busy,
    tabs: musicTabs(review),
    heading,
    publishTitle,
    editTitle: (value) => dispatch({ type: "TITLE_EDITED", value }),
    editDescription: (value) => dispatch({ type: "DESCRIPTION_EDITED", value }),
    editSearch: (value) => dispatch({ type: "SEARCH_EDITED", value }),
    selectTab,
    openPublish,
    closePublish: () => dispatch({ type: "PUBLISH_CLOSED" }),
    submitPublish,
    submitSearch,
    openInStudio,
    requestDisc,
    withdraw,
    moderate,
  };
}
