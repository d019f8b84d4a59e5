// A large installation in the real launcher window, driven through its page by WebKitGTK's own
// WebDriver against a stand-in network of its own that serves gigabytes over throttled
// connections: while the bytes pour in, the progress view's byte line moves and is redrawn at a
// pace the page can bear, and a click on the cancel button reaches the page and ends the
// installation promptly, with nothing installed and no partial file left. One screenshot per step
// goes to BUILD_FOLDER/window-e2e-large-install.
//
//   node large_install.mjs BUILD_FOLDER      (run.sh gives it its keyring, display and scratch HOME)
//
// Every wait is for a condition, with limits far above any real step. The progress's pace is
// counted, not timed: a page flooded with one event per received chunk gets thousands a second,
// hundreds of times the bound. The one time bound, on the cancel, is measured in the page and
// stays far above what the cancel takes even on a busy machine.
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";

import {
  CONTENT,
  Logs,
  signInAsDemo,
  signInForm,
  signedInHome,
  startNetwork,
  stopNetwork,
  windowTestSetting,
} from "./fixtures.mjs";
import { openLauncher, runningLaunchers, runSteps, startDriver, waitFor } from "./webdriver.mjs";

const { build, scratch, launcher, devnetProgram, buildCa, data } = windowTestSetting("large_install.mjs");
const shots = join(build, "window-e2e-large-install");
const game = join(data, "game");

// About 4 GiB in 6 files, each connection held to 20 MB/s: with the launcher's 4 downloads at a
// time (a fresh player's settings) the whole release needs at least 54 s whatever the machine,
// far longer than the steps below take to cancel it; at full rate the received chunks of the 4
// connections come by the thousand a second. Its contents are generated, so no size costs disk
// on the network's side; the launcher's partial files land in the scratch HOME.
const RELEASE = { files: 6, bytes: 4 * 2 ** 30, bytesPerSecond: 20_000_000 };
// The byte line must show this many values, one after the other, before the cancel (about 4 s).
const MOVES = 40;
// "downloading" events go out at most one per 100 ms, so over the stretch watched at most one per
// 100 ms reaches the page, and the byte line is redrawn at most as often, give or take `slack`:
// the events of up to 2 s that a busy window takes late and then all at once. The events are
// counted as the page receives them, since a flooded page may still redraw seldom: it is then too
// busy taking events to draw them.
const PACE = { everyMs: 100, slack: 20 };
// From the click on the cancel button to the home back in the page: the launcher needs a moment
// to stop its downloads and remove their partial files.
const CANCEL_LIMIT_MS = 5000;

const logs = new Logs(scratch);
// What the steps measured, said at the end.
const measured = [];

// ---- what the page shows ----------------------------------------------------------------------

/**
 * Records from now on, in page time (performance.now()): each "downloading" event as it reaches
 * the page (through a listener of its own beside the page's), each new text of the progress
 * view's byte line while a measured download shows ("X МБ из Y ГБ"), each new top heading, the
 * moment a click on the cancel button reached the page, and what replaced the progress view and
 * when. Answers the page's time origin (epoch milliseconds), to set its times beside the test's
 * clock; journal.listening turns true once the shell has taken the listener.
 */
const startInstallJournal = (session) =>
  session.execute(`
    const journal = (window.__installJournal = {
      listening: false, events: [], lines: [], headings: [], clickedAt: null, outcome: null,
    });
    const shell = window.__TAMSEL_SHELL__;
    const handler = shell.callback((message) => {
      if (message?.payload?.stage === "downloading") journal.events.push(performance.now());
    });
    shell.invoke("plugin:event|listen", { event: "installation-progress", target: "any", handler })
      .then(() => (journal.listening = true), (error) => (journal.listening = String(error)));
    const squash = (text) => (text || "").replace(/\\s+/g, " ").trim();
    let progressShown = false;
    const note = () => {
      const at = performance.now();
      const heading = squash(document.querySelector("main h1")?.textContent);
      if (heading !== "" && journal.headings[journal.headings.length - 1]?.text !== heading) {
        journal.headings.push({ text: heading, at });
      }
      const view = document.querySelector("main .progress-view");
      if (view !== null) {
        progressShown = true;
        const line = squash(view.querySelector(":scope > p")?.textContent);
        if (line.includes(" из ") && journal.lines[journal.lines.length - 1]?.text !== line) {
          journal.lines.push({ text: line, at });
        }
      } else if (progressShown && journal.outcome === null) {
        const play = document.querySelector("main .play-button");
        journal.outcome = { at, heading, button: play === null ? null : squash(play.textContent) };
      }
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
    document.addEventListener("click", (event) => {
      if (journal.clickedAt === null && event.target instanceof Element && event.target.closest(".cancel-progress")) {
        journal.clickedAt = performance.now();
      }
    }, true);
    note();
    return performance.timeOrigin;`);
