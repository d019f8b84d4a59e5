// The cards of the solo area outside sign-in: waking, offline and error.
import type { LauncherState } from "../core/launcherMachine";
import { texts } from "../core/texts";
import { CopyIcon, EmblemIcon, OfflineIcon, RetryIcon, WarningIcon } from "./icons";
import { LoadingBar, StatusCard } from "./StatusCard";

const WAKING_TEXT: Readonly<Partial<Record<LauncherState["kind"], string>>> = texts.waking.byState;

export function WakingCard({ kind }: { kind: LauncherState["kind"] }) {
  return (
    <StatusCard
      icon={<EmblemIcon size={28} />}
      title={texts.waking.title}
      text={WAKING_TEXT[kind] ?? texts.waking.other}
    >
      <LoadingBar />
    </StatusCard>
  );
}

export function OfflineCard({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <StatusCard icon={<OfflineIcon size={28} />} title={texts.offline.title} text={message}>
      <div className="button-row">
        <button type="button" className="primary-button" onClick={onRetry}>
          <RetryIcon />
          {texts.offline.retry}
        </button>
      </div>
    </StatusCard>
  );
}

export function ErrorCard({
  state,
  onRestart,
  writeClipboard,
}: {
  state: Extract<LauncherState, { kind: "error" }>;
  onRestart: () => void;
  writeClipboard: (text: string) => Promise<void>;
}) {
  const copy = () => {
    // A clipboard the web view refuses changes nothing on screen.
    writeClipboard(`${state.code}\n${state.detail}`).catch(() => undefined);
  };
  return (
    <StatusCard icon={<WarningIcon size={28} />} title={state.message} text={texts.errorCard.code(state.code)} danger>
      <details>
        <summary>{texts.errorCard.details}</summary>
        <pre>{state.detail}</pre>
      </details>
      <div className="button-row">
        <button type="button" className="secondary-button" onClick={copy}>
          <CopyIcon />
          {texts.errorCard.copy}
        </button>
        {state.recoverable && (
          <button type="button" className="primary-button" onClick={onRestart}>
            <RetryIcon />
            {texts.errorCard.restart}
          </button>
        )}
      </div>
    </StatusCard>
  );
}
