import { useId, useLayoutEffect, useRef } from "react";

import { INSTALLATION_ATTEMPT_LIMIT, InstallationStage, type InstallationProgress } from "../bridge/generated";
import { formatSize } from "../core/format";
import { texts } from "../core/texts";
import { CrossIcon, DownloadIcon } from "./icons";

/** The stages the launcher reports; its events carry the stage as plain text. */
type InstallStage = (typeof InstallationStage)[keyof typeof InstallationStage];

const HEADINGS: Readonly<Record<InstallStage, string>> = texts.install.headings;

export const CHECKING: InstallationProgress = {
  stage: InstallationStage.checking,
  progress: 0,
  receivedBytes: 0,
  totalBytes: 0,
  currentPath: null,
  attempt: null,
};

function stageLine(progress: InstallationProgress, measured: boolean): string {
  if (measured) return texts.install.received(formatSize(progress.receivedBytes), formatSize(progress.totalBytes));
  if (progress.stage === InstallationStage.checking) return texts.install.checkingLine;
  if (progress.stage === InstallationStage.installing) return texts.install.installingLine;
  return texts.install.verifyingLine;
}

export function InstallProgressView({
  progress,
  onCancel,
}: {
  progress: InstallationProgress;
  onCancel: () => void;
}) {
  const measured = progress.stage === InstallationStage.downloading && progress.totalBytes > 0;
  const strip = useRef<HTMLDivElement>(null);
  // The one style the page sets itself, as a property: the policy admits no style markup.
  useLayoutEffect(() => {
    if (strip.current) strip.current.style.width = `${progress.progress}%`;
  }, [progress.progress, measured]);

  const retry = typeof progress.attempt === "number" && progress.attempt > 1;
  // The bar is named by the stage's heading, so a screen reader says what is progressing.
  const heading = useId();
  return (
    <section className="progress-view">
      <div className="status-icon">
        <DownloadIcon size={28} />
      </div>
      <span className="eyebrow">{texts.install.eyebrow}</span>
      <h1 id={heading} tabIndex={-1} data-focus-target>{HEADINGS[progress.stage as InstallStage] ?? HEADINGS.verifying}</h1>
      <p>{stageLine(progress, measured)}</p>
      {measured ? (
        <div
          className="progress-track"
          role="progressbar"
          aria-labelledby={heading}
          aria-valuenow={progress.progress}
          aria-valuemin={0}
          aria-valuemax={100}
        >
          <div className="progress-fill" ref={strip} />
        </div>
      ) : (
        <div className="progress-track indeterminate-progress" role="progressbar" aria-labelledby={heading}>
          <div className="progress-fill" />
        </div>
      )}
      <div className="progress-meta">
        <span>{measured ? texts.install.progress(progress.progress) : texts.install.working}</span>
        <span>
          {retry ? texts.install.retry(progress.attempt, INSTALLATION_ATTEMPT_LIMIT) : texts.install.secure}
        </span>
      </div>
      {progress.currentPath !== null && (
        <div className="progress-file" title={progress.currentPath}>
          {progress.currentPath}
        </div>
      )}
      <button type="button" className="secondary-button cancel-progress" onClick={onCancel}>
        <CrossIcon />
        {texts.install.cancel}
      </button>
    </section>
  );
}
