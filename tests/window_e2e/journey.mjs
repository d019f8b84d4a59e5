// A player's road through the real launcher window, driven through its page by WebKitGTK's own
// WebDriver against a stand-in network of its own: boot, sign-in, the installation with its live
// progress (held mid-download by a stalled file, then cancelled and run again), the game started
// and its end reported, the settings saved and read back after a restart of the launcher (their
// drop-downs and number fields drawn as the page styles them, not as the toolkit's widgets), a
// skin uploaded and shown, a song published and a library song opened in the studio, and the
// sign-out.
// One screenshot per step goes to BUILD_FOLDER/window-e2e.
//
//   node journey.mjs BUILD_FOLDER      (run.sh gives it its keyring, display and scratch HOME)
//
// Every wait is for a condition, with limits far above any real step.
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  CONTENT,
  DEMO,
  Logs,
  SIDE_BAR,
  decodePng,
  encodePng,
  shareOfColour,
  signInAsDemo,
  signInForm,
  signedInHome,
  startNetwork,
  stopNetwork,
  windowTestSetting,
  writeNbs,
} from "./fixtures.mjs";
import {
  closeLauncher,
  openLauncher as openWindow,
  runningLaunchers,
  runSteps,
  startDriver,
  waitFor,
} from "./webdriver.mjs";

const { build, scratch, launcher, devnetProgram, buildCa, data } = windowTestSetting("journey.mjs");
const shots = join(build, "window-e2e");
const game = join(data, "game");

// The first game file the installation asks the artifact origin for sends one byte and then
// nothing until the launcher lets go: the progress view stays up, with its percentage, for as
// long as the journey needs to look at it.
const STALLED_DOWNLOAD = { host: "localhost", path: "/sha256/*", count: 1, bodyBytes: 1, end: "stall" };
// The skin: one colour over the whole image, so the preview shows it wherever it draws.
const SKIN_RGB = [32, 160, 96];
// The songs page lists a file under its name without ".nbs".
const SONG_FILE = "journey-song.nbs";
const SONG_ROW = "journey-song";
const DISC_TITLE = "Journey disc";
// A key above the game's own range (33 to 57), which the network warns about.
const EXTENDED_KEY = 60;
// A song of the stand-in network's seeded library, and the file the launcher stores it as.
const LIBRARY_SONG = { title: "Колыбельная", file: "seed-kolybelnaya.nbs" };

const logs = new Logs(scratch);

// ---- the stand-in network -----------------------------------------------------------------

const networkOn = (listen, ca) =>
  startNetwork({ program: devnetProgram, listen, ca, args: ["--fault", JSON.stringify(STALLED_DOWNLOAD)], logs });

/**
 * The network on 127.0.0.1:443 when that port is free, with the build's CA folder, so the web
 * view (whose own image loads go to 127.0.0.1:443 and which accepts the certificate the network
 * leaves there) can show the skin; otherwise on a free port with a copy of the CA, without the
 * image check.
 */
async function startStandInNetwork() {
  const own = await networkOn("127.0.0.1:443", buildCa);
  if (own.child) return { ...own, imagesReachIt: true };
  const ca = join(scratch, "ca");
  mkdirSync(ca);
  for (const name of ["ca.pem", "ca.key"]) copyFileSync(join(buildCa, name), join(ca, name));
  const elsewhere = await networkOn("127.0.0.1:0", ca);
  if (!elsewhere.child) throw new Error(`the stand-in network did not start: ${elsewhere.why}`);
  return { ...elsewhere, imagesReachIt: false, why443: own.why };
}

// ---- the launcher under the driver ----------------------------------------------------------

const openLauncher = (driver) => openWindow(driver, launcher);

// ---- what the page shows ----------------------------------------------------------------------

