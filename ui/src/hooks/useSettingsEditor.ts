import { useCallback, useRef, useState } from "react";

import type { NativeApi } from "../bridge/nativeApi";
import { failureText } from "../core/errorText";
import type { LauncherSettings } from "../core/records";
import { DEFAULT_SETTINGS, normalizeSettings, saveFailureMessage } from "../core/settings";

export interface SettingsEditor {
  /** The edited settings: what the settings page shows, saved or not. */
  settings: LauncherSettings;
  /** Replaces the edited settings wholesale (the boot's loaded settings). */
  replace: (settings: LauncherSettings) => void;
  /** Writes one or more fields as the player set them; nothing is normalised until a save. */
  edit: (change: Partial<LauncherSettings>) => void;
  saving: boolean;
  /** The last failed save's message, until the next save starts. */
  error: string | null;
  save: () => void;
}

/**
 * The edited settings and their save, held above the side pages so that leaving the settings page
 * neither loses an edit nor forgets a save in flight. `totalMemoryMb` is null until the boot has
 * read the environment.
 */
export function useSettingsEditor(api: NativeApi, totalMemoryMb: number | null): SettingsEditor {
  const [settings, setSettings] = useState<LauncherSettings>(DEFAULT_SETTINGS);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // What was last rendered, and whether a save runs, as of now rather than as of some render.
  const shown = useRef(settings);
  shown.current = settings;
  const running = useRef(false);

  const edit = useCallback((change: Partial<LauncherSettings>) => {
    setSettings((now) => ({ ...now, ...change }));
  }, []);

  const save = () => {
    if (running.current) return;
    running.current = true;
    setSaving(true);
    setError(null);
    const sent = shown.current;
    // A bridge that throws instead of rejecting must not leave the button spinning.
    new Promise<LauncherSettings>((resolve) => resolve(api.saveSettings(normalizeSettings(sent, totalMemoryMb))))
      .then(
        // The launcher's answer is what it stored; edits made while it was saving are kept instead.
        (saved) => setSettings((now) => (now === sent ? saved : now)),
        (reason: unknown) => setError(saveFailureMessage(failureText(reason))),
      )
      .finally(() => {
        running.current = false;
        setSaving(false);
      });
  };

  return { settings, replace: setSettings, edit, saving, error, save };
}
