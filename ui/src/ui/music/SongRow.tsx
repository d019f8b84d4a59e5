// The rows and empty-list lines every music tab shows the same way.
import type { ReactNode } from "react";

import type { StudioSongFile } from "../../bridge/generated";
import { NoteIcon } from "../icons";

// A file without a title of its own is shown by its name.
export const fileLabel = (file: StudioSongFile) => file.title || file.fileName;

/** One song: its title and details on the left, its buttons on the right. */
export function SongRow({ title, details, children }: { title: string; details: string; children: ReactNode }) {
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

/** The line a list shows instead of rows while it loads or when it has none. */
export const Empty = ({ children }: { children: string }) => <p className="music-empty">{children}</p>;

/** A row's way into the studio: the song opened there, under the tab's own label. */
export function StudioOpenButton({
  label,
  busy,
  onClick,
  primary = false,
}: {
  label: string;
  busy: boolean;
  onClick: () => void;
  /** The row's main action (the now-playing song has no other). */
  primary?: boolean;
}) {
  return (
    <button type="button" className={primary ? "primary-button" : "secondary-button"} disabled={busy} onClick={onClick}>
      <NoteIcon />
      {label}
    </button>
  );
}
