import { useEffect, useId, useRef, useState, type ReactNode } from "react";

import type { NativeApi } from "../bridge/nativeApi";
import type { CloseBehavior, EnvironmentSnapshot } from "../bridge/generated";
import {
  extraMemoryLabel,
  memoryChoices,
  memoryLabel,
  safeLimitText,
  safeRamLimitMb,
} from "../core/settings";
import { texts } from "../core/texts";
import type { SettingsEditor } from "../hooks/useSettingsEditor";
import { CheckCircleIcon, ChipIcon, FolderIcon, MonitorIcon, RefreshIcon } from "./icons";
import { BackButton, MessageBoxes } from "./PageParts";

export const CLOSE_BEHAVIORS: ReadonlyArray<{ value: CloseBehavior; label: string }> = [
  { value: "keep-open", label: texts.settings.closeBehaviors["keep-open"] },
  { value: "minimize", label: texts.settings.closeBehaviors.minimize },
  { value: "close", label: texts.settings.closeBehaviors.close },
];

export const UNKNOWN_FOLDER = texts.settings.unknownFolder;

/** The folder the game goes to: the edited one, else the launcher's own, else a word about it. */
export function shownFolder(gameDirectory: string | null, environment: EnvironmentSnapshot | null): string {
  if (gameDirectory) return gameDirectory;
  return environment?.managedGameDirectory || UNKNOWN_FOLDER;
}

// A size field's text as a number: an emptied or unreadable field is NaN, which the save's
// normalisation counts as 0.
const fieldNumber = (text: string) => (text.trim() === "" ? Number.NaN : Number(text));
const fieldText = (value: number) => (Number.isFinite(value) ? String(value) : "");

function SettingRow({
  icon,
  title,
  description,
  descriptionId,
  children,
}: {
  icon: ReactNode;
  title: string;
  description: string;
  descriptionId?: string;
  children: ReactNode;
}) {
  return (
    <div className="setting-row">
      <div className="setting-icon">{icon}</div>
      <div className="setting-copy">
        <strong>{title}</strong>
        <span id={descriptionId}>{description}</span>
      </div>
      <div className="setting-control">{children}</div>
    </div>
  );
}

export function SettingsView({
  api,
  environment,
  editor,
  onBack,
}: {
  api: NativeApi;
  /** Null only before the boot has read it. */
  environment: EnvironmentSnapshot | null;
  editor: SettingsEditor;
  onBack: () => void;
}) {
  const { settings, edit, saving, error, save } = editor;
  const heading = useRef<HTMLHeadingElement>(null);
  const [choosing, setChoosing] = useState(false);
  const memoryNote = useId();
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    // Whoever came here by keyboard or reader starts at the page's heading.
    heading.current?.focus();
    return () => {
      shown.current = false;
    };
  }, []);

  const limit = safeRamLimitMb(environment ? environment.totalMemoryMb : null);
  const choices = memoryChoices(limit);
  const offered = choices.map((mb) => ({ mb, label: memoryLabel(mb) }));
  if (!choices.includes(settings.ramMb)) {
    // A loaded amount the list lacks is shown as it is, not as whichever choice comes first.
    offered.push({ mb: settings.ramMb, label: extraMemoryLabel(settings.ramMb, choices) });
    offered.sort((a, b) => a.mb - b.mb);
  }

  const folder = shownFolder(settings.gameDirectory, environment);
  const chooseFolder = () => {
    setChoosing(true);
    const start = folder === UNKNOWN_FOLDER ? null : folder;
    new Promise<string | null>((resolve) => resolve(api.selectGameDirectory(start)))
      .then(
        (chosen) => {
          // Only the edited settings change: the folder is written by the save button.
          if (typeof chosen === "string" && chosen !== "") edit({ gameDirectory: chosen });
        },
        // A dialog that failed to open or answer changes nothing and says nothing.
        () => undefined,
      )
      .finally(() => {
        if (shown.current) setChoosing(false);
      });
  };

  return (
    <section className="settings-view">
      <BackButton onBack={onBack} />
      <div className="settings-heading">
        <div>
          <span className="eyebrow">{texts.settings.eyebrow}</span>
          <h1 ref={heading} tabIndex={-1}>
            {texts.settings.title}
          </h1>
        </div>
        <button type="button" className="primary-button" disabled={saving} onClick={save}>
          {saving ? texts.settings.saving : texts.settings.save}
        </button>
      </div>
      <MessageBoxes error={error ?? ""} />
      <div className="settings-list">
        <SettingRow
          icon={<ChipIcon />}
          title={texts.settings.memory}
          description={safeLimitText(limit)}
          descriptionId={memoryNote}
        >
          <select
            aria-label={texts.settings.memory}
            aria-describedby={memoryNote}
            value={String(settings.ramMb)}
            onChange={(event) => edit({ ramMb: Number(event.target.value) })}
          >
            {offered.map(({ mb, label }) => (
              <option key={mb} value={String(mb)}>
                {label}
              </option>
            ))}
          </select>
        </SettingRow>
        <SettingRow
          icon={<MonitorIcon />}
          title={texts.settings.windowSize}
          description={texts.settings.windowSizeNote}
        >
          <div className="size-inputs">
            <input
              type="number"
              aria-label={texts.settings.width}
              min={854}
              max={7680}
              step={1}
              value={fieldText(settings.width)}
              onChange={(event) => edit({ width: fieldNumber(event.target.value) })}
            />
            <span aria-hidden="true">×</span>
            <input
              type="number"
              aria-label={texts.settings.height}
              min={480}
              max={4320}
              step={1}
              value={fieldText(settings.height)}
              onChange={(event) => edit({ height: fieldNumber(event.target.value) })}
            />
          </div>
        </SettingRow>
        <SettingRow
          icon={<FolderIcon />}
          title={texts.settings.folder}
          description={texts.settings.folderNote(folder)}
        >
          <button
            type="button"
            className="secondary-button"
            disabled={environment?.native !== true || choosing}
            onClick={chooseFolder}
          >
            {texts.settings.chooseFolder}
          </button>
        </SettingRow>
        <SettingRow
          icon={<RefreshIcon />}
          title={texts.settings.verifyFiles}
          description={texts.settings.verifyFilesNote}
        >
          <button type="button" className="secondary-button" disabled>
            {texts.settings.verify}
            <span className="soon">{texts.settings.verifyLater}</span>
          </button>
        </SettingRow>
        <SettingRow
          icon={<CheckCircleIcon />}
          title={texts.settings.afterLaunch}
          description={texts.settings.afterLaunchNote}
        >
          <select
            aria-label={texts.settings.afterLaunch}
            value={settings.closeBehavior}
            onChange={(event) => edit({ closeBehavior: event.target.value as CloseBehavior })}
          >
            {CLOSE_BEHAVIORS.map(({ value, label }) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </SettingRow>
      </div>
    </section>
  );
}
