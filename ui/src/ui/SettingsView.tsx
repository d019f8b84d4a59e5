import { useEffect, useRef, useState } from "react";

import type { EnvironmentSnapshot } from "../bridge/generated";
import { attempt, type NativeApi } from "../bridge/nativeApi";
import { texts } from "../core/texts";
import type { SettingsEditor } from "../hooks/useSettingsEditor";
import { BackButton, MessageBoxes } from "./PageParts";
import { CloseBehaviorRow } from "./settings/CloseBehaviorRow";
import { GameFolderRow } from "./settings/GameFolderRow";
import { MemoryRow } from "./settings/MemoryRow";
import { VerifyFilesRow } from "./settings/VerifyFilesRow";
import { WindowSizeRow } from "./settings/WindowSizeRow";

export { CLOSE_BEHAVIORS } from "./settings/CloseBehaviorRow";

export const UNKNOWN_FOLDER = texts.settings.unknownFolder;

/** The folder the game goes to: the edited one, else the launcher's own, else a word about it. */
export function shownFolder(gameDirectory: string | null, environment: EnvironmentSnapshot | null): string {
  if (gameDirectory) return gameDirectory;
  return environment?.managedGameDirectory || UNKNOWN_FOLDER;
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
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    // Whoever came here by keyboard or reader starts at the page's heading.
    heading.current?.focus();
    return () => {
      shown.current = false;
    };
  }, []);

  const folder = shownFolder(settings.gameDirectory, environment);
  const chooseFolder = () => {
    setChoosing(true);
    const start = folder === UNKNOWN_FOLDER ? null : folder;
    attempt(() => api.selectGameDirectory(start))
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
        <MemoryRow
          totalMemoryMb={environment ? environment.totalMemoryMb : null}
          ramMb={settings.ramMb}
          onChange={(ramMb) => edit({ ramMb })}
        />
        <WindowSizeRow width={settings.width} height={settings.height} onChange={edit} />
        <GameFolderRow folder={folder} disabled={environment?.native !== true || choosing} onChoose={chooseFolder} />
        <VerifyFilesRow />
        <CloseBehaviorRow
          closeBehavior={settings.closeBehavior}
          onChange={(closeBehavior) => edit({ closeBehavior })}
        />
      </div>
    </section>
  );
}
