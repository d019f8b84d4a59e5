import { describe, expect, it } from "vitest";

import {
  INITIAL_STATE,
  launcherReducer,
  pageReducer,
  type LauncherEvent,
  type LauncherKind,
  type LauncherState,
} from "../../src/core/launcherMachine";
import { account, home, otherAccount } from "./fixtures";

const signedIn = (kind: string) => ({ kind, account, home: home() }) as LauncherState;

const progress = {
  stage: "downloading",
  progress: 45,
  receivedBytes: 17,
  totalBytes: 38,
  currentPath: "mods/a.jar",
  attempt: 2,
} as const;

const states: Record<LauncherKind, LauncherState> = {
  booting: { kind: "booting" },
  checkingLauncherUpdate: { kind: "checkingLauncherUpdate" },
  restoringSession: { kind: "restoringSession" },
  signedOut: { kind: "signedOut" },
  ready: signedIn("ready"),
  checkingInstallation: signedIn("checkingInstallation"),
  updatingInstallation: { ...signedIn("updatingInstallation"), ...progress } as LauncherState,
  readyToPlay: signedIn("readyToPlay"),
  requestingGameTicket: signedIn("requestingGameTicket"),
  launching: signedIn("launching"),
  gameRunning: signedIn("gameRunning"),
  offline: { kind: "offline", retryFrom: "boot", message: "нет связи" },
  error: { kind: "error", code: "TMS-BOOT-0001", message: "m", detail: "d", recoverable: true },
};

const fresh = home("Свежая новость");
const events: Record<LauncherEvent["type"], LauncherEvent> = {
  BOOTSTRAP: { type: "BOOTSTRAP" },
  UPDATE_CHECKED: { type: "UPDATE_CHECKED", hasSession: true },
  SESSION_MISSING: { type: "SESSION_MISSING" },
  SESSION_RESTORED: { type: "SESSION_RESTORED", account: otherAccount, home: fresh },
  AUTHENTICATED: { type: "AUTHENTICATED", account: otherAccount, home: fresh },
  CHECK_INSTALLATION: { type: "CHECK_INSTALLATION" },
  UPDATE_REQUIRED: { type: "UPDATE_REQUIRED" },
  UPDATE_PROGRESS: { type: "UPDATE_PROGRESS", ...progress, stage: "verifying", progress: 99 },
  INSTALLATION_READY: { type: "INSTALLATION_READY" },
  CANCEL_UPDATE: { type: "CANCEL_UPDATE" },
  REQUEST_TICKET: { type: "REQUEST_TICKET" },
  TICKET_GRANTED: { type: "TICKET_GRANTED" },
  GAME_STARTED: { type: "GAME_STARTED" },
  GAME_EXITED: { type: "GAME_EXITED" },
  HOME_REFRESHED: { type: "HOME_REFRESHED", accountId: account.id, home: fresh },
  LOGOUT: { type: "LOGOUT" },
  OFFLINE: { type: "OFFLINE", retryFrom: "boot", message: "Сервис недоступен" },
  FAIL: { type: "FAIL", code: "TMS-GAME-0001", message: "не вышло", detail: "TMS-GAME-0002: x", recoverable: true },
};

const keep = (s: LauncherState) => ({ kind: s.kind, account, home: home() });
const kindOnly = (kind: LauncherKind) => () => ({ kind }) as LauncherState;
const error = () => ({ kind: "error", code: "TMS-GAME-0001", message: "не вышло", detail: "TMS-GAME-0002: x", recoverable: true });
const offline = () => ({ kind: "offline", retryFrom: "boot", message: "Сервис недоступен" });
const signedOut = kindOnly("signedOut");
const moved = (kind: LauncherKind) => () => ({ kind, account, home: home() }) as LauncherState;
const refreshed = (s: LauncherState) => ({ ...s, home: fresh });

