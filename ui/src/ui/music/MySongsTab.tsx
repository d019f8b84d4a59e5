import type { SongCard, StudioSongFile } from "../../bridge/generated";
import { localSongDetails, matchLocalSong } from "../../core/music";
import { texts } from "../../core/texts";
import { DiscIcon, UploadIcon } from "../icons";
import { Empty, fileLabel, SongRow } from "./SongRow";

/**
 * The player's local song files, each matched with its published card: publish or update it,
 * withdraw it, or ask for its disc once it is published. `files` is null while the folder loads.
 */
export function MySongsTab({
  files,
  mine,
  busy,
  onPublish,
  onWithdraw,
  onRequestDisc,
}: {
  files: StudioSongFile[] | null;
  mine: SongCard[];
  busy: boolean;
  /** Opens the publish form for a file; the button is where the focus returns when it closes. */
  onPublish: (file: StudioSongFile, opener: HTMLElement) => void;
  onWithdraw: (card: SongCard) => void;
  onRequestDisc: (card: SongCard) => void;
}) {
  return (
    <div className="music-list">
      {files === null ? (
        <Empty>{texts.music.mine.loading}</Empty>
      ) : files.length === 0 ? (
        <Empty>{texts.music.mine.empty}</Empty>
      ) : (
        files.map((file) => {
          const match = matchLocalSong(file, mine);
          const { published } = match;
          return (
            <SongRow key={file.fileName} title={fileLabel(file)} details={localSongDetails(file, match)}>
              <button
                type="button"
                className="secondary-button"
                disabled={busy}
                onClick={(event) => onPublish(file, event.currentTarget)}
              >
                <UploadIcon />
                {published !== null || match.changedFrom !== null ? texts.music.mine.update : texts.music.mine.publish}
              </button>
              {published !== null && (
                <button
                  type="button"
                  className="secondary-button"
                  disabled={busy}
                  onClick={() => onWithdraw(published)}
                >
                  {texts.music.mine.withdraw}
                </button>
              )}
              {published?.state === "published" && (
                <button
                  type="button"
                  className="primary-button"
                  disabled={busy}
                  onClick={() => onRequestDisc(published)}
                >
                  <DiscIcon />
                  {texts.music.mine.disc}
                </button>
              )}
            </SongRow>
          );
        })
      )}
    </div>
  );
}