/** The page's top headings from now on, in the order shown (one shown again in a row counts once). */
async function startHeadingJournal(session) {
  await session.execute(`
    window.__journeyHeadings = [];
    const note = () => {
      for (const heading of document.querySelectorAll("h1")) {
        const text = heading.textContent.replace(/\\s+/g, " ").trim();
        const seen = window.__journeyHeadings;
        if (text !== "" && seen[seen.length - 1] !== text) seen.push(text);
      }
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
    note();
  `);
}
const headingJournal = (session) => session.execute("return window.__journeyHeadings;");

const sideBarEntry = (session, name) => session.clickButton(name, { within: SIDE_BAR });

function filesNamed(folder, name) {
  const found = [];
  if (!existsSync(folder)) return found;
  for (const entry of readdirSync(folder, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name === name) found.push(join(entry.parentPath ?? entry.path, entry.name));
  }
  return found;
}

/** The stand-in game's record: [tag, text] items, each "tag count\n" then count bytes and "\n". */
function readGameRecord(bytes) {
  const items = [];
  let at = 0;
  while (at < bytes.length) {
    const line = bytes.indexOf(0x0a, at);
    const [tag, count] = bytes.toString("utf8", at, line).split(" ");
    const start = line + 1;
    items.push([tag, bytes.toString("utf8", start, start + Number(count))]);
    at = start + Number(count) + 1;
  }
  return items;
}

// ---- the steps --------------------------------------------------------------------------------

const steps = [];
const step = (name, body) => steps.push({ name, body });
const skips = [];

let network;
let driver;
let session;

step("boot", async () => {
  session = await openLauncher(driver);
  await signInForm(session);
});

step("signed-in", () => signInAsDemo(session));

step("installing", async () => {
  await session.clickButton("Проверить и играть", { within: CONTENT });
  await session.waitForElement("heading", "Скачиваем недостающие файлы");
  // The live percentage, and the bar's value read in the same moment, agree.
  const { text, value } = await waitFor("the progress view's percentage", () => session.execute(`
    const bar = document.querySelector("main [role=progressbar][aria-valuenow]");
    const text = [...document.querySelectorAll("main *")]
      .map((element) => element.childElementCount === 0 ? element.textContent.trim() : "")
      .find((line) => /^\\d{1,3}%$/.test(line));
    return bar && text ? { text, value: bar.getAttribute("aria-valuenow") } : null;`));
  const percent = Number(text.replace("%", ""));
  if (!(percent >= 0 && percent <= 100) || Number(value) !== percent) {
    throw new Error(`the progress view shows ${text} on a bar of ${value}`);
  }
});

step("install-cancelled", async () => {
  await session.clickButton("Отменить установку", { within: CONTENT });
  await signedInHome(session, { installed: false });
});

step("installed", async () => {
  await session.clickButton("Проверить и играть", { within: CONTENT });
  await signedInHome(session, { installed: true });
});

step("game-ended", async () => {
  const records = () => filesNamed(game, "stand-in-record").filter((file) => !file.includes("noteblockstudio"));
  if (records().length !== 0) throw new Error("the game left a record before it was started");
  await startHeadingJournal(session);
  await session.clickButton("Играть", { within: CONTENT });
  // Back home ready to play once the game's end is reported, having shown that it ran.
  await waitFor("the game's end to bring back the home", async () => {
    const seen = await headingJournal(session);
    return seen.includes("Minecraft запускается") && (await session.find("button", "Играть", { within: CONTENT }));
  });
  await signedInHome(session, { installed: true });
  // From the home: the launch's preparation, the running game, the home again; nothing else.
  const seen = await headingJournal(session);
  if (JSON.stringify(seen) !== JSON.stringify(["Тамсел", "Готовим запуск", "Minecraft запускается", "Тамсел"])) {
    throw new Error(`the launch showed ${JSON.stringify(seen)}`);
  }
  // The stand-in game wrote down how it was started: as the signed-in player, its one-time ticket
  // on standard input.
  const [record] = await waitFor("the stand-in game's record", () => records().length === 1 && records());
  const items = readGameRecord(readFileSync(record));
  const args = items.filter(([tag]) => tag === "arg").map(([, value]) => value);
  const stdin = items.find(([tag]) => tag === "stdin")?.[1] ?? "";
  const named = args.indexOf("--username");
  if (named < 0 || args[named + 1] !== DEMO.nick || stdin.trim() === "") {
    throw new Error(`the game was started with ${JSON.stringify(args)} and ${stdin.length} bytes on its input`);
  }
});

