// The cards of the solo area outside sign-in: waking, offline and error.
import type { LauncherState } from "../core/launcherMachine";
import { CopyIcon, EmblemIcon, OfflineIcon, RetryIcon, WarningIcon } from "./icons";
import { LoadingBar, StatusCard } from "./StatusCard";

const WAKING_TEXT: Partial<Record<LauncherState["kind"], string>> = {
  booting: "Проверяем среду запуска",
  checkingLauncherUpdate: "Проверяем обновления лаунчера",
  restoringSession: "Восстанавливаем безопасный сеанс",
};

export function WakingCard({ kind }: { kind: LauncherState["kind"] }) {
  return (
    <StatusCard
      icon={<EmblemIcon size={28} />}
      title="Тамсел просыпается"
      text={WAKING_TEXT[kind] ?? "Подготавливаем лаунчер"}
    >
      <LoadingBar />
    </StatusCard>
  );
}

export function OfflineCard({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <StatusCard icon={<OfflineIcon size={28} />} title="Сервис временно недоступен" text={message}>
      <div className="button-row">
        <button type="button" className="primary-button" onClick={onRetry}>
          <RetryIcon />
          Попробовать снова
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
    <StatusCard icon={<WarningIcon size={28} />} title={state.message} text={`Код: ${state.code}`} danger>
      <details>
        <summary>Технические сведения</summary>
        <pre>{state.detail}</pre>
      </details>
      <div className="button-row">
        <button type="button" className="secondary-button" onClick={copy}>
          <CopyIcon />
          Копировать
        </button>
        {state.recoverable && (
          <button type="button" className="primary-button" onClick={onRestart}>
            <RetryIcon />
            Перезапустить
          </button>
        )}
      </div>
    </StatusCard>
  );
}
