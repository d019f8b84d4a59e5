// The skin page's state as a pure reducer: the stored skin, the image and arm model the preview
// shows, the prepared file waiting to be saved, which command runs and the message boxes. The page
// runs the launcher's calls and the file's preparation and reports each start and answer here;
// which answer may still change the page is decided here too.
import type { Skin, SkinModel } from "../bridge/generated";
import { PNG_DATA_PREFIX, prepareFailureMessage, saveFailureMessage } from "./skin";
import { texts } from "./texts";

export type SkinCommand = "save" | "remove";

export interface SkinPageState {
  /** undefined until the launcher has said; null when the account has no skin of its own. */
  current: Skin | null | undefined;
  model: SkinModel;
  /** The prepared PNG as base64, waiting for the save; null while nothing may be saved. */
  pending: string | null;
  /** The preview's image address; null shows the empty canvas. */
  source: string | null;
  busy: SkinCommand | null;
  errorText: string;
  successText: string;
  /**
   * What the player has done before the opening answer: a prepared file in the preview keeps the
   * answer's image out of it (a file refused or still being prepared does not), a chosen model
   * keeps only the model.
   */
  fileShown: boolean;
  modelChosen: boolean;
  /** A save or removal has answered: the opening answer is older news. */
  replaced: boolean;
  /**
   * The number of the file whose preparation may still land (the page numbers them from 1 in the
   * order chosen); 0 once a removal has discarded whatever was being prepared.
   */
  preparing: number;
}

export const INITIAL_SKIN_PAGE: SkinPageState = {
  current: undefined,
  model: "classic",
  pending: null,
  source: null,
  busy: null,
  errorText: "",
  successText: "",
  fileShown: false,
  modelChosen: false,
  replaced: false,
  preparing: 0,
};

export type SkinPageAction =
  /** The opening answer: the account's skin, or null for none. */
  | { type: "SKIN_LOADED"; skin: Skin | null }
  | { type: "SKIN_LOAD_FAILED" }
  /** File `file` was chosen and its preparation began: nothing can be saved until it settles. */
  | { type: "FILE_CHOSEN"; file: number }
  | { type: "FILE_PREPARED"; file: number; base64: string }
  /** The preparation's failure, whose own message the player reads when it has one. */
  | { type: "FILE_FAILED"; file: number; reason: unknown }
  | { type: "MODEL_CHOSEN"; model: SkinModel }
  /** A save or removal began: both boxes are cleared. */
  | { type: "COMMAND_STARTED"; command: SkinCommand }
  | { type: "SAVED"; skin: Skin }
  /** The launcher's text for a refused save. */
  | { type: "SAVE_FAILED"; failure: string }
  | { type: "REMOVED" }
  | { type: "REMOVE_FAILED" }
  /** The command started by COMMAND_STARTED has ended, however it ended. */
  | { type: "COMMAND_SETTLED" };

const cleared = { errorText: "", successText: "" } as const;

/** The next state; an answer too old to show leaves the state as it was (the same object). */
export function skinPageReducer(state: SkinPageState, action: SkinPageAction): SkinPageState {
  switch (action.type) {
    case "SKIN_LOADED": {
      if (state.replaced) return state;
      const { skin } = action;
      return {
        ...state,
        current: skin,
        model: state.modelChosen ? state.model : skin ? skin.model : "classic",
        source: state.fileShown ? state.source : skin ? skin.url : null,
      };
    }
    case "SKIN_LOAD_FAILED":
      if (state.replaced) return state;
      return { ...state, errorText: texts.skin.loadFailed };
    case "FILE_CHOSEN":
      return { ...state, ...cleared, pending: null, preparing: action.file };
    case "FILE_PREPARED":
      if (action.file !== state.preparing) return state;
      return {
        ...state,
        fileShown: true,
        pending: action.base64,
        source: PNG_DATA_PREFIX + action.base64,
      };
    case "FILE_FAILED":
      if (action.file !== state.preparing) return state;
      return { ...state, pending: null, errorText: prepareFailureMessage(action.reason) };
    case "MODEL_CHOSEN":
      return { ...state, modelChosen: true, model: action.model };
    case "COMMAND_STARTED":
      return { ...state, ...cleared, busy: action.command };
    case "SAVED":
      return {
        ...state,
        replaced: true,
        current: action.skin,
        pending: null,
        source: action.skin.url,
        successText: texts.skin.saved,
      };
    case "SAVE_FAILED":
      // What was pending stays, so the save can be tried again.
      return { ...state, errorText: saveFailureMessage(action.failure) };
    case "REMOVED":
      return {
        ...state,
        replaced: true,
        // A file still being prepared was chosen before the removal; it goes with the rest.
        preparing: 0,
        current: null,
        pending: null,
        source: null,
        model: "classic",
        successText: texts.skin.deleted,
      };
    case "REMOVE_FAILED":
      return { ...state, errorText: texts.skin.deleteFailed };
    case "COMMAND_SETTLED":
      return { ...state, busy: null };
  }
}

/** The line under the preview. */
export function skinCaption({ current, source, model }: SkinPageState): string {
  if (current === undefined) return texts.skin.loading;
  return source === null ? texts.skin.defaultSkin : texts.skin.models[model];
}

export const canSave = ({ busy, pending }: SkinPageState) => busy === null && pending !== null;

/** Removing is offered while a command is not running and there is a stored skin or a prepared file. */
export const canRemove = ({ busy, current, pending }: SkinPageState) =>
  busy === null && !(current === null && pending === null);