// Every valid pair and what it yields; FAIL, OFFLINE and HOME_REFRESHED are valid everywhere.
type Expect = (state: LauncherState) => unknown;
const everywhere: Partial<Record<LauncherEvent["type"], Expect>> = {
  FAIL: error,
  OFFLINE: offline,
  HOME_REFRESHED: (s) => ("account" in s ? refreshed(s) : s),
};
const valid: Record<LauncherKind, Partial<Record<LauncherEvent["type"], Expect>>> = {
  booting: { BOOTSTRAP: kindOnly("checkingLauncherUpdate") },
  checkingLauncherUpdate: { BOOTSTRAP: kindOnly("checkingLauncherUpdate"), UPDATE_CHECKED: kindOnly("restoringSession") },
  restoringSession: {
    SESSION_MISSING: signedOut,
    SESSION_RESTORED: () => ({ kind: "ready", account: otherAccount, home: fresh }),
    LOGOUT: signedOut,
  },
  signedOut: { AUTHENTICATED: () => ({ kind: "ready", account: otherAccount, home: fresh }), LOGOUT: signedOut },
  ready: { CHECK_INSTALLATION: moved("checkingInstallation"), LOGOUT: signedOut },
  checkingInstallation: {
    UPDATE_REQUIRED: () => ({
      ...keep({ kind: "updatingInstallation" } as LauncherState),
      stage: "checking",
      progress: 0,
      receivedBytes: 0,
      totalBytes: 0,
      currentPath: null,
      attempt: null,
    }),
    INSTALLATION_READY: moved("readyToPlay"),
    CANCEL_UPDATE: moved("ready"),
    LOGOUT: signedOut,
  },
  updatingInstallation: {
    UPDATE_PROGRESS: () => ({ ...keep({ kind: "updatingInstallation" } as LauncherState), ...progress, stage: "verifying", progress: 99 }),
    INSTALLATION_READY: moved("readyToPlay"),
    CANCEL_UPDATE: moved("ready"),
    LOGOUT: signedOut,
  },
  readyToPlay: { REQUEST_TICKET: moved("requestingGameTicket"), LOGOUT: signedOut },
  requestingGameTicket: { TICKET_GRANTED: moved("launching"), LOGOUT: signedOut },
  launching: { GAME_STARTED: moved("gameRunning"), LOGOUT: signedOut },
  gameRunning: { GAME_EXITED: moved("readyToPlay"), LOGOUT: signedOut },
  offline: { LOGOUT: signedOut },
  error: { LOGOUT: signedOut },
};

// The machine's states and events as the page names them, written out rather than read from the
// tables above, so a table that lost an entry leaves a hole the matrix reports.
const KINDS = [
  "booting",
  "checkingLauncherUpdate",
  "restoringSession",
  "signedOut",
  "ready",
  "checkingInstallation",
  "updatingInstallation",
  "readyToPlay",
  "requestingGameTicket",
  "launching",
  "gameRunning",
  "offline",
  "error",
] as const;
const EVENT_TYPES = [
  "BOOTSTRAP",
  "UPDATE_CHECKED",
  "SESSION_MISSING",
  "SESSION_RESTORED",
  "AUTHENTICATED",
  "CHECK_INSTALLATION",
  "UPDATE_REQUIRED",
  "UPDATE_PROGRESS",
  "INSTALLATION_READY",
  "CANCEL_UPDATE",
  "REQUEST_TICKET",
  "TICKET_GRANTED",
  "GAME_STARTED",
  "GAME_EXITED",
  "HOME_REFRESHED",
  "LOGOUT",
  "OFFLINE",
  "FAIL",
] as const;

const pairs = KINDS.flatMap((kind) => EVENT_TYPES.map((type) => [kind, type] as const));