const SETTINGS = { width: "1600", memory: "2048", memoryLabel: "2 ГБ" };

step("settings-saved", async () => {
  await sideBarEntry(session, "Настройки");
  await session.waitForElement("heading", "Настройки");
  await session.type(await session.waitForElement("field", "Ширина окна"), SETTINGS.width);
  const memory = await session.waitForElement("field", "Память для игры");
  await session.click(await session.waitForElement("option", SETTINGS.memoryLabel, { within: memory, hidden: true }));
  await waitFor("the memory choice to be taken", async () => (await session.property(memory, "value")) === SETTINGS.memory);
  await session.clickButton("Сохранить", { within: CONTENT });
  // Saved means written: the launcher's settings file holds both values.
  await waitFor("settings.json to hold the saved values", () => {
    const file = join(data, "settings.json");
    if (!existsSync(file)) return false;
    const saved = JSON.parse(readFileSync(file, "utf8"));
    return saved.width === Number(SETTINGS.width) && saved.ramMb === Number(SETTINGS.memory);
  });
  await session.waitForElement("button", "Сохранить", { within: CONTENT });
  if (await session.find("alert")) throw new Error(`the save failed: ${await session.text(await session.find("alert"))}`);
});

step("restarted", async () => {
  await closeLauncher(driver, session);
  session = await openLauncher(driver);
  // The session comes back from the keyring (every start checks the installation before play).
  await signedInHome(session, { installed: false });
  await sideBarEntry(session, "Настройки");
  await session.waitForElement("heading", "Настройки");
  const width = await session.waitForElement("field", "Ширина окна");
  const memory = await session.waitForElement("field", "Память для игры");
  await waitFor("the saved settings in the page", async () =>
    (await session.property(width, "value")) === SETTINGS.width &&
    (await session.property(memory, "value")) === SETTINGS.memory);
});

// The page's fill of a field over the settings list shows about rgb(4, 9, 18); the toolkit's own
// widgets (WebKitGTK's drop-down, #343434, and a number field's buttons) are 0x2d and lighter.
const FILL_BELOW = 0x28;

/**
 * The settings page's drop-downs and number fields as the page styles them, not as the toolkit's
 * widgets: no native look, the page's fill, the height of their padding, border and one line of
 * their text, and in the window the page's fill where neither their text nor the page's arrow
 * stands: the left padding, and a number field's right end, where the toolkit puts its buttons.
 */
