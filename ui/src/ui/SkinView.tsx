import { useContext, useEffect, useReducer, useRef, type ChangeEvent } from "react";

import { attempt, type NativeApi } from "../bridge/nativeApi";
import { failureText } from "../core/errorText";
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
import { BackButton } from "./PageParts";
import { SkinActions } from "./skin/SkinActions";
import { SkinFileRow } from "./skin/SkinFileRow";
import { SkinModelChoice } from "./skin/SkinModelChoice";
import { SkinPreviewPanel } from "./skin/SkinPreview";
import { prepareSkinFile, SkinImagingContext } from "./skinImaging";

export { SkinPreview } from "./skin/SkinPreview";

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
    attempt(() => api.getSkin()).then(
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
    attempt(call)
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
        <SkinPreviewPanel source={source} model={model} caption={skinCaption(state)} />
        <div className="skin-controls">
          <SkinFileRow disabled={busy !== null} onChange={chooseFile} />
          <SkinModelChoice model={model} onChoose={(next) => dispatch({ type: "MODEL_CHOSEN", model: next })} />
          <SkinActions
            errorText={errorText}
            successText={successText}
            canSave={canSave(state)}
            canRemove={canRemove(state)}
            saving={busy === "save"}
            onSave={save}
            onRemove={remove}
          />
        </div>
      </div>
    </section>
  );
}
