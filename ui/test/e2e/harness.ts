// The end-to-end harness: the built page served on 127.0.0.1 under the shell's content security
// policy, Debian's chromium driven by playwright-core, and a fake __TAMSEL_SHELL__ whose calls are
// answered by the test.
import { randomBytes } from "node:crypto";
import { mkdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";

import { chromium, type Browser, type BrowserContext, type Page, type Request } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect } from "vitest";

const dist = process.env.TAMSEL_DIST ?? "";
const screenshots = process.env.TAMSEL_SCREENSHOTS ?? join(tmpdir(), "tamsel-screenshots");
const executablePath = process.env.TAMSEL_CHROMIUM ?? "/usr/bin/chromium";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".svg": "image/svg+xml",
};

// The shell's policy for its pages, built as the shell builds it: the base policy with the build's
// apex domain, then a script-src of 'self' and a fresh nonce per load (the page has no inline
// scripts, so no hashes).
export function pagePolicy(apex: string, nonce: string): string {
  return (
    "default-src 'self'; connect-src ipc: http://ipc.localhost; " +
    `img-src 'self' data: https://${apex}; style-src 'self'; font-src 'self'; object-src 'none'; ` +
    "base-uri 'none'; frame-src 'none'; form-action 'none'" +
    `; script-src 'self' 'nonce-${nonce}'`
  );
}