const installJournal = (session) => session.execute("return window.__installJournal;");
// Parts of it only, for the questions asked again and again: the events of a flood would make
// each of them long.
const journalSize = (session) =>
  session.execute(`const journal = window.__installJournal;
    return { listening: journal.listening, events: journal.events.length, lines: journal.lines.length };`);
const journalOutcome = (session) => session.execute("return window.__installJournal.outcome;");

/**
 * How often `times` (ascending, ms) came: whether they kept to PACE (no more after the first
 * than one per PACE.everyMs of their span, plus PACE.slack), and the figures, said.
 */
function pace(times) {
  const spanMs = times[times.length - 1] - times[0];
  const allowed = Math.floor(spanMs / PACE.everyMs) + PACE.slack;
  const gaps = times.slice(1).map((at, i) => at - times[i]).sort((a, b) => a - b);
  const said =
    `${times.length} in ${(spanMs / 1000).toFixed(1)} s (at most ${allowed + 1} allowed), gaps ` +
    `${gaps[0].toFixed(0)} ms shortest and ${gaps[Math.floor(gaps.length / 2)].toFixed(0)} ms median`;
  return { kept: times.length - 1 <= allowed, said };
}

function filesUnder(folder, keep) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && keep(entry.name))
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name));
}

// ---- the steps --------------------------------------------------------------------------------

const steps = [];
const step = (name, body) => steps.push({ name, body });

let network;
let driver;
let session;
let pageOrigin;

step("boot", async () => {
  session = await openLauncher(driver, launcher);
  await signInForm(session);
});

step("signed-in", () => signInAsDemo(session));

step("downloading", async () => {
  pageOrigin = await startInstallJournal(session);
  const listening = await waitFor("the shell to take the journal's listener", async () => (await journalSize(session)).listening);
  if (listening !== true) throw new Error(`the shell refused the journal's listener: ${listening}`);
  await session.clickButton("Проверить и играть", { within: CONTENT });
  await session.waitForElement("heading", "Скачиваем недостающие файлы", { within: CONTENT });
  await waitFor(`the byte line to show ${MOVES} values`, async () => (await journalSize(session)).lines >= MOVES);
  const { events, lines } = await installJournal(session);
  // Every value the byte line shows came with an event; both listeners hear each one.
  if (events.length < lines.length) {
    throw new Error(`the journal heard ${events.length} "downloading" events while the byte line showed ${lines.length} values`);
  }
  const delivered = pace(events);
  const drawn = pace(lines.map((line) => line.at));
  measured.push(`"downloading" events: ${delivered.said}`);
  measured.push(`byte line: ${drawn.said} (${lines[0].text} → ${lines[lines.length - 1].text})`);
  if (!delivered.kept) throw new Error(`too many "downloading" events reached the page: ${delivered.said}`);
  if (!drawn.kept) throw new Error(`the byte line was redrawn too often: ${drawn.said}: ${JSON.stringify(lines)}`);
});

