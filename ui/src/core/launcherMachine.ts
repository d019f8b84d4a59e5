// The launcher screen state machine: what the page shows outside the side pages. A pure transition
// function; screens only dispatch events.
import { InstallationStage, type Account, type HomeSnapshot, type InstallationProgress } from "../bridge/generated";

type SignedIn<K extends string> = { kind: K; account: Account; home: HomeSnapshot };

export type LauncherState =
  | { kind: "booting" }
  | { kind: "checkingLauncherUpdate" }
  | { kind: "restoringSession" }
  | { kind: "signedOut" }
  | SignedIn<"ready">
  | SignedIn<"checkingInstallation">
  | (SignedIn<"updatingInstallation"> & InstallationProgress)
  | SignedIn<"readyToPlay">
  | SignedIn<"requestingGameTicket">
  | SignedIn<"launching">
  | SignedIn<"gameRunning">
  | { kind: "offline"; retryFrom: string; message: string }
  | { kind: "error"; code: string; message: string; detail: string; recoverable: boolean };

export type LauncherEvent =
  | { type: "BOOTSTRAP" }
  | { type: "UPDATE_CHECKED"; hasSession: boolean }
  | { type: "SESSION_MISSING" }
  | { type: "SESSION_RESTORED"; account: Account; home: HomeSnapshot }
  | { type: "AUTHENTICATED"; account: Account; home: HomeSnapshot }
  | { type: "CHECK_INSTALLATION" }
  | { type: "UPDATE_REQUIRED" }
  | ({ type: "UPDATE_PROGRESS" } & InstallationProgress)
  | { type: "INSTALLATION_READY" }
  | { type: "CANCEL_UPDATE" }
  | { type: "REQUEST_TICKET" }
  | { type: "TICKET_GRANTED" }
  | { type: "GAME_STARTED" }
  | { type: "GAME_EXITED" }
  | { type: "HOME_REFRESHED"; accountId: string; home: HomeSnapshot }
  | { type: "LOGOUT" }
  | { type: "OFFLINE"; retryFrom: string; message: string }
  | { type: "FAIL"; code: string; message: string; detail: string; recoverable: boolean };

export type LauncherKind = LauncherState["kind"];
export type SignedInState = Extract<LauncherState, { account: Account }>;

export const INITIAL_STATE: LauncherState = { kind: "booting" };

export function carriesAccount(state: LauncherState): state is SignedInState {
  return "account" in state;
}

// The same account and home in another signed-in state; progress fields are not carried over.
function moveTo(state: SignedInState, kind: Exclude<SignedInState["kind"], "updatingInstallation">) {
  return { kind, account: state.account, home: state.home };
}

const clampProgress = (progress: number) => Math.min(100, Math.max(0, progress));

/** The next state, or null when the event has no transition from `state`. */
export function transition(state: LauncherState, event: LauncherEvent): LauncherState | null {
  switch (event.type) {
    case "FAIL":
      return {
        kind: "error",
        code: event.code,
        message: event.message,
        detail: event.detail,
        recoverable: event.recoverable,
      };
    case "OFFLINE":
      return { kind: "offline", retryFrom: event.retryFrom, message: event.message };
    case "HOME_REFRESHED":
      // An answer fetched for another account (or none) changes nothing.
      return carriesAccount(state) && state.account.id === event.accountId
        ? { ...state, home: event.home }
        : state;
    case "LOGOUT":
      return state.kind === "booting" || state.kind === "checkingLauncherUpdate"
        ? null
        : { kind: "signedOut" };
    default:
      break;
  }

  switch (state.kind) {
    case "booting":
      return event.type === "BOOTSTRAP" ? { kind: "checkingLauncherUpdate" } : null;
    case "checkingLauncherUpdate":
      if (event.type === "BOOTSTRAP") return state;
      if (event.type === "UPDATE_CHECKED") {
        return { kind: event.hasSession ? "restoringSession" : "signedOut" };
      }
      return null;
    case "restoringSession":
      if (event.type === "SESSION_MISSING") return { kind: "signedOut" };
      if (event.type === "SESSION_RESTORED") {
        return { kind: "ready", account: event.account, home: event.home };
      }
      return null;
    case "signedOut":
      return event.type === "AUTHENTICATED"
        ? { kind: "ready", account: event.account, home: event.home }
        : null;
    case "ready":
      return event.type === "CHECK_INSTALLATION" ? moveTo(state, "checkingInstallation") : null;
    case "checkingInstallation":
      if (event.type === "UPDATE_REQUIRED") {
        return {
          kind: "updatingInstallation",
          account: state.account,
          home: state.home,
          stage: InstallationStage.checking,
          progress: 0,
          receivedBytes: 0,
          totalBytes: 0,
          currentPath: null,
          attempt: null,
        };
      }
      if (event.type === "INSTALLATION_READY") return moveTo(state, "readyToPlay");
      if (event.type === "CANCEL_UPDATE") return moveTo(state, "ready");
      return null;
    case "updatingInstallation":
      if (event.type === "UPDATE_PROGRESS") {
        return {
          kind: "updatingInstallation",
          account: state.account,
          home: state.home,
          stage: event.stage,
          progress: clampProgress(event.progress),
          receivedBytes: event.receivedBytes,
          totalBytes: event.totalBytes,
          currentPath: event.currentPath,
          attempt: event.attempt,
        };
      }
      if (event.type === "INSTALLATION_READY") return moveTo(state, "readyToPlay");
      if (event.type === "CANCEL_UPDATE") return moveTo(state, "ready");
      return null;
    case "readyToPlay":
      return event.type === "REQUEST_TICKET" ? moveTo(state, "requestingGameTicket") : null;
    case "requestingGameTicket":
      return event.type === "TICKET_GRANTED" ? moveTo(state, "launching") : null;
    case "launching":
      return event.type === "GAME_STARTED" ? moveTo(state, "gameRunning") : null;
    case "gameRunning":
      return event.type === "GAME_EXITED" ? moveTo(state, "readyToPlay") : null;
    case "offline":
    case "error":
      return null;
  }
}

/** The strict reducer: a pair without a transition is a programming error. */
export function launcherReducer(state: LauncherState, event: LauncherEvent): LauncherState {
  const next = transition(state, event);
  if (next === null) {
    throw new Error(`Invalid launcher transition: ${state.kind} -> ${event.type}`);
  }
  return next;
}

/**
 * What the page's root holds. Answers of a road the player may have left (an installation, a
 * launch, a game poll) arrive `lenient`: applied when the current state has a transition for
 * them and dropped otherwise. Everything else goes through the strict reducer.
 */
export type LauncherAction = LauncherEvent | { type: "LENIENT"; event: LauncherEvent };

export function pageReducer(state: LauncherState, action: LauncherAction): LauncherState {
  if (action.type === "LENIENT") return transition(state, action.event) ?? state;
  return launcherReducer(state, action);
}