export function serveDist(): Promise<{ server: Server; origin: string }> {
  const apex = process.env.TAMSEL_APEX_DOMAIN || "localhost";
  const server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    const file = normalize(join(dist, path === "/" ? "index.html" : path));
    let body: Buffer;
    try {
      if (!file.startsWith(normalize(dist)) || !statSync(file).isFile()) throw new Error("no file");
      body = readFileSync(file);
    } catch {
      response.writeHead(404).end();
      return;
    }
    const headers: Record<string, string> = { "content-type": TYPES[extname(file)] ?? "application/octet-stream" };
    if (file.endsWith(".html")) {
      headers["content-security-policy"] = pagePolicy(apex, randomBytes(16).toString("base64"));
    }
    response.writeHead(200, headers).end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({ server, origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}` });
    });
  });
}

// Playwright gives the browser a fresh profile folder of its own (it refuses --user-data-dir).
export async function launchBrowser(): Promise<{ browser: Browser; close: () => Promise<void> }> {
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

export type Handler = (args: Record<string, unknown> | undefined) => unknown;

/** An answer the test gives later. */
export class Held<T = unknown> {
  promise: Promise<T>;
  resolve!: (value: T) => void;
  reject!: (reason: unknown) => void;
  constructor() {
    this.promise = new Promise<T>((resolve, reject) => {
      this.resolve = resolve;
      this.reject = reject;
    });
  }
}

// Runs in the page before any page script, like the shell's own injection: a frozen object whose
// invoke rejects with plain text. Also records policy violations, and stands in for the clipboard.
// A page loaded with "?preview" gets no shell.
function shellScript() {
  const w = window as unknown as Record<string, unknown>;
  const copied: string[] = [];
  w.__copied = copied;
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: async (text: string) => void copied.push(text) },
  });
  document.addEventListener("securitypolicyviolation", (event) => {
    (w.__reportViolation as (text: string) => void)(`${event.violatedDirective} ${event.blockedURI}`);
  });
  if (location.protocol !== "http:" || location.search === "?preview") return;
  const callbacks = new Map<number, (message: unknown) => void>();
  let next = 1;
  // How many answers have reached the page, for Session.settle.
  w.__answered = 0;
  const call = w.__shellCall as (cmd: string, args: unknown) => Promise<{ ok?: unknown; err?: string }>;
  const shell = Object.freeze({
    invoke(cmd: string, args?: Record<string, unknown>) {
      return call(cmd, args ?? null).then((answer) => {
        w.__answered = (w.__answered as number) + 1;
        return "err" in answer ? Promise.reject(answer.err) : answer.ok;
      });
    },
    callback(fn: (message: unknown) => void) {
      const id = next++;
      callbacks.set(id, fn);
      return id;
    },
    run(id: number, message: unknown) {
      callbacks.get(id)?.(message);
    },
  });
  Object.defineProperty(window, "__TAMSEL_SHELL__", { value: shell, writable: false, configurable: false });
}

/**
 * One page with its fake shell, reused from test to test (a fresh page costs a renderer process):
 * each test resets it and loads the page anew, with or without the shell.
 */
export class Session {
  calls: Array<[string, Record<string, unknown> | undefined]> = [];
  handlers = new Map<string, Handler>();
  violations: string[] = [];
  errors: string[] = [];
  /** How many times the harness has navigated: each navigation leaves the document before it. */
  private documents = 0;
  private constructor(
    readonly context: BrowserContext,
    readonly page: Page,
    readonly origin: string,
  ) {}

  static async open(browser: Browser, origin: string): Promise<Session> {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "ru-RU" });
    const page = await context.newPage();
    const session = new Session(context, page, origin);
    await page.exposeFunction("__reportViolation", (text: string) => session.violations.push(text));
    await page.exposeFunction("__shellCall", async (cmd: string, args: Record<string, unknown> | null) => {
      session.calls.push([cmd, args ?? undefined]);
      const handler = session.handlers.get(cmd);
      try {
        if (!handler) throw `Command ${cmd} not found`;
        const ok = await handler(args ?? undefined);
        return { ok: ok === undefined ? null : ok };
      } catch (reason) {
        return { err: String(reason) };
      }
    });
    await page.addInitScript(shellScript);
    page.on("pageerror", (error) => session.errors.push(String(error)));
    // Failed loads are judged by their address below, not by the console's wording.
    page.on("console", (message) => {
      if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
        session.errors.push(message.text());
      }
    });
    // The page requests nothing but its own files (a browser's favicon request aside).
    page.on("response", (response) => {
      const url = new URL(response.url());
      if (response.status() >= 400 && url.pathname !== "/favicon.ico") {
        session.errors.push(`${response.status()} ${url.pathname}`);
      }
    });
    // A load cut short because the harness itself left the document that made it (the next test's
    // load, or the reset after a test) is no failure of the page; any other failed load is.
    const madeBy = new WeakMap<Request, number>();
    page.on("request", (request) => madeBy.set(request, session.documents));
    page.on("requestfailed", (request) => {
      const left = (madeBy.get(request) ?? session.documents) < session.documents;
      if (left && request.failure()?.errorText === "net::ERR_ABORTED") return;
      session.errors.push(`failed ${request.url()}`);
    });
    return session;
  }

  /** Leaves the page and forgets everything the last test set up or saw. */
  async reset(): Promise<void> {
    await this.navigate("about:blank");
    this.calls = [];
    this.handlers.clear();
    this.violations = [];
    this.errors = [];
    this.page.removeAllListeners("dialog");
  }

  answer(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /** Answers `cmd` with the next of `held`'s promises, one per call. */
  hold<T>(cmd: string): Held<T>[] {
    const held: Held<T>[] = [];
    this.answer(cmd, () => {
      const answer = new Held<T>();
      held.push(answer);
      return answer.promise;
    });
    return held;
  }

  /** Loads the page; without the shell it runs as the browser preview. */
  async load({ shell = true } = {}): Promise<void> {
    await this.navigate(shell ? `${this.origin}/` : `${this.origin}/?preview`);
  }

  private async navigate(url: string): Promise<void> {
    this.documents += 1;
    await this.page.goto(url);
  }

  /**
   * Waits until the page holds the answer to every call made so far and has run what they set
   * off (a frame and a task later), instead of sleeping for a time a busy machine may overrun.
   * Every call must have been answered, held ones included.
   */
  async settle(): Promise<void> {
    await this.page.waitForFunction(
      (count) => ((window as unknown as { __answered: number }).__answered ?? 0) >= count,
      this.calls.length,
    );
    await this.page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0))));
  }

  names(): string[] {
    return this.calls.map(([cmd]) => cmd);
  }

  count(cmd: string): number {
    return this.names().filter((name) => name === cmd).length;
  }

  /** Delivers an event to the handler the page registered for it, as native code does. */
  async emit(event: string, payload: unknown): Promise<void> {
    const listen = [...this.calls].reverse().find(([cmd, args]) => cmd === "plugin:event|listen" && args?.event === event);
    if (!listen) throw new Error(`the page does not listen to ${event}`);
    const handler = listen[1]!.handler as number;
    await this.page.evaluate(
      ({ handler, event, payload }) => window.__TAMSEL_SHELL__!.run(handler, { event, id: 1, payload }),
      { handler, event, payload },
    );
  }

  async copied(): Promise<string[]> {
    return this.page.evaluate(() => (window as unknown as { __copied: string[] }).__copied);
  }

  async screenshot(name: string): Promise<void> {
    mkdirSync(screenshots, { recursive: true });
    await this.page.screenshot({ path: join(screenshots, `${name}.png`) });
  }

  async close(): Promise<void> {
    await this.context.close();
  }
}

/**
 * A test file's page: one server and browser for the file, one page reused from test to test, and
 * after every test a reset that fails it on any policy violation or script error it left. The
 * session and origin are there once the file's first hook has run.
 */
export function pageSuite(): { readonly session: Session; readonly origin: string } {
  const suite = {} as { session: Session; origin: string };
  let server: Server | undefined;
  let closeBrowser: (() => Promise<void>) | undefined;
  beforeAll(async () => {
    let browser: Browser;
    ({ server, origin: suite.origin } = await serveDist());
    ({ browser, close: closeBrowser } = await launchBrowser());
    suite.session = await Session.open(browser, suite.origin);
  });
  afterAll(async () => {
    await suite.session?.close();
    await closeBrowser?.();
    server?.close();
  });
  afterEach(async () => {
    const { violations, errors } = suite.session;
    await suite.session.reset();
    expect(violations).toEqual([]);
    expect(errors).toEqual([]);
  });
  return suite;
}

/** The launcher's answers for a normal boot; each test changes what it needs. */
export function bootAnswers(session: Session, restored: unknown): Session {
  return session
    .answer("plugin:updater|check", () => null)
    .answer("get_environment_snapshot", () => ({
      os: "linux",
      arch: "x86_64",
      totalMemoryMb: 16384,
      managedGameDirectory: "/home/player/.local/share/dev.tamsel.launcher/game",
      native: true,
    }))
    .answer("load_settings", () => ({
      gameDirectory: null,
      ramMb: 4096,
      width: 1280,
      height: 720,
      fullscreen: false,
      closeBehavior: "keep-open",
      language: "ru",
      downloadConcurrency: 4,
    }))
    .answer("get_api_connection", () => ({ configured: true, mode: "staging" }))
    .answer("restore_session", () => restored)
    .answer("plugin:event|listen", () => 17)
    .answer("plugin:event|unlisten", () => {
      throw "plugin:event|unlisten not allowed on window main";
    });
}

export const account = {
  id: "0f8fad5b-d9cb-469f-a165-70867728950e",
  username: "nightbeat",
  minecraftUuid: "7c9e6679-7425-40de-944b-e07fc1f90ae7",
};

export const home = {
  capabilities: {
    localAccounts: true,
    microsoftAccounts: false,
    registrationUrl: "https://localhost/register",
    environment: "staging",
  },
  server: { state: "online", onlinePlayers: 42, maxPlayers: 200, checkedAt: "2026-12-16T09:30:15Z" },
  news: [
    {
      id: "n1",
      title: "<b>Концерт</b> в субботу",
      summary: "Сцена у спавна, начало в 20:00. <img src=x onerror=alert(1)>",
      publishedAt: "2026-12-12T18:00:00Z",
    },
    { id: "n2", title: "Новые пластинки", summary: "Три новых трека в библиотеке.", publishedAt: "когда-нибудь" },
  ],
};
