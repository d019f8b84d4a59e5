// The boot work, run once per page load for a bridge: a second call gets the first call's promise.
import type { ApiConnection, AuthSession, EnvironmentSnapshot, LauncherSettings } from "../bridge/generated";
import type { NativeApi } from "../bridge/nativeApi";
import { failureText, PageCode } from "../core/errorText";

export interface BootResult {
  environment: EnvironmentSnapshot;
  settings: LauncherSettings;
  connection: ApiConnection;
  session: AuthSession | null;
}

const boots = new WeakMap<NativeApi, Promise<BootResult>>();

async function boot(api: NativeApi, warn: (...data: unknown[]) => void): Promise<BootResult> {
  try {
    // When an update is installed the launcher restarts and this page goes no further.
    await api.installLauncherUpdate();
  } catch (reason) {
    warn(PageCode.updaterFailed, failureText(reason));
  }
  const [environment, settings, connection, session] = await Promise.all([
    api.getEnvironment(),
    api.loadSettings(),
    api.getApiConnection(),
    api.restoreSession(),
  ]);
  return { environment, settings, connection, session };
}

export function bootOnce(
  api: NativeApi,
  warn: (...data: unknown[]) => void = console.warn,
): Promise<BootResult> {
  let started = boots.get(api);
  if (!started) {
    started = boot(api, warn);
    boots.set(api, started);
  }
  return started;
}
