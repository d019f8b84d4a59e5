// The page's one way to native code: the launcher's bridge object, or a stand-in when the page is
// opened in an ordinary browser for development.

/** What the shell injects, frozen, before any page script runs. */
export interface TamselShell {
  /** Resolves with the command's JSON result; rejects with a plain string. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Registers a page function for native code to call; answers its id. */
  callback(fn: (message: unknown) => void): number;
  /** Called by native code to deliver a message to a registered function. */
  run(id: number, message: unknown): void;
}

declare global {
  interface Window {
    readonly __TAMSEL_SHELL__?: TamselShell;
  }
}

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface Bridge {
  /** True inside the launcher, false in the browser preview. */
  readonly native: boolean;
  readonly invoke: Invoke;
}

/** The result of `get_environment_snapshot`, exactly as the launcher sends it. */
export interface EnvironmentSnapshot {
  os: string;
  arch: string;
  /** The machine's memory in MiB; 0 when the system does not report it. */
  totalMemoryMb: number;
  managedGameDirectory: string;
  native: boolean;
}

const previewEnvironment: EnvironmentSnapshot = {
  os: "windows",
  arch: "x86_64",
  totalMemoryMb: 16384,
  managedGameDirectory: "%APPDATA%\\Tamsel\\game",
  native: false,
};

// Answers like the launcher does: results are fresh JSON values, failures are plain strings.
const previewInvoke: Invoke = (cmd) => {
  if (cmd === "get_environment_snapshot") return Promise.resolve({ ...previewEnvironment });
  return Promise.reject(`${cmd} недоступно в браузере`);
};

/** Chooses the launcher's bridge when the shell's object is present, the preview otherwise. */
export function pickBridge(host: Window): Bridge {
  const shell = host.__TAMSEL_SHELL__;
  if (typeof shell?.invoke === "function") {
    // Called as a method: the shell's object may rely on `this`.
    return { native: true, invoke: (cmd, args) => shell.invoke(cmd, args) };
  }
  return { native: false, invoke: previewInvoke };
}
