// A small W3C WebDriver client for WebKitGTK's driver (WebKitWebDriver), speaking the HTTP
// protocol with Node's fetch: sessions, elements found the way a player finds them (by role and
// the text they show), clicks, typing, files for a file field, scripts, screenshots, and waits
// that poll a condition up to a generous limit; the launcher opened and closed under the driver;
// and a test's steps run one after the other, with one screenshot each.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// The key WebDriver names element references by.
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// The limit of one wait: far above any real step (an installation of the demo release takes a few
// seconds on a busy machine); it only turns a hang into a failure.
export const WAIT_LIMIT_MS = 120_000;
// How often a condition is asked again: each question is a round trip to the window anyway.
const POLL_MS = 50;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class WebDriverError extends Error {
  constructor(command, status, value) {
    super(`${command}: ${value?.error ?? `HTTP ${status}`}: ${value?.message ?? JSON.stringify(value)}`);
    this.code = value?.error;
  }
}

/** A port the loopback interface has free right now. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * Polls `question` until it answers something truthy and returns that; fails after `limit` with
 * `what` and the last answer or error. Errors count as "not yet" (an element mid-render), so a
 * condition that can never hold shows its cause at the end.
 */
export async function waitFor(what, question, { limit = WAIT_LIMIT_MS } = {}) {
  const deadline = Date.now() + limit;
  let last;
  for (;;) {
    try {
      const answer = await question();
      if (answer) return answer;
      last = answer;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      const detail = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`waited ${limit / 1000} s for ${what}; last answer: ${detail}`);
    }
    await pause(POLL_MS);
  }
}

/** WebKitWebDriver on a free port, answering once its status says it is ready. */
export async function startDriver({ program, env, output }) {
  const port = await freePort();
  const child = spawn(program, [`--port=${port}`], { env, stdio: ["ignore", output, output] });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  let gone = null;
  void exited.then((how) => (gone = how));
  const driver = new Driver(`http://127.0.0.1:${port}`, child, exited);
  await waitFor("the WebDriver to answer its status", async () => {
    if (gone) throw new Error(`WebKitWebDriver ended (${JSON.stringify(gone)})`);
    const status = await driver.request("GET", "/status");
    return status?.ready === true;
  }, { limit: 60_000 });
  return driver;
}

class Driver {
  constructor(base, child, exited) {
    this.base = base;
    this.child = child;
    this.exited = exited;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new WebDriverError(`${method} ${path}`, response.status, { message: text });
    }
    if (!response.ok || (parsed.value && typeof parsed.value === "object" && "error" in parsed.value)) {
      throw new WebDriverError(`${method} ${path}`, response.status, parsed.value);
    }
    return parsed.value;
  }

  /** A new session: the driver starts the program its capabilities name. */
  async newSession(capabilities) {
    const value = await this.request("POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    return new Session(this, value.sessionId, value.capabilities);
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGTERM");
    await this.exited;
  }
}

// The page-side finder: elements by role and the name a player reads, visible ones only unless
// asked otherwise, inside a container (an element, or a selector of a landmark asked again each
// time) or the whole page. Names are compared after collapsing white space; `exact: false` takes
// a name that contains the text, `pattern` one that a regular expression matches.
const LOCATE = `
const [query, root] = arguments;
const squash = (text) => (text || "").replace(/\\s+/g, " ").trim();
const visible = (element) => element.getClientRects().length > 0 &&
  getComputedStyle(element).visibility !== "hidden";
const selectors = {
  button: "button, [role=button]",
  heading: "h1, h2, h3, h4, h5, h6, [role=heading]",
  field: "input, select, textarea",
  status: "[role=status]",
  alert: "[role=alert]",
  progressbar: "[role=progressbar]",
  image: "img, [role=img]",
  option: "option",
  text: "body *",
};
const labelOf = (element) => {
  const named = element.getAttribute("aria-label");
  if (named) return squash(named);
  const by = element.getAttribute("aria-labelledby");
  if (by) return squash(by.split(/\\s+/).map((id) => document.getElementById(id)?.textContent).join(" "));
  if (element.labels && element.labels.length > 0) {
    // A label's own words, without the text of the control inside it.
    const label = element.labels[0].cloneNode(true);
    for (const inner of label.querySelectorAll("input, select, textarea")) inner.remove();
    return squash(label.textContent);
  }
  return squash(element.textContent);
};
const within = typeof root === "string" ? document.querySelector(root) : (root ?? document);
if (within === null) return query.all ? [] : null;
const pattern = query.pattern === undefined ? null : new RegExp(query.pattern);
const matches = (name) => (pattern === null || pattern.test(name)) && (query.name === undefined ||
  (query.exact === false ? name.includes(query.name) : name === query.name));
const found = [...within.querySelectorAll(selectors[query.role])].filter((element) => {
  if (!query.hidden && !visible(element)) return false;
  if (query.role === "text") {
    // The innermost element showing the text.
    if ([...element.children].some((child) => matches(squash(child.textContent)))) return false;
    return matches(squash(element.textContent));
  }
  return matches(labelOf(element));
});
return query.all ? found : (found[0] ?? null);
`;

// Elements travel as {id}; nothing else the client passes has that one key.
const isElement = (value) => value !== null && typeof value === "object" && Object.keys(value).join() === "id";
const reference = (element) => ({ [ELEMENT]: element.id });
const asElement = (value) => (value && typeof value === "object" && ELEMENT in value ? { id: value[ELEMENT] } : null);

class Session {
  constructor(driver, id, capabilities) {
    this.driver = driver;
    this.id = id;
    this.capabilities = capabilities;
  }

