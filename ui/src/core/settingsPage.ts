// The settings page's edited settings and their save as a pure reducer. The state is held above
// the side pages (useSettingsEditor), so leaving the page neither loses an edit nor forgets a save
// in flight; the hook runs the save and reports its start and answer here.
import { DEFAULT_SETTINGS } from "../bridge/defaults";
import type { LauncherSettings } from "../bridge/generated";
import { saveFailureMessage } from "./settings";

export interface SettingsPageState {
  /** The edited settings: what the settings page shows, saved or not. */
  settings: LauncherSettings;
  saving: boolean;
  /** The last failed save's message, until the next save starts. */
  error: string | null;
}

export const INITIAL_SETTINGS_PAGE: SettingsPageState = {
  settings: DEFAULT_SETTINGS,
  saving: false,
  error: null,
};

export type SettingsPageAction =
  /** The edited settings replaced wholesale (the boot's loaded settings). */
  | { type: "REPLACED"; settings: LauncherSettings }
  /** One or more fields as the player set them; nothing is normalised until a save. */
  | { type: "EDITED"; change: Partial<LauncherSettings> }
  | { type: "SAVE_STARTED" }
  /** The launcher stored `saved` for the edited settings `sent`. */
  | { type: "SAVE_ANSWERED"; sent: LauncherSettings; saved: LauncherSettings }
  /** The launcher's text for a refused save. */
  | { type: "SAVE_FAILED"; failure: string }
  /** The save started by SAVE_STARTED has ended, however it ended. */
  | { type: "SAVE_SETTLED" };

export function settingsPageReducer(state: SettingsPageState, action: SettingsPageAction): SettingsPageState {
  switch (action.type) {
    case "REPLACED":
      return action.settings === state.settings ? state : { ...state, settings: action.settings };
    case "EDITED":
      return { ...state, settings: { ...state.settings, ...action.change } };
    case "SAVE_STARTED":
      return { ...state, saving: true, error: null };
    case "SAVE_ANSWERED":
      // The launcher's answer is what it stored; edits made while it was saving are kept instead.
      return state.settings === action.sent ? { ...state, settings: action.saved } : state;
    case "SAVE_FAILED":
      return { ...state, error: saveFailureMessage(action.failure) };
    case "SAVE_SETTLED":
      return { ...state, saving: false };
  }
}
