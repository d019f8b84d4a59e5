import { useContext, useEffect, useId, useReducer, useRef, type ChangeEvent } from "react";

import type { NativeApi } from "../bridge/nativeApi";
import { failureText } from "../core/errorText";
import type { Skin, SkinModel } from "../bridge/generated";
import { PREVIEW_HEIGHT, PREVIEW_WIDTH, skinParts } from "../core/skin";
import {
  canRemove,
  canSave,
  INITIAL_SKIN_PAGE,
  skinCaption,
  skinPageReducer,
  type SkinCommand,
  type SkinPageAction,
} from "../core/skinPage";
import { texts } from "../core/texts";
import { UploadIcon } from "./icons";
import { BackButton, MessageBoxes } from "./PageParts";
import { prepareSkinFile, SkinImagingContext } from "./skinImaging";

const MODELS: readonly SkinModel[] = ["classic", "slim"];

/** The skin's flat front view, redrawn whenever the image or the arm model changes. */
export function SkinPreview({ source, model }: { source: string | null; model: SkinModel }) {
  const imaging = useContext(SkinImagingContext);
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const element = canvas.current;
    const drawing = element ? imaging.preview(element) : null;
    if (!drawing) return;
    drawing.clearRect(0, 0, PREVIEW_WIDTH, PREVIEW_HEIGHT);
    if (source === null) return;
    // An image that arrives after the source or model changed again belongs to an older view.
    let wanted = true;
    imaging
      .load(source)
      .then((image) => {
        if (!wanted) return;
        drawing.imageSmoothingEnabled = false;
        drawing.clearRect(0, 0, PREVIEW_WIDTH, PREVIEW_HEIGHT);
        for (const { source: from, target: to } of skinParts(model)) drawing.drawImage(image, ...from, ...to);
      })
      // An image that does not load leaves the canvas empty; the page has nothing better to show.
      .catch(() => undefined);
    return () => {
      wanted = false;
    };
  }, [imaging, source, model]);

  return (
    <canvas
      ref={canvas}
      width={PREVIEW_WIDTH}
      height={PREVIEW_HEIGHT}
      role="img"
      aria-label={texts.skin.preview}
    />
  );
}

/** The file row: a hidden file input behind a button that opens it. */
function SkinFileRow({
  disabled,
  onChange,
}: {
  disabled: boolean;
  onChange: (event: ChangeEvent<HTMLInputElement>) => void;
}) {
  const fileInput = useRef<HTMLInputElement>(null);
  const fileId = useId();
  const fileLabelId = useId();
  return (
    <div className="skin-file">
      <label className="eyebrow" htmlFor={fileId} id={fileLabelId}>
        {texts.skin.file}
      </label>
      <input
        ref={fileInput}
        id={fileId}
        type="file"
        accept="image/png,.png"
        hidden
        disabled={disabled}
        onChange={onChange}
      />
      <button
        type="button"
        disabled={disabled}
        aria-describedby={fileLabelId}
        onClick={() => fileInput.current?.click()}
      >
        <UploadIcon size={18} />
        {texts.skin.choose}
      </button>
    </div>
  );
}

/** The arm model's radio buttons. */
function SkinModelChoice({ model, onChoose }: { model: SkinModel; onChoose: (model: SkinModel) => void }) {
  return (
    <fieldset>
      <legend className="eyebrow">{texts.skin.model}</legend>
      {MODELS.map((value) => (
        <label key={value}>
          <input
            type="radio"
            name="skin-model"
            value={value}
            checked={model === value}
            onChange={() => onChoose(value)}
          />
          {texts.skin.models[value]}
        </label>
      ))}
    </fieldset>
  );
}

