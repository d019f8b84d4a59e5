import { useEffect, useLayoutEffect, useRef, type Dispatch } from "react";

import type { NativeApi } from "../bridge/nativeApi";
import { failureText, firstCodeIn, OFFLINE_CODES, PageCode } from "../core/errorText";
import type { LauncherAction } from "../core/launcherMachine";
import { texts } from "../core/texts";
import { bootOnce, type BootResult } from "./bootOnce";

export const OFFLINE_MESSAGE = texts.offline.boot;

/** Runs the boot when the app is first shown; results for an app no longer shown are dropped. */
export function useBoot(
  api: NativeApi,
  dispatch: Dispatch<LauncherAction>,
  onLoaded: (result: BootResult) => void,
): void {
  // The latest callback, kept once its render is committed.
  const loaded = useRef(onLoaded);
  useLayoutEffect(() => {
    loaded.current = onLoaded;
  });

  useEffect(() => {
    let shown = true;
    // A second start (the app shown again) finds checkingLauncherUpdate, which takes it unchanged.
    dispatch({ type: "BOOTSTRAP" });
    bootOnce(api).then(
      (result) => {
        if (!shown) return;
        loaded.current(result);
        dispatch({ type: "UPDATE_CHECKED", hasSession: result.session !== null });
        if (result.session !== null) {
          dispatch({ type: "SESSION_RESTORED", account: result.session.account, home: result.session.home });
        }
      },
      (reason: unknown) => {
        if (!shown) return;
        const text = failureText(reason);
        if (firstCodeIn(text, OFFLINE_CODES)) {
          dispatch({ type: "OFFLINE", retryFrom: "boot", message: OFFLINE_MESSAGE });
        } else {
          dispatch({
            type: "FAIL",
            code: PageCode.bootFailed,
            message: texts.errorCard.boot,
            detail: text,
            recoverable: true,
          });
        }
      },
    );
    return () => {
      shown = false;
    };
  }, [api, dispatch]);
}
