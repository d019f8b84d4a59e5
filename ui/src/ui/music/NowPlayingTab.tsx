import type { NowPlayingSong } from "../../bridge/generated";
import { texts } from "../../core/texts";
import { Empty, SongRow, StudioOpenButton } from "./SongRow";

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
          <StudioOpenButton
            label={texts.music.playing.openInStudio}
            busy={busy}
            onClick={() => onOpenInStudio(song.songId, song.sha256)}
            primary
          />
        </SongRow>
      )}
    </div>
  );
}
