import type { SongCard } from "../../bridge/generated";
import { reviewSongDetails } from "../../core/music";
import { texts } from "../../core/texts";
import { Empty, SongRow, StudioOpenButton } from "./SongRow";

/** The songs waiting for a moderator: listen in the studio, then approve or reject each. */
export function ReviewTab({
  review,
  busy,
  onOpenInStudio,
  onModerate,
}: {
  /** Null when the list could not be read. */
  review: SongCard[] | null;
  busy: boolean;
  onOpenInStudio: (songId: string, sha256: string) => void;
  onModerate: (card: SongCard, approve: boolean) => void;
}) {
  return (
    <div className="music-list">
      {review === null || review.length === 0 ? (
        <Empty>{texts.music.review.empty}</Empty>
      ) : (
        review.map((card) => (
          <SongRow key={card.id} title={card.title} details={reviewSongDetails(card)}>
            <StudioOpenButton
              label={texts.music.review.listen}
              busy={busy}
              onClick={() => onOpenInStudio(card.id, card.sha256)}
            />
            <button type="button" className="primary-button" disabled={busy} onClick={() => onModerate(card, true)}>
              {texts.music.review.approve}
            </button>
            <button type="button" className="secondary-button" disabled={busy} onClick={() => onModerate(card, false)}>
              {texts.music.review.reject}
            </button>
          </SongRow>
        ))
      )}
    </div>
  );
}
