import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";

import type { NativeApi } from "../bridge/nativeApi";
import {
  cutToCodePoints,
  DESCRIPTION_LIMIT,
  DISC_SUCCESS,
  librarySongDetails,
  limitedFieldValue,
  localSongDetails,
  matchLocalSong,
  moderateSuccessText,
  musicErrorText,
  openInStudioSuccessText,
  publishSuccessText,
  reviewSongDetails,
  SEARCH_LIMIT,
  TITLE_LIMIT,
  WITHDRAW_SUCCESS,
} from "../core/music";
import type { NowPlayingSong, SongCard, StudioSongFile } from "../core/records";
import { DiscIcon, NoteIcon, RefreshIcon, SearchIcon, UploadIcon } from "./icons";
import { BackButton, MessageBoxes } from "./PageParts";

export type MusicTab = "mine" | "library" | "playing" | "review";

export const NOW_PLAYING_POLL_MS = 10_000;

// A bridge that throws instead of rejecting fails the same way as one that rejects.
function attempt<T>(call: () => Promise<T>): Promise<T> {
  return new Promise<T>((resolve) => resolve(call()));
}

// A file without a title of its own is shown by its name.
const fileLabel = (file: StudioSongFile) => file.title || file.fileName;

function SongRow({ title, details, children }: { title: string; details: string; children: ReactNode }) {
  return (
    <div className="music-row">
      <div className="music-row-main">
        <strong title={title}>{title}</strong>
        <span>{details}</span>
      </div>
      <div>{children}</div>
    </div>
  );
}

const Empty = ({ children }: { children: string }) => <p className="music-empty">{children}</p>;

/** Which of several overlapping loads may still show its answer: only one newer than the last shown. */
interface LoadOrder {
  started: number;
  shown: number;
}

