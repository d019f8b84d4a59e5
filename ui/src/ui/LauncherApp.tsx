import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState } from "react";

import type { NativeApi, PageBridge } from "../bridge/nativeApi";
import { REGISTRATION_URL } from "../config";
import { extractCode, failureText, INSTALL_CANCELLED, PageCode } from "../core/errorText";
import {
  carriesAccount,
  INITIAL_STATE,
  pageReducer,
  type LauncherAction,
  type LauncherEvent,
  type LauncherState,
} from "../core/launcherMachine";
import type { ApiConnection, AuthSession, EnvironmentSnapshot } from "../bridge/generated";
import { normalizeSettings } from "../core/settings";
import { texts } from "../core/texts";
import { useBoot } from "../hooks/useBoot";
import { useGamePoll } from "../hooks/useGamePoll";
import { useHomeRefresh } from "../hooks/useHomeRefresh";
import { useSettingsEditor } from "../hooks/useSettingsEditor";
import { HomeView } from "./HomeView";
import { CHECKING, InstallProgressView } from "./InstallProgressView";
import { GameRunningCard, PreparingLaunchCard } from "./LaunchCards";
import { MusicView } from "./MusicView";
import { SettingsView } from "./SettingsView";
import { Sidebar, type SidePage } from "./Sidebar";
import { SkinView } from "./SkinView";
import { SignInView } from "./SignInView";
import { ErrorCard, OfflineCard, WakingCard } from "./SoloScreens";
import { TitleBar } from "./TitleBar";

/** What the page needs of its window beyond the bridge; tests replace it. */
export interface PageHost {
  reload: () => void;
  writeClipboard: (text: string) => Promise<void>;
}

export const windowHost: PageHost = {
  reload: () => window.location.reload(),
  writeClipboard: (text) =>
    navigator.clipboard ? navigator.clipboard.writeText(text) : Promise.reject("no clipboard"),
};

const DISABLED_CONNECTION: ApiConnection = { configured: false, mode: "disabled" };

const lenient = (event: LauncherEvent): LauncherAction => ({ type: "LENIENT", event });

/**
 * The play button's two roads: install in `ready`, launch in `readyToPlay`. Answers the road's
 * end, or null when the state offers none.
 */
function startPlay(
  state: LauncherState,
  api: NativeApi,
  dispatch: (action: LauncherAction) => void,
): Promise<void> | null {
  if (state.kind === "ready") {
    dispatch({ type: "CHECK_INSTALLATION" });
    dispatch({ type: "UPDATE_REQUIRED" });
    return api
      .installCurrentBeta((progress) => dispatch(lenient({ type: "UPDATE_PROGRESS", ...progress })))
      .then(
        () => dispatch(lenient({ type: "INSTALLATION_READY" })),
        (reason: unknown) => {
          const text = failureText(reason);
          if (text.includes(INSTALL_CANCELLED)) {
            dispatch(lenient({ type: "CANCEL_UPDATE" }));
            return;
          }
          dispatch(
            lenient({
              type: "FAIL",
              code: extractCode(text, PageCode.installFailed),
              message: texts.errorCard.install,
              detail: text,
              recoverable: true,
            }),
          );
        },
      );
  }
  if (state.kind === "readyToPlay") {
    dispatch({ type: "REQUEST_TICKET" });
    return api.launchGame().then(
      () => {
        dispatch(lenient({ type: "TICKET_GRANTED" }));
        dispatch(lenient({ type: "GAME_STARTED" }));
      },
      (reason: unknown) =>
        dispatch(
          lenient({
            type: "FAIL",
            code: PageCode.launchFailed,
            message: texts.errorCard.launch,
            detail: failureText(reason),
            recoverable: true,
          }),
        ),
    );
  }
  return null;
}

