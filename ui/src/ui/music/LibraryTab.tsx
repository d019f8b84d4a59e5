import type { FormEvent } from "react";

import type { SongCard } from "../../bridge/generated";
import { librarySongDetails } from "../../core/music";
import { texts } from "../../core/texts";
import { DiscIcon, RefreshIcon, SearchIcon } from "../icons";
import { Empty, SongRow, StudioOpenButton } from "./SongRow";

/**
 * The server's song library: a search field over the list of found songs, each with a disc to ask
 * for and a way into the studio. `library` is null until the first search has answered.
 */
export function LibraryTab({
  searchText,
  library,
  busy,
  onSearchChange,
  onSearch,
  onRequestDisc,
  onOpenInStudio,
}: {
  searchText: string;
  library: SongCard[] | null;
  busy: boolean;
  onSearchChange: (value: string) => void;
  onSearch: (event: FormEvent<HTMLFormElement>) => void;
  onRequestDisc: (card: SongCard) => void;
  onOpenInStudio: (songId: string, sha256: string) => void;
}) {
  return (
    <>
      <form className="music-search" role="search" onSubmit={onSearch}>
        <SearchIcon />
        <input
          type="text"
          aria-label={texts.music.library.search}
          placeholder={texts.music.library.search}
          value={searchText}
          onChange={(event) => onSearchChange(event.target.value)}
        />
        <button type="submit" className="secondary-button" disabled={busy}>
          <RefreshIcon />
          {texts.music.library.searchButton}
        </button>
      </form>
      <div className="music-list">
        {library === null ? (
          <Empty>{texts.music.library.loading}</Empty>
        ) : library.length === 0 ? (
          <Empty>{texts.music.library.empty}</Empty>
        ) : (
          library.map((card) => (
            <SongRow key={card.id} title={card.title} details={librarySongDetails(card)}>
              <button type="button" className="primary-button" disabled={busy} onClick={() => onRequestDisc(card)}>
                <DiscIcon />
                {texts.music.library.disc}
              </button>
              <StudioOpenButton
                label={texts.music.library.toStudio}
                busy={busy}
                onClick={() => onOpenInStudio(card.id, card.sha256)}
              />
            </SongRow>
          ))
        )}
      </div>
    </>
  );
}
