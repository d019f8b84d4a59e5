import { useCallback, useLayoutEffect, useReducer, useRef } from "react";

import type { LauncherSettings } from "../bridge/generated";
import { attempt, type NativeApi } from "../bridge/nativeApi";
import { failureText } from "../core/errorText";
import { normalizeSettings } from "../core/settings";
import { INITIAL_SETTINGS_PAGE, settingsPageReducer } from "../core/settingsPage";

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
  const [{ settings, saving, error }, dispatch] = useReducer(settingsPageReducer, INITIAL_SETTINGS_PAGE);
  // What was last rendered, and whether a save runs, as of now rather than as of some render.
  // Written once the render is committed: a render React drops shows nothing.
  const shown = useRef(settings);
  useLayoutEffect(() => {
    shown.current = settings;
  });
  const running = useRef(false);

  const replace = useCallback((next: LauncherSettings) => dispatch({ type: "REPLACED", settings: next }), []);
  const edit = useCallback((change: Partial<LauncherSettings>) => dispatch({ type: "EDITED", change }), []);

  const save = () => {
    if (running.current) return;
    running.current = true;
    dispatch({ type: "SAVE_STARTED" });
    const sent = shown.current;
    // A bridge that throws instead of rejecting must not leave the button spinning.
    attempt(() => api.saveSettings(normalizeSettings(sent, totalMemoryMb)))
      .then(
        (saved) => dispatch({ type: "SAVE_ANSWERED", sent, saved }),
        (reason: unknown) => dispatch({ type: "SAVE_FAILED", failure: failureText(reason) }),
      )
      .finally(() => {
        running.current = false;
        dispatch({ type: "SAVE_SETTLED" });
      });
  };

  return { settings, replace, edit, saving, error, save };
}