step("cancelled", async () => {
  const cancel = await session.waitForElement("button", "Отменить установку", { within: CONTENT });
  await waitFor("the cancel button to be enabled", () => session.enabled(cancel));
  const sentAt = Date.now();
  await session.command("POST", `/element/${cancel.id}/click`, {});
  await waitFor("the cancelled installation to give the progress view way", () => journalOutcome(session));
  const { outcome, clickedAt, headings } = await installJournal(session);
  if (outcome === null || outcome.button !== "Проверить и играть") {
    throw new Error(`the progress view gave way to ${JSON.stringify(outcome)}`);
  }
  const tookMs = pageOrigin + outcome.at - sentAt;
  const reachedMs = clickedAt === null ? null : pageOrigin + clickedAt - sentAt;
  measured.push(
    `cancel: the click reached the page ${reachedMs === null ? "never" : `after ${reachedMs.toFixed(0)} ms`}, ` +
      `the home was back after ${tookMs.toFixed(0)} ms`,
  );
  if (clickedAt === null) throw new Error("the click on the cancel button never reached the page");
  if (tookMs > CANCEL_LIMIT_MS) {
    throw new Error(`the cancelled installation gave the home back ${tookMs.toFixed(0)} ms after the click`);
  }
  // Stopped during the downloads: the page went from downloading straight back to the home, and
  // nothing was placed.
  const shown = headings.map((heading) => heading.text);
  if (shown.includes("Готовим установку") || shown.includes("Проверяем целостность")) {
    throw new Error(`the installation went past its downloads: ${JSON.stringify(shown)}`);
  }
  const release = network.releases.find((one) => one.channel === "beta");
  const states = filesUnder(game, (name) => name === "managed-state.json");
  const naming = states.filter((file) => readFileSync(file, "utf8").includes(`"${release.id}"`));
  if (naming.length > 0) throw new Error(`the cancelled release ${release.id} is recorded as installed: ${naming}`);
  const partial = filesUnder(game, (name) => name.endsWith(".part"));
  if (partial.length > 0) throw new Error(`the cancelled downloads left ${partial.join(", ")}`);
  await signedInHome(session, { installed: false });
});

// ---- the run ----------------------------------------------------------------------------------

async function main() {
  rmSync(shots, { recursive: true, force: true });
  mkdirSync(shots, { recursive: true });
  const started = Date.now();
  // A free port with a copy of the build's CA: 127.0.0.1:443 is left to the journey, and this
  // network's certificate does not replace the one the journey's network leaves there.
  const ca = join(scratch, "ca");
  mkdirSync(ca);
  for (const name of ["ca.pem", "ca.key"]) copyFileSync(join(buildCa, name), join(ca, name));
  network = await startNetwork({
    program: devnetProgram,
    listen: "127.0.0.1:0",
    ca,
    args: [
      "--release-files", String(RELEASE.files),
      "--release-bytes", String(RELEASE.bytes),
      "--throttle", String(RELEASE.bytesPerSecond),
    ],
    logs,
    // Every byte of the release is hashed before the first is served.
    limit: 300_000,
  });
  if (!network.child) throw new Error(`the stand-in network did not start: ${network.why}`);
  const release = network.releases.find((one) => one.channel === "beta");
  if (!release) throw new Error("the stand-in network did not say which release it serves");
  const env = { ...process.env, TAMSEL_DEVNET_ADDRESS: `127.0.0.1:${network.port}` };
  driver = await startDriver({ program: "WebKitWebDriver", env, output: logs.open("driver-and-launcher.log").fd });
  console.log(
    `stand-in network on 127.0.0.1:${network.port} serving ${release.id}: ${release.files} files, ` +
      `${release.bytes} bytes at ${RELEASE.bytesPerSecond} bytes a second a connection; screenshots in ${shots}`,
  );
  const passed = await runSteps(steps, { shots, session: () => session });
  for (const line of measured) console.log(`measured: ${line}`);
  console.log(`window large installation: ${passed} of ${steps.length} steps passed in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  return passed === steps.length;
}

async function cleanUp() {
  try {
    if (session && driver && runningLaunchers(driver).length > 0) await session.delete();
  } catch {
    // The driver ends the launcher with itself.
  }
  if (driver) await driver.stop();
  await stopNetwork(network);
}

let ok = false;
try {
  ok = await main();
} catch (error) {
  console.log(`window large installation could not run: ${error.stack ?? error}`);
}
await cleanUp();
if (!ok) logs.show();
process.exit(ok ? 0 : 1);