step("settings-fields-drawn", async () => {
  const fields = [
    ["Память для игры", false],
    ["После запуска игры", false],
    ["Ширина окна", true],
    ["Высота окна", true],
  ];
  const problems = [];
  const looks = [];
  for (const [name, number] of fields) {
    const field = await session.waitForElement("field", name);
    const look = await session.execute(`
      const [field] = arguments;
      const style = getComputedStyle(field);
      // One line of text in the field's font.
      const line = document.createElement("span");
      line.textContent = "Ag";
      for (const property of ["fontFamily", "fontSize", "fontWeight", "fontStyle", "lineHeight"]) {
        line.style[property] = style[property];
      }
      line.style.display = "inline-block";
      document.body.append(line);
      const lineHeight = line.getBoundingClientRect().height;
      line.remove();
      const sum = (...names) => names.reduce((total, n) => total + Number.parseFloat(style[n]), 0);
      const { left, top, width, height } = field.getBoundingClientRect();
      return {
        appearance: style.appearance,
        fill: style.backgroundColor,
        box: { left, top, width, height },
        styled:
          lineHeight + sum("paddingTop", "paddingBottom", "borderTopWidth", "borderBottomWidth"),
      };`, [field]);
    if (look.appearance !== "none") {
      problems.push(`${name}: drawn with the native look (${look.appearance})`);
    }
    if (look.fill !== "rgba(2, 7, 14, 0.64)") problems.push(`${name}: filled with ${look.fill}`);
    if (Math.abs(look.box.height - look.styled) > 1) {
      problems.push(`${name}: ${look.box.height} px high, not the page's ${look.styled} px`);
    }
    looks.push({ name, number, box: look.box });
  }
  // The window's own picture: an element's picture leaves out what the toolkit draws.
  const image = decodePng(await session.windowScreenshot());
  const scale = image.width / (await session.execute("return window.innerWidth;"));
  for (const { name, number, box } of looks) {
    const strips = [[2, 11], ...(number ? [[box.width - 30, box.width - 7]] : [])];
    const middle = box.top + box.height / 2;
    let lightest = null;
    for (const [from, to] of strips) {
      for (let dx = from; dx <= to; dx++) {
        for (let dy = -6; dy <= 6; dy += 3) {
          const [x, y] = [Math.round((box.left + dx) * scale), Math.round((middle + dy) * scale)];
          const at = (y * image.width + x) * image.channels;
          const rgb = [...image.pixels.subarray(at, at + 3)];
          if (lightest === null || Math.max(...rgb) > Math.max(...lightest)) lightest = rgb;
        }
      }
    }
    if (Math.max(...lightest) >= FILL_BELOW) {
      problems.push(`${name}: shows rgb(${lightest.join(", ")}), not the page's fill`);
    }
  }
  if (problems.length > 0) throw new Error(problems.join("; "));
});

step("skin-saved", async () => {
  const skin = join(scratch, "journey-skin.png");
  writeFileSync(skin, encodePng(64, 64, () => [...SKIN_RGB, 255]));
  await sideBarEntry(session, "Скин");
  await session.waitForElement("heading", "Ваш скин");
  await session.sendFile(await session.waitForElement("field", "Файл скина", { hidden: true }), skin);
  await session.clickButton("Сохранить скин", { within: CONTENT });
  await session.waitForElement("status", "Скин закреплён за аккаунтом. В игре он появится после переподключения.");
  // Opened again, the page shows the skin the network now holds, drawn from its address.
  await session.clickButton("Назад", { within: CONTENT });
  await signedInHome(session, { installed: false });
  await sideBarEntry(session, "Скин");
  await session.waitForElement("heading", "Ваш скин");
  await session.waitForElement("text", "Classic / Steve", { within: CONTENT });
  if (!network.imagesReachIt) {
    skips.push(`the skin image check: 127.0.0.1:443, where the web view loads images, was taken (${network.why443})`);
    return;
  }
  const preview = await session.waitForElement("image", "Предпросмотр игрового скина");
  await waitFor("the preview to show the skin", async () =>
    shareOfColour(decodePng(await session.elementScreenshot(preview)), SKIN_RGB) > 0.1);
});

// The row of a song list that shows `title`: the nearest container of its title that holds its
// buttons.
const songRow = (session, title) =>
  waitFor(`the row of "${title}"`, () =>
    session.execute(`
      const [title] = arguments;
      const label = [...document.querySelectorAll("main *")]
        .find((element) => element.childElementCount === 0 && element.textContent.trim() === title);
      let row = label ?? null;
      while (row !== null && row.querySelector("button") === null) row = row.parentElement;
      return row;`, [title]));