describe("launcherReducer over every state and event", () => {
  it.each(pairs)("%s + %s", (kind, type) => {
    const state = states[kind];
    const expected = everywhere[type] ?? valid[kind][type];
    if (expected) {
      expect(launcherReducer(state, events[type])).toEqual(expected(state));
    } else {
      expect(() => launcherReducer(state, events[type])).toThrow(
        new Error(`Invalid launcher transition: ${kind} -> ${type}`),
      );
    }
  });

  it("from booting, the events reach every state and no other", () => {
    expect(INITIAL_STATE).toEqual({ kind: "booting" });
    // Both answers of the update check, so sign-in is reached the way the boot reaches it.
    const sent = [...Object.values(events), { type: "UPDATE_CHECKED", hasSession: false } as LauncherEvent];
    const seen = new Map<string, LauncherState>([[INITIAL_STATE.kind, INITIAL_STATE]]);
    const queue = [INITIAL_STATE];
    for (let state = queue.shift(); state; state = queue.shift()) {
      for (const event of sent) {
        let next: LauncherState;
        try {
          next = launcherReducer(state, event);
        } catch {
          continue;
        }
        if (!seen.has(next.kind)) {
          seen.set(next.kind, next);
          queue.push(next);
        }
      }
    }
    expect([...seen.keys()].sort()).toEqual([...KINDS].sort());
  });
});

describe("data the machine keeps", () => {
  const updating = states.updatingInstallation;

  it.each([
    [140, 100],
    [-5, 0],
    [100, 100],
    [0, 0],
    [57, 57],
  ])("progress %d is stored as %d, the other fields as received", (given, stored) => {
    const next = launcherReducer(updating, { ...events.UPDATE_PROGRESS, progress: given } as LauncherEvent);
    expect(next).toMatchObject({ progress: stored, stage: "verifying", receivedBytes: 17, totalBytes: 38, attempt: 2 });
  });

  it.each([states.ready, states.gameRunning, states.signedOut, states.error, states.booting])(
    "a refresh for another account leaves %o exactly as it was",
    (state) => {
      const event: LauncherEvent = { type: "HOME_REFRESHED", accountId: otherAccount.id, home: fresh };
      expect(launcherReducer(state, event)).toBe(state);
    },
  );

  it("a refresh during an installation replaces the home and keeps the progress", () => {
    expect(launcherReducer(updating, events.HOME_REFRESHED)).toEqual({ ...updating, home: fresh });
  });

  it.each(["INSTALLATION_READY", "CANCEL_UPDATE", "LOGOUT", "FAIL"] as const)(
    "leaving the installation with %s drops the progress fields",
    (type) => {
      const next = launcherReducer(updating, events[type]);
      for (const field of ["stage", "progress", "receivedBytes", "totalBytes", "currentPath", "attempt"]) {
        expect(next).not.toHaveProperty(field);
      }
    },
  );

  it("carries the same account and home objects along the road", () => {
    let state = states.ready;
    const start = state as Extract<LauncherState, { account: unknown }>;
    for (const type of ["CHECK_INSTALLATION", "UPDATE_REQUIRED", "INSTALLATION_READY", "REQUEST_TICKET", "TICKET_GRANTED", "GAME_STARTED", "GAME_EXITED"] as const) {
      state = launcherReducer(state, events[type]);
      expect(state).toMatchObject({ account: start.account, home: start.home });
      expect((state as typeof start).home).toBe(start.home);
    }
    expect(state.kind).toBe("readyToPlay");
  });

  it("UPDATE_CHECKED without a session goes straight to sign-in", () => {
    expect(launcherReducer(states.checkingLauncherUpdate, { type: "UPDATE_CHECKED", hasSession: false })).toEqual({ kind: "signedOut" });
  });
});

describe("answers of a road the player left", () => {
  it.each([
    ["signedOut", "INSTALLATION_READY"],
    ["signedOut", "UPDATE_PROGRESS"],
    ["signedOut", "GAME_STARTED"],
    ["error", "CANCEL_UPDATE"],
    ["readyToPlay", "GAME_EXITED"],
  ] as const)("in %s a late %s is dropped", (kind, type) => {
    const state = states[kind];
    expect(pageReducer(state, { type: "LENIENT", event: events[type] })).toBe(state);
  });

  it("a late answer that still fits is applied, and a direct invalid event still throws", () => {
    expect(pageReducer(states.launching, { type: "LENIENT", event: events.GAME_STARTED }).kind).toBe("gameRunning");
    expect(() => pageReducer(states.signedOut, events.GAME_STARTED)).toThrow("Invalid launcher transition: signedOut -> GAME_STARTED");
  });
});