export function LauncherApp({ bridge, host = windowHost }: { bridge: PageBridge; host?: PageHost }) {
  const { api } = bridge;
  const [state, dispatch] = useReducer(pageReducer, INITIAL_STATE);
  // Kept from the boot for the settings page, which reads the one and edits the other.
  const [environment, setEnvironment] = useState<EnvironmentSnapshot | null>(null);
  const editor = useSettingsEditor(api, environment ? environment.totalMemoryMb : null);
  const { replace: replaceSettings } = editor;
  const [connection, setConnection] = useState<ApiConnection>(DISABLED_CONNECTION);
  const [page, setPage] = useState<SidePage>("main");

  // The state as last rendered: a click acts on what the player saw. Written once the render is
  // committed, so a render React drops never stands in for what was shown.
  const current = useRef(state);
  useLayoutEffect(() => {
    current.current = state;
  });

  useBoot(
    api,
    dispatch,
    useCallback((result) => {
      setEnvironment(result.environment);
      replaceSettings(normalizeSettings(result.settings, result.environment.totalMemoryMb));
      setConnection(result.connection);
    }, [replaceSettings]),
  );
  useHomeRefresh(api, carriesAccount(state) ? state.account.id : null, dispatch);
  useGamePoll(api, state.kind === "gameRunning", dispatch);

  // A new screen takes the focus at its heading or main control, so the keyboard and a screen
  // reader follow the road; the side pages place their own.
  const screenKey = carriesAccount(state) && page !== "main" ? null : state.kind;
  useEffect(() => {
    if (screenKey === null) return;
    document.querySelector<HTMLElement>("main [data-focus-target]")?.focus();
  }, [screenKey]);

  // The state the last road started from: a second activation in the same task, before React has
  // rendered the first, sees that state still and must not start another road from it. Any state
  // rendered since is the player's to act on, a new sign-in's while an older road still runs.
  const startedFrom = useRef<LauncherState | null>(null);
  const play = () => {
    const seen = current.current;
    if (startedFrom.current === seen) return;
    if (startPlay(seen, api, dispatch)) startedFrom.current = seen;
  };
  const cancel = () => {
    api.cancelInstallation().catch((reason: unknown) =>
      dispatch(
        lenient({
          type: "FAIL",
          code: PageCode.cancelFailed,
          message: texts.errorCard.cancel,
          detail: failureText(reason),
          recoverable: true,
        }),
      ),
    );
  };
  const switchAccount = () => {
    api.logoutLocal().then(
      () => dispatch(lenient({ type: "LOGOUT" })),
      (reason: unknown) =>
        dispatch(
          lenient({
            type: "FAIL",
            code: PageCode.logoutFailed,
            message: texts.errorCard.logout,
            detail: failureText(reason),
            recoverable: true,
          }),
        ),
    );
  };
  const goHome = () => setPage("main");
  const authenticated = (session: AuthSession) =>
    dispatch({ type: "AUTHENTICATED", account: session.account, home: session.home });

  return (
    <div className="app-shell">
      <TitleBar openUrl={bridge.openUrl} />
      {carriesAccount(state) ? (
        <div className="workspace">
          <Sidebar api={api} account={state.account} page={page} onSelect={setPage} onSwitchAccount={switchAccount} />
          <main className="content">
            {page === "settings" ? (
              <SettingsView api={api} environment={environment} editor={editor} onBack={goHome} />
            ) : page === "skin" ? (
              <SkinView api={api} onBack={goHome} />
            ) : page === "music" ? (
              <MusicView api={api} onBack={goHome} />
            ) : (
              <MainPage state={state} onPlay={play} onCancel={cancel} />
            )}
          </main>
        </div>
      ) : (
        <main className="solo-content">
          {state.kind === "signedOut" ? (
            <SignInView
              api={api}
              connection={connection}
              registrationUrl={REGISTRATION_URL}
              writeClipboard={host.writeClipboard}
              onAuthenticated={authenticated}
            />
          ) : state.kind === "offline" ? (
            <OfflineCard message={state.message} onRetry={host.reload} />
          ) : state.kind === "error" ? (
            <ErrorCard state={state} onRestart={host.reload} writeClipboard={host.writeClipboard} />
          ) : (
            <WakingCard kind={state.kind} />
          )}
        </main>
      )}
    </div>
  );
}

function MainPage({
  state,
  onPlay,
  onCancel,
}: {
  state: Extract<LauncherState, { account: unknown }>;
  onPlay: () => void;
  onCancel: () => void;
}) {
  switch (state.kind) {
    case "ready":
    case "readyToPlay":
      return <HomeView home={state.home} installed={state.kind === "readyToPlay"} onPlay={onPlay} />;
    case "checkingInstallation":
      return <InstallProgressView progress={CHECKING} onCancel={onCancel} />;
    case "updatingInstallation":
      return <InstallProgressView progress={state} onCancel={onCancel} />;
    case "requestingGameTicket":
    case "launching":
      return <PreparingLaunchCard />;
    case "gameRunning":
      return <GameRunningCard />;
  }
}