export function MusicView({ api, onBack }: { api: NativeApi; onBack: () => void }) {
  const [tab, setTab] = useState<MusicTab>("mine");
  const [studioFiles, setStudioFiles] = useState<StudioSongFile[] | null>(null);
  const [mySongs, setMySongs] = useState<SongCard[]>([]);
  const [library, setLibrary] = useState<SongCard[] | null>(null);
  const [nowPlaying, setNowPlaying] = useState<NowPlayingSong | null>(null);
  const [review, setReview] = useState<SongCard[] | null>(null);
  const [searchText, setSearchText] = useState("");
  const [publishing, setPublishing] = useState<StudioSongFile | null>(null);
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [busy, setBusy] = useState(false);
  const [errorText, setErrorText] = useState("");
  const [successText, setSuccessText] = useState("");

  const heading = useRef<HTMLHeadingElement>(null);
  const publishTitle = useRef<HTMLInputElement>(null);
  // The row's button that opened the publish form: it gets the focus back when the form closes.
  const publishOpener = useRef<HTMLElement | null>(null);
  // Answers that arrive after the page was left change nothing.
  const shown = useRef(true);
  // Calls in flight under busy; a ref, so a second press in the same task is refused too.
  const pending = useRef(0);
  const searched = useRef(false);
  const songLoads = useRef<LoadOrder>({ started: 0, shown: 0 });
  const reviewLoads = useRef<LoadOrder>({ started: 0, shown: 0 });

  const begin = () => {
    pending.current += 1;
    setBusy(true);
  };
  const finish = () => {
    pending.current -= 1;
    if (pending.current === 0 && shown.current) setBusy(false);
  };

  /**
   * The local files and the player's cards, shown together. At page open a folder that cannot be
   * read is an empty list with its message; after an action the failure is that action's.
   */
  const loadSongs = useCallback(
    async (atOpen: boolean) => {
      const order = songLoads.current;
      const load = ++order.started;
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
      if (!shown.current || load < order.shown) return;
      order.shown = load;
      if (folderError !== null) setErrorText(folderError);
      setStudioFiles(found);
      setMySongs(mine);
    },
    [api],
  );

  // Runs beside the actions; a player who may not review is refused, and the tab goes away.
  const loadReview = useCallback(() => {
    const order = reviewLoads.current;
    const load = ++order.started;
    const show = (list: SongCard[] | null) => {
      if (!shown.current || load < order.shown) return;
      order.shown = load;
      setReview(list);
      if (list === null) setTab((current) => (current === "review" ? "mine" : current));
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
          if (live) setNowPlaying(song ?? null);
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
  function runAction<T>(call: () => Promise<T>, success: (result: T) => string, then?: (result: T) => Promise<void> | void) {
    if (pending.current > 0) return;
    begin();
    setErrorText("");
    setSuccessText("");
    void (async () => {
      try {
        const result = await attempt(call);
        if (!shown.current) return;
        setSuccessText(success(result));
        await then?.(result);
      } catch (reason) {
        if (shown.current) setErrorText(musicErrorText(reason));
      } finally {
        finish();
      }
    })();
  }

  const reloadSongs = () => loadSongs(false);
  const openInStudio = (songId: string, sha256: string) =>
    runAction(() => api.openSongInStudio(songId, sha256), openInStudioSuccessText, reloadSongs);
  const requestDisc = (card: SongCard) => runAction(() => api.requestSongDisc(card.id, 1), () => DISC_SUCCESS);
  const withdraw = (card: SongCard) => runAction(() => api.withdrawSong(card.id), () => WITHDRAW_SUCCESS, reloadSongs);
  const moderate = (card: SongCard, approve: boolean) =>
    runAction(() => api.moderateSong(card.id, approve), () => moderateSuccessText(card.title, approve), loadReview);

  const search = (text: string) => {
    searched.current = true;
    begin();
    setErrorText("");
    attempt(() => api.listMusicLibrary(text.trim()))
      .then(
        (cards) => {
          if (shown.current) setLibrary(cards);
        },
        (reason: unknown) => {
          if (!shown.current) return;
          setErrorText(musicErrorText(reason));
          setLibrary([]);
        },
      )
      .finally(finish);
  };

  const selectTab = (next: MusicTab) => {
    setTab(next);
    // The first look at the library is a search for everything, whatever else is in flight.
    if (next === "library" && !searched.current) search("");
    if (next === "review") loadReview();
  };

  const openPublish = (file: StudioSongFile, opener: HTMLElement) => {
    if (pending.current > 0) return;
    publishOpener.current = opener;
    setPublishing(file);
    setTitle(cutToCodePoints(file.title, TITLE_LIMIT));
    setDescription("");
    setErrorText("");
    setSuccessText("");
  };

  const submitPublish = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const file = publishing;
    if (file === null || title.trim() === "") return;
    runAction(
      () => api.publishSong(file.fileName, title, description),
      publishSuccessText,
      async () => {
        setPublishing(null);
        await loadSongs(false);
      },
    );
  };

  const submitSearch = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (pending.current > 0) return;
    search(searchText);
  };

  const tabs: Array<{ id: MusicTab; label: string }> = [
    { id: "mine", label: "Мои песни" },
    { id: "library", label: "Библиотека сервера" },
    { id: "playing", label: "Сейчас играет" },
  ];
  if (review !== null) {
    tabs.push({ id: "review", label: review.length > 0 ? `Проверка (${review.length})` : "Проверка" });
  }

  let body: ReactNode;
  if (tab === "mine") {
    body = (
      <>
        <div className="music-list">
          {studioFiles === null ? (
            <Empty>Смотрим папку с песнями…</Empty>
          ) : studioFiles.length === 0 ? (
            <Empty>Пока пусто. Откройте «Студию музыки», напишите трек и сохраните его — он появится здесь.</Empty>
          ) : (
            studioFiles.map((file) => {
              const match = matchLocalSong(file, mySongs);
              const { published } = match;
              return (
                <SongRow key={file.fileName} title={fileLabel(file)} details={localSongDetails(file, match)}>
                  <button type="button" className="secondary-button" disabled={busy} onClick={(event) => openPublish(file, event.currentTarget)}>
                    <UploadIcon />
                    {published !== null || match.changedFrom !== null ? "Обновить" : "Опубликовать"}
                  </button>
                  {published !== null && (
                    <button type="button" className="secondary-button" disabled={busy} onClick={() => withdraw(published)}>
                      Снять
                    </button>
                  )}
                  {published?.state === "published" && (
                    <button type="button" className="primary-button" disabled={busy} onClick={() => requestDisc(published)}>
                      <DiscIcon />
                      Пластинка
                    </button>
                  )}
                </SongRow>
              );
            })
          )}
        </div>
        {publishing !== null && (
          <form className="music-publish" onSubmit={submitPublish}>
            <h2>Публикация «{fileLabel(publishing)}»</h2>
            <label>
              Название на пластинке
              <input
                ref={publishTitle}
                type="text"
                required
                value={title}
                onChange={(event) => setTitle(limitedFieldValue(title, event.target.value, TITLE_LIMIT))}
              />
            </label>
            <label>
              Описание (необязательно)
              <input
                type="text"
                value={description}
                onChange={(event) =>
                  setDescription(limitedFieldValue(description, event.target.value, DESCRIPTION_LIMIT))
                }
              />
            </label>
            <p className="music-note">
              Автором на пластинке будет ваш ник. Публикуйте только свою музыку — чужие треки снимут.
            </p>
            <div className="button-row">
              <button type="submit" className="primary-button" disabled={busy || title.trim() === ""}>
                {busy ? "Отправляем…" : "Опубликовать"}
              </button>
              <button type="button" className="secondary-button" disabled={busy} onClick={() => setPublishing(null)}>
                Отмена
              </button>
            </div>
          </form>
        )}
      </>
    );
  } else if (tab === "library") {
    body = (
      <>
        <form className="music-search" role="search" onSubmit={submitSearch}>
          <SearchIcon />
          <input
            type="text"
            aria-label="Название или автор"
            placeholder="Название или автор"
            value={searchText}
            onChange={(event) => setSearchText(limitedFieldValue(searchText, event.target.value, SEARCH_LIMIT))}
          />
          <button type="submit" className="secondary-button" disabled={busy}>
            <RefreshIcon />
            Искать
          </button>
        </form>
        <div className="music-list">
          {library === null ? (
            <Empty>Загружаем библиотеку…</Empty>
          ) : library.length === 0 ? (
            <Empty>Пока никто ничего не опубликовал. Будьте первым.</Empty>
          ) : (
            library.map((card) => (
              <SongRow key={card.id} title={card.title} details={librarySongDetails(card)}>
                <button type="button" className="primary-button" disabled={busy} onClick={() => requestDisc(card)}>
                  <DiscIcon />
                  Пластинка
                </button>
                <button
                  type="button"
                  className="secondary-button"
                  disabled={busy}
                  onClick={() => openInStudio(card.id, card.sha256)}
                >
                  <NoteIcon />В студию
                </button>
              </SongRow>
            ))
          )}
        </div>
      </>
    );
  } else if (tab === "playing") {
    body = (
      <div className="music-list">
        {nowPlaying === null ? (
          <Empty>
            Сейчас в игре ничего не играет. Вставьте пластинку в проигрыватель — трек появится здесь, и его можно
            будет открыть в студии.
          </Empty>
        ) : (
          <SongRow
            title={nowPlaying.title}
            details={nowPlaying.paused ? `${nowPlaying.author} · на паузе` : nowPlaying.author}
          >
            <button
              type="button"
              className="primary-button"
              disabled={busy}
              onClick={() => openInStudio(nowPlaying.songId, nowPlaying.sha256)}
            >
              <NoteIcon />
              Открыть в студии
            </button>
          </SongRow>
        )}
      </div>
    );
  } else {
    body = (
      <div className="music-list">
        {review === null || review.length === 0 ? (
          <Empty>Ничего не ждёт проверки.</Empty>
        ) : (
          review.map((card) => (
            <SongRow key={card.id} title={card.title} details={reviewSongDetails(card)}>
              <button
                type="button"
                className="secondary-button"
                disabled={busy}
                onClick={() => openInStudio(card.id, card.sha256)}
              >
                <NoteIcon />
                Послушать
              </button>
              <button type="button" className="primary-button" disabled={busy} onClick={() => moderate(card, true)}>
                Одобрить
              </button>
              <button type="button" className="secondary-button" disabled={busy} onClick={() => moderate(card, false)}>
                Отклонить
              </button>
            </SongRow>
          ))
        )}
      </div>
    );
  }

  return (
    <section className="music-view">
      <BackButton onBack={onBack} />
      <div className="music-heading">
        <span className="eyebrow">СТУДИЯ И СЕРВЕР</span>
        <h1 ref={heading} tabIndex={-1}>
          Музыка
        </h1>
        <p>
          Пишите треки в студии, публикуйте их на сервер и получайте пластинку в игру. Любую пластинку можно
          открыть обратно в студии.
        </p>
      </div>
      <div className="music-tabs" role="group" aria-label="Разделы музыки">
        {tabs.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            className={id === tab ? "music-tab active" : "music-tab"}
            aria-pressed={id === tab}
            onClick={() => selectTab(id)}
          >
            {label}
          </button>
        ))}
      </div>
      <MessageBoxes error={errorText} success={successText} />
      {body}
    </section>
  );
}