step("song-published", async () => {
  const songs = join(game, "music", "songs");
  mkdirSync(songs, { recursive: true });
  writeFileSync(join(songs, SONG_FILE), writeNbs({ title: "Journey song", author: DEMO.nick, notes: [[0, 45], [4, 47], [8, 49], [12, EXTENDED_KEY]] }));
  await sideBarEntry(session, "Музыка");
  await session.waitForElement("heading", "Музыка", { within: CONTENT });
  await session.clickButton("Мои песни", { within: CONTENT });
  await session.clickButton("Опубликовать", { within: await songRow(session, SONG_ROW) });
  await session.type(await session.waitForElement("field", "Название на пластинке", { within: CONTENT }), DISC_TITLE);
  await session.clickButton("Опубликовать", { within: "main form" });
  const status = await session.waitForElement("status", "Песня отправлена на проверку.", { within: CONTENT, exact: false });
  // The network's word about the note outside the game's range reaches the player.
  const said = await session.text(status);
  if (!said.includes("В песне есть ноты вне обычного диапазона")) throw new Error(`the publication said: ${said}`);
  // The server's card for it comes back and is matched to the file.
  const row = await songRow(session, SONG_ROW);
  await session.waitForElement("text", "На проверке", { within: row, exact: false });
  await session.waitForElement("button", "Обновить", { within: row });
  if (await session.find("alert", undefined, { within: CONTENT })) {
    throw new Error(`the page shows a failure: ${await session.text(await session.find("alert", undefined, { within: CONTENT }))}`);
  }
});

step("studio-opened", async () => {
  const records = () => filesNamed(join(game, "tools", "noteblockstudio"), "stand-in-record");
  if (records().length !== 0) throw new Error("the studio left a record before it was opened");
  await session.clickButton("Библиотека сервера", { within: CONTENT });
  await session.clickButton("В студию", { within: await songRow(session, LIBRARY_SONG.title) });
  await session.waitForElement("status", `Песня «${LIBRARY_SONG.file}» лежит в вашей папке и открыта в студии.`, { within: CONTENT });
  // The stand-in studio wrote down how it was started: with the stored song, from the songs folder.
  const [record] = await waitFor("the stand-in studio's record", () => records().length === 1 && records());
  const started = JSON.parse(readFileSync(record, "utf8").trim().split("\n")[0]);
  const song = join(game, "music", "songs", LIBRARY_SONG.file);
  if (JSON.stringify(started.arguments) !== JSON.stringify([song]) || !existsSync(song)) {
    throw new Error(`the studio was started with ${JSON.stringify(started.arguments)}, not ${song}`);
  }
  // Let the stand-in studio end now rather than at the end of its lifetime.
  writeFileSync(join(started.workingDirectory, "stand-in-exit"), "");
});

step("signed-out", async () => {
  await sideBarEntry(session, "Сменить аккаунт");
  await signInForm(session);
  // Nothing of the session is left to come back: a new start asks for the sign-in again.
  await closeLauncher(driver, session);
  session = await openLauncher(driver);
  await signInForm(session);
});

// ---- the run ----------------------------------------------------------------------------------

async function main() {
  rmSync(shots, { recursive: true, force: true });
  mkdirSync(shots, { recursive: true });
  const started = Date.now();
  network = await startStandInNetwork();
  const env = { ...process.env, TAMSEL_DEVNET_ADDRESS: `127.0.0.1:${network.port}` };
  driver = await startDriver({ program: "WebKitWebDriver", env, output: logs.open("driver-and-launcher.log").fd });
  console.log(`stand-in network on 127.0.0.1:${network.port}; screenshots in ${shots}`);
  const passed = await runSteps(steps, { shots, session: () => session });
  for (const skipped of skips) console.log(`skipped: ${skipped}`);
  const failed = steps.length - passed;
  console.log(`window journey: ${passed} of ${steps.length} steps passed in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  return failed === 0;
}

async function cleanUp() {
  try {
    if (session && driver && runningLaunchers(driver).length > 0) await session.delete();
  } catch {
    // The driver ends the launcher with itself.
  }
  for (const folder of [join(game, "tools", "noteblockstudio")]) {
    for (const record of filesNamed(folder, "stand-in-record")) writeFileSync(join(record, "..", "stand-in-exit"), "");
  }
  if (driver) await driver.stop();
  await stopNetwork(network);
}

let ok = false;
try {
  ok = await main();
} catch (error) {
  console.log(`window journey could not run: ${error.stack ?? error}`);
}
await cleanUp();
if (!ok) logs.show();
process.exit(ok ? 0 : 1);
