import { useEffect, useRef, useState } from "react";

import { attempt, type NativeApi } from "../bridge/nativeApi";
import { studioNoteText } from "../core/music";
import { texts } from "../core/texts";
import { NoteIcon } from "./icons";

/** The side bar's studio start, with a busy flag of its own; a failure's note stays until the next press. */
export function StudioButton({ api }: { api: NativeApi }) {
  const [opening, setOpening] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const shown = useRef(true);
  // Set from the press itself: a second press before the page has rendered starts nothing.
  const running = useRef(false);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const open = () => {
    if (running.current) return;
    running.current = true;
    setOpening(true);
    setNote(null);
    attempt(() => api.openNoteBlockStudio())
      .then(
        () => undefined,
        (reason: unknown) => {
          if (shown.current) setNote(studioNoteText(reason));
        },
      )
      .finally(() => {
        running.current = false;
        if (shown.current) setOpening(false);
      });
  };

  return (
    <>
      <button type="button" className="nav-item" disabled={opening} onClick={open}>
        <NoteIcon />
        {opening ? texts.sidebar.studioOpening : texts.sidebar.studio}
      </button>
      {note !== null && (
        <p className="sidebar-note" role="alert">
          {note}
        </p>
      )}
    </>
  );
}