export function SkinView({ api, onBack }: { api: NativeApi; onBack: () => void }) {
  const imaging = useContext(SkinImagingContext);
  const heading = useRef<HTMLHeadingElement>(null);
  const [state, dispatch] = useReducer(skinPageReducer, INITIAL_SKIN_PAGE);
  const { model, pending, source, busy, errorText, successText } = state;

  const shown = useRef(true);
  // Set from a click until its command answers: a second click in the same task sends nothing.
  const running = useRef(false);
  // The files chosen so far, which numbers each file's preparation for the reducer's check.
  const preparations = useRef(0);

  useEffect(() => {
    shown.current = true;
    // Whoever came here by keyboard or reader starts at the page's heading.
    heading.current?.focus();
    let live = true;
    new Promise<Skin | null>((resolve) => resolve(api.getSkin())).then(
      (skin) => {
        if (live) dispatch({ type: "SKIN_LOADED", skin });
      },
      () => {
        if (live) dispatch({ type: "SKIN_LOAD_FAILED" });
      },
    );
    return () => {
      live = false;
      shown.current = false;
    };
  }, [api]);

  const chooseFile = (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    // Emptied, so that choosing the same file again is reported again.
    input.value = "";
    if (!file) return;
    const run = ++preparations.current;
    dispatch({ type: "FILE_CHOSEN", file: run });
    prepareSkinFile(file, imaging).then(
      (base64) => {
        if (shown.current) dispatch({ type: "FILE_PREPARED", file: run, base64 });
      },
      (reason: unknown) => {
        if (shown.current) dispatch({ type: "FILE_FAILED", file: run, reason });
      },
    );
  };

  /** Runs one command with the page busy; its answer is reported only while the page is shown. */
  const runBusy = <T,>(
    command: SkinCommand,
    call: () => Promise<T>,
    done: (value: T) => SkinPageAction,
    failed: (text: string) => SkinPageAction,
  ) => {
    if (running.current) return;
    running.current = true;
    dispatch({ type: "COMMAND_STARTED", command });
    // A bridge that throws instead of rejecting must not leave the page busy.
    new Promise<T>((resolve) => resolve(call()))
      .then(
        (value) => {
          if (shown.current) dispatch(done(value));
        },
        (reason: unknown) => {
          if (shown.current) dispatch(failed(failureText(reason)));
        },
      )
      .finally(() => {
        running.current = false;
        if (shown.current) dispatch({ type: "COMMAND_SETTLED" });
      });
  };

  const save = () => {
    if (pending === null) return;
    runBusy(
      "save",
      () => api.setSkin(pending, model),
      (skin) => ({ type: "SAVED", skin }),
      (failure) => ({ type: "SAVE_FAILED", failure }),
    );
  };

  const remove = () => {
    runBusy(
      "remove",
      () => api.deleteSkin(),
      () => ({ type: "REMOVED" }),
      () => ({ type: "REMOVE_FAILED" }),
    );
  };

  return (
    <section className="skin-view">
      <BackButton onBack={onBack} />
      <div className="skin-heading">
        <span className="eyebrow">{texts.skin.eyebrow}</span>
        <h1 ref={heading} tabIndex={-1}>
          {texts.skin.title}
        </h1>
        <p>{texts.skin.lead}</p>
      </div>
      <div className="skin-layout">
        <div className="skin-preview">
          <SkinPreview source={source} model={model} />
          <p>{skinCaption(state)}</p>
        </div>
        <div className="skin-controls">
          <SkinFileRow disabled={busy !== null} onChange={chooseFile} />
          <SkinModelChoice model={model} onChoose={(next) => dispatch({ type: "MODEL_CHOSEN", model: next })} />
          <MessageBoxes error={errorText} success={successText} />
          <div className="button-row skin-actions">
            <button type="button" className="primary-button" disabled={!canSave(state)} onClick={save}>
              {busy === "save" ? texts.skin.saving : texts.skin.save}
            </button>
            <button type="button" className="secondary-button" disabled={!canRemove(state)} onClick={remove}>
              {texts.skin.remove}
            </button>
          </div>
        </div>
      </div>
    </section>
  );
}
