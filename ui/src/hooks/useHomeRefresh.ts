import { useEffect, type Dispatch } from "react";

import type { NativeApi } from "../bridge/nativeApi";
import type { LauncherAction } from "../core/launcherMachine";

export const HOME_REFRESH_MS = 15_000;

/**
 * While an account is signed in: refresh the home every 15 s and whenever the page becomes
 * visible, one request at a time. Restarts for each account; failures are ignored.
 */
export function useHomeRefresh(
  api: NativeApi,
  accountId: string | null,
  dispatch: Dispatch<LauncherAction>,
): void {
  useEffect(() => {
    if (accountId === null) return undefined;
    let inFlight = false;
    let live = true;
    const refresh = () => {
      if (inFlight) return;
      inFlight = true;
      api.getHomeSnapshot().then(
        (home) => {
          inFlight = false;
          // The machine ignores an answer for an account that is no longer signed in.
          if (live) dispatch({ type: "HOME_REFRESHED", accountId, home });
        },
        () => {
          inFlight = false;
        },
      );
    };
    const timer = setInterval(refresh, HOME_REFRESH_MS);
    const onVisibility = () => {
      if (document.visibilityState === "visible") refresh();
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      live = false;
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [api, accountId, dispatch]);
}