  command(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  /** Runs `script` (a function body: `arguments` are `args`) in the page and answers its value. */
  async execute(script, args = []) {
    const mapped = args.map((arg) => (isElement(arg) ? reference(arg) : arg));
    const value = await this.command("POST", "/execute/sync", { script, args: mapped });
    return asElement(value) ?? (Array.isArray(value) ? value.map((v) => asElement(v) ?? v) : value);
  }

  /** The first element of `role` named `name` (see LOCATE), or null. */
  find(role, name, { within = null, hidden = false, exact = true, pattern, all = false } = {}) {
    return this.execute(LOCATE, [{ role, name, hidden, exact, pattern, all }, within]);
  }

  /** Waits for the element and answers it. */
  waitForElement(role, name, options = {}) {
    const shown = typeof name === "string" ? `"${name}"` : "any name";
    return waitFor(`a ${role} ${shown}`, () => this.find(role, name, options), options);
  }

  async enabled(element) {
    return this.command("GET", `/element/${element.id}/enabled`);
  }

  /** Waits until the element is enabled, then clicks it as a player would. */
  async click(element) {
    await waitFor("the element to be enabled", () => this.enabled(element));
    await this.command("POST", `/element/${element.id}/click`, {});
  }

  async clickButton(name, options = {}) {
    const button = await this.waitForElement("button", name, options);
    await this.click(button);
    return button;
  }

  /**
   * Empties a field and types `text` into it, until the field holds exactly that. On a busy
   * machine the page can still be redrawing the emptied field when the keys arrive, and they then
   * land beside its old value: the field is emptied and typed into again.
   */
  async type(element, text) {
    await waitFor(`the field to hold "${text}"`, async () => {
      if ((await this.property(element, "value")) === text) return true;
      await this.command("POST", `/element/${element.id}/clear`, {});
      if ((await this.property(element, "value")) !== "") return false;
      await this.command("POST", `/element/${element.id}/value`, { text });
      return (await this.property(element, "value")) === text;
    });
  }

  /** Hands a file to a file field, as the file chooser would. */
  async sendFile(element, path) {
    await this.command("POST", `/element/${element.id}/value`, { text: path });
  }

  property(element, name) {
    return this.command("GET", `/element/${element.id}/property/${name}`);
  }

  text(element) {
    return this.command("GET", `/element/${element.id}/text`);
  }

  /**
   * Waits until the page has drawn what it holds now: the driver's picture is the window's last
   * presented frame, which on a busy machine can lag the page by a few.
   */
  async painted() {
    await this.command("POST", "/execute/async", {
      script: "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
      args: [],
    });
  }

  /** The window's pixels as a PNG. */
  async windowScreenshot() {
    await this.painted();
    return Buffer.from(await this.command("GET", "/screenshot"), "base64");
  }

  async screenshot(file) {
    writeFileSync(file, await this.windowScreenshot());
  }

  /** The element's pixels as a PNG. */
  async elementScreenshot(element) {
    await this.painted();
    return Buffer.from(await this.command("GET", `/element/${element.id}/screenshot`), "base64");
  }

  url() {
    return this.command("GET", "/url");
  }

  async delete() {
    await this.driver.request("DELETE", `/session/${this.id}`);
  }
}

// ---- the launcher under the driver ----------------------------------------------------------

function processes() {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const name = stat.slice(stat.indexOf("(") + 1, close);
      const [state, ppid] = stat.slice(close + 2).split(" ");
      found.push({ pid: Number(entry), name, state, ppid: Number(ppid) });
    } catch {
      // Gone while listed.
    }
  }
  return found;
}

/** The launchers the driver started that have not ended. */
export const runningLaunchers = (driver) =>
  processes().filter((p) => p.ppid === driver.child.pid && p.name.startsWith("tamsel-launch") && p.state !== "Z");

/** A session whose window is the launcher `binary` showing its app page. */
export async function openLauncher(driver, binary) {
  const session = await driver.newSession({
    "webkitgtk:browserOptions": { binary, args: ["--automation"] },
  });
  const url = await session.url();
  if (!url.startsWith("tamsel://localhost/")) throw new Error(`the window shows ${url}, not the app page`);
  return session;
}

/** Ends the session, which closes the window: the launcher must be gone before anything goes on. */
export async function closeLauncher(driver, session) {
  await session.delete();
  await waitFor("the launcher to end with its window", () => runningLaunchers(driver).length === 0);
}

// ---- the steps --------------------------------------------------------------------------------

/**
 * Runs `steps` ({name, body}) in order until one fails, each followed by a screenshot of the
 * window that `session()` answers then, into `shots` as NN-name.png (a failed step's as
 * NN-name-failed.png). Prints one line per step; answers how many passed.
 */
export async function runSteps(steps, { shots, session }) {
  let passed = 0;
  for (const [index, { name, body }] of steps.entries()) {
    const shot = join(shots, `${String(index + 1).padStart(2, "0")}-${name}`);
    const at = Date.now();
    try {
      await body();
      await session().screenshot(`${shot}.png`);
      passed++;
      console.log(`ok ${index + 1} - ${name} (${((Date.now() - at) / 1000).toFixed(1)} s)`);
    } catch (error) {
      console.log(`not ok ${index + 1} - ${name}: ${error.stack ?? error}`);
      await session()?.screenshot(`${shot}-failed.png`).then(
        () => console.log(`  what the window showed: ${shot}-failed.png`),
        () => undefined,
      );
      break;
    }
  }
  return passed;
}
