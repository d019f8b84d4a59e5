import { useContext, useEffect, useId, useRef, useState, type ChangeEvent } from "react";

import type { NativeApi } from "../bridge/nativeApi";
import { failureText } from "../core/errorText";
import type { Skin, SkinModel } from "../core/records";
import {
  PNG_DATA_PREFIX,
  prepareFailureMessage,
  PREVIEW_HEIGHT,
  PREVIEW_WIDTH,
  saveFailureMessage,
  skinParts,
} from "../core/skin";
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

type Busy = "save" | "remove" | null;

export function SkinView({ api, onBack }: { api: NativeApi; onBack: () => void }) {
  const imaging = useContext(SkinImagingContext);
  const heading = useRef<HTMLHeadingElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const fileId = useId();
  const fileLabelId = useId();

  /** undefined until the launcher has said. */
  const [current, setCurrent] = useState<Skin | null | undefined>(undefined);
  const [model, setModel] = useState<SkinModel>("classic");
  const [pending, setPending] = useState<string | null>(null);
  const [source, setSource] = useState<string | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const [success, setSuccess] = useState("");
  const [error, setError] = useState("");

  const shown = useRef(true);
  // Set from a click until its command answers: a second click in the same task sends nothing.
  const running = useRef(false);
  // Only the latest chosen file's preparation may land.
  const preparation = useRef(0);
  // What the player has chosen before the opening answer: a chosen file keeps the answer's
  // image out of the preview, a chosen model keeps only the model.
  const fileChosen = useRef(false);
  const modelChosen = useRef(false);
  // A save or removal has answered: the opening answer is older news.
  const replaced = useRef(false);

  useEffect(() => {
    shown.current = true;
    // Whoever came here by keyboard or reader starts at the page's heading.
    heading.current?.focus();
    let live = true;
    new Promise<Skin | null>((resolve) => resolve(api.getSkin())).then(
      (skin) => {
        if (!live || replaced.current) return;
        setCurrent(skin);
        if (!modelChosen.current) setModel(skin ? skin.model : "classic");
        if (!fileChosen.current) setSource(skin ? skin.url : null);
      },
      () => {
        if (!live || replaced.current) return;
        setError(texts.skin.loadFailed);
      },
    );
    return () => {
      live = false;
      shown.current = false;
    };
  }, [api]);

  const clearMessages = () => {
    setError("");
    setSuccess("");
  };

  const chooseFile = (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    // Emptied, so that choosing the same file again is reported again.
    input.value = "";
    if (!file) return;
    const run = ++preparation.current;
    fileChosen.current = true;
    clearMessages();
    // Nothing can be saved until this file is settled, so a quick click never sends the previous one.
    setPending(null);
    prepareSkinFile(file, imaging).then(
      (base64) => {
        if (!shown.current || run !== preparation.current) return;
        setPending(base64);
        setSource(PNG_DATA_PREFIX + base64);
      },
      (reason: unknown) => {
        if (!shown.current || run !== preparation.current) return;
        setPending(null);
        setError(prepareFailureMessage(reason));
      },
    );
  };

  const chooseModel = (next: SkinModel) => {
    modelChosen.current = true;
    setModel(next);
  };

  /** Runs one command with the page busy; `done` and `failed` apply only while the page is shown. */
  const runBusy = <T,>(
    kind: Exclude<Busy, null>,
    command: () => Promise<T>,
    done: (value: T) => void,
    failed: (text: string) => void,
  ) => {
    if (running.current) return;
    running.current = true;
    setBusy(kind);
    clearMessages();
    // A bridge that throws instead of rejecting must not leave the page busy.
    new Promise<T>((resolve) => resolve(command()))
      .then(
        (value) => {
          if (!shown.current) return;
          replaced.current = true;
          done(value);
        },
        (reason: unknown) => {
          if (shown.current) failed(failureText(reason));
        },
      )
      .finally(() => {
        running.current = false;
        if (shown.current) setBusy(null);
      });
  };

  const save = () => {
    if (pending === null) return;
    runBusy(
      "save",
      () => api.setSkin(pending, model),
      (skin) => {
        setCurrent(skin);
        setPending(null);
        setSource(skin.url);
        setSuccess(texts.skin.saved);
      },
      // What was pending stays, so the save can be tried again.
      (text) => setError(saveFailureMessage(text)),
    );
  };

  const remove = () => {
    runBusy(
      "remove",
      () => api.deleteSkin(),
      () => {
        // A file still being prepared was chosen before the removal; it goes with the rest.
        preparation.current += 1;
        setCurrent(null);
        setPending(null);
        setSource(null);
        setModel("classic");
        setSuccess(texts.skin.deleted);
      },
      () => setError(texts.skin.deleteFailed),
    );
  };

  const caption =
    current === undefined ? texts.skin.loading : source === null ? texts.skin.defaultSkin : texts.skin.models[model];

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
          <p>{caption}</p>
        </div>
        <div className="skin-controls">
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
              disabled={busy !== null}
              onChange={chooseFile}
            />
            <button
              type="button"
              disabled={busy !== null}
              aria-describedby={fileLabelId}
              onClick={() => fileInput.current?.click()}
            >
              <UploadIcon size={18} />
              {texts.skin.choose}
            </button>
          </div>
          <fieldset>
            <legend className="eyebrow">{texts.skin.model}</legend>
            {MODELS.map((value) => (
              <label key={value}>
                <input
                  type="radio"
                  name="skin-model"
                  value={value}
                  checked={model === value}
                  onChange={() => chooseModel(value)}
                />
                {texts.skin.models[value]}
              </label>
            ))}
          </fieldset>
          <MessageBoxes error={error} success={success} />
          <div className="button-row skin-actions">
            <button type="button" className="primary-button" disabled={busy !== null || pending === null} onClick={save}>
              {busy === "save" ? texts.skin.saving : texts.skin.save}
            </button>
            <button
              type="button"
              className="secondary-button"
              disabled={busy !== null || (current === null && pending === null)}
              onClick={remove}
            >
              {texts.skin.remove}
            </button>
          </div>
        </div>
      </div>
    </section>
  );
}
