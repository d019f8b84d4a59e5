import type { NowPlayingSong } from "../../bridge/generated";
import { texts } from "../../core/texts";
import { NoteIcon } from "../icons";
import { Empty, SongRow } from "./SongRow";

/** The song the game plays now, if any, with a way into the studio. */
export function NowPlayingTab({
  song,
  busy,
  onOpenInStudio,
}: {
  song: NowPlayingSong | null;
  busy: boolean;
  onOpenInStudio: (songId: string, sha256: string) => void;
}) {
  return (
    <div className="music-list">
      {song === null ? (
        <Empty>{texts.music.playing.empty}</Empty>
      ) : (
        <SongRow title={song.title} details={song.paused ? texts.music.playing.paused(song.author) : song.author}>
          <button
            type="button"
            className="primary-button"
            disabled={busy}
            onClick={() => onOpenInStudio(song.songId, song.sha256)}
          >
            <NoteIcon />
            {texts.music.playing.openInStudio}
          </button>
        </SongRow>
      )}
    </div>
  );
}
