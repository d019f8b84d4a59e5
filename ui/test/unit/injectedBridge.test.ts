// The shell's injected bridge script on its own, in a bare script context with a stand-in for
// WebKit's message channel: what it posts and how it turns the shell's answers into promises.
import { readFileSync } from "node:fs";
import vm from "node:vm";
import { describe, expect, it } from "vitest";

const source = readFileSync(
  new URL("../../../src/shell/scripts/bridge.js", import.meta.url),
  "utf8",
);
const secret = "ab".repeat(32);

type Shell = {
  invoke(cmd: unknown, args?: unknown): Promise<unknown>;
  callback(fn: unknown): number;
  run(id: number, message: unknown): void;
};

// Runs the script as the shell injects it; `answer` plays the shell for each posted text.
function injected(answer: (posted: string) => unknown) {
  const posted: string[] = [];
  const context = vm.createContext({});
  const window = vm.runInContext("this", context) as Record<string, unknown>;
  window.window = window;
  window.webkit = {
    messageHandlers: {
      tamselBridge: {
        postMessage(text: string) {
          posted.push(text);
          return Promise.resolve(answer(text));
        },
      },
    },
  };
  vm.runInContext(source.replace("@PAGE_SECRET@", secret), context);
  return { shell: window.__TAMSEL_SHELL__ as Shell, posted };
}

describe("the injected bridge", () => {
  it("sends its load's secret with every call, and always an arguments object", async () => {
    const { shell, posted } = injected(() => JSON.stringify({ ok: 7 }));
    await expect(shell.invoke("poll_game")).resolves.toBe(7);
    await expect(shell.invoke("list_music_library", { search: "дождь" })).resolves.toBe(7);
    expect(posted.map((text) => JSON.parse(text))).toEqual([
      { secret, cmd: "poll_game", args: {} },
      { secret, cmd: "list_music_library", args: { search: "дождь" } },
    ]);
  });

  it("rejects with plain text only", async () => {
    const answers: unknown[] = [
      JSON.stringify({ err: "TMS-NET-0001: API connection failed" }),
      "not json",
      JSON.stringify({ neither: true }),
      undefined,
    ];
    const { shell } = injected(() => answers.shift());
    const outcomes = [];
    for (let i = 0; i < 4; i += 1) {
      outcomes.push(await shell.invoke("get_home_snapshot").catch((error: unknown) => error));
    }
    expect(outcomes).toEqual([
      "TMS-NET-0001: API connection failed",
      "invalid answer from the shell",
      "invalid answer from the shell",
      "invalid answer from the shell",
    ]);
  });

  it("keeps arguments JSON cannot carry in the page, naming at most a prefix of the command", async () => {
    const { shell, posted } = injected(() => JSON.stringify({ ok: null }));
    const refusal = await shell.invoke("x".repeat(1000), { count: 1n }).catch((e: unknown) => e);
    expect(typeof refusal).toBe("string");
    expect(String(refusal).startsWith(`invalid arguments for ${"x".repeat(64)}: `)).toBe(true);
    expect(String(refusal)).not.toContain("x".repeat(65));
    expect(posted).toEqual([]);
  });

  it("is frozen and delivers to registered callbacks", () => {
    const { shell } = injected(() => JSON.stringify({ ok: null }));
    const seen: unknown[] = [];
    const id = shell.callback((message: unknown) => seen.push(message));
    shell.run(id, { event: "e", id: 1, payload: 2 });
    shell.run(id + 1, "nobody");
    expect(seen).toEqual([{ event: "e", id: 1, payload: 2 }]);
    expect(Object.isFrozen(shell)).toBe(true);
    expect(() => shell.callback("not a function")).toThrow("callback expects a function");
  });
});
