import { useEffect, type Dispatch } from "react";

import type { NativeApi } from "../bridge/nativeApi";
import type { LauncherAction } from "../core/launcherMachine";

export const GAME_POLL_MS = 1_000;

/**
 * While the game runs: ask every second, without waiting for the previous answer; the first answer
 * that is not null is the exit. Failures are ignored; answers after leaving the state are dropped.
 */
export function useGamePoll(api: NativeApi, running: boolean, dispatch: Dispatch<LauncherAction>): void {
  useEffect(() => {
    if (!running) return undefined;
    let live = true;
    const timer = setInterval(() => {
      api.pollGame().then(
        (exit) => {
          if (!live || exit === null) return;
          live = false;
          clearInterval(timer);
          dispatch({ type: "LENIENT", event: { type: "GAME_EXITED" } });
        },
        () => undefined,
      );
    }, GAME_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [api, running, dispatch]);
}
