import type { FormEvent, Ref } from "react";

import type { StudioSongFile } from "../../bridge/generated";
import { texts } from "../../core/texts";
import { fileLabel } from "./SongRow";

/** The form that publishes one local file (or updates its published song) under a title. */
export function PublishForm({
  file,
  title,
  description,
  busy,
  titleInput,
  onTitleChange,
  onDescriptionChange,
  onSubmit,
  onCancel,
}: {
  file: StudioSongFile;
  title: string;
  description: string;
  busy: boolean;
  /** The title field, which the page focuses when the form opens. */
  titleInput: Ref<HTMLInputElement>;
  onTitleChange: (value: string) => void;
  onDescriptionChange: (value: string) => void;
  onSubmit: (event: FormEvent<HTMLFormElement>) => void;
  onCancel: () => void;
}) {
  return (
    <form className="music-publish" onSubmit={onSubmit}>
      <h2>
        {texts.music.publish.headingBefore}
        {fileLabel(file)}
        {texts.music.publish.headingAfter}
      </h2>
      <label>
        {texts.music.publish.title}
        <input
          ref={titleInput}
          type="text"
          required
          value={title}
          onChange={(event) => onTitleChange(event.target.value)}
        />
      </label>
      <label>
        {texts.music.publish.description}
        <input type="text" value={description} onChange={(event) => onDescriptionChange(event.target.value)} />
      </label>
      <p className="music-note">{texts.music.publish.note}</p>
      <div className="button-row">
        <button type="submit" className="primary-button" disabled={busy || title.trim() === ""}>
          {busy ? texts.music.publish.sending : texts.music.publish.submit}
        </button>
        <button type="button" className="secondary-button" disabled={busy} onClick={onCancel}>
          {texts.music.publish.cancel}
        </button>
      </div>
    </form>
  );
}
