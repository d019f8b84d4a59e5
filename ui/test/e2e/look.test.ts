// The look of every screen at the window's usual size and at its minimum: a screenshot of each in
// the build folder, nothing cut off or overlapping, no serious accessibility fault, bars that stand
// still when the system asks for reduced motion, and the frame usable by keyboard alone.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";

import type { SongCard, SongState } from "../../src/bridge/generated";
import { songCard } from "../unit/musicFixtures";
import { hoverMismatches, tableMismatches } from "./computedLook";
import { account, bootAnswers, home, pageSuite, Session } from "./harness";
import { LOOKS } from "./lookTables";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const suite = pageSuite();

afterEach(async () => {
  await suite.session.page.emulateMedia({ reducedMotion: null });
});

const SIZES = [
  { width: 1120, height: 720 },
  { width: 860, height: 600 },
] as const;

const SHA = (digit: string) => digit.repeat(64);

const card = (id: string, title: string, state: SongState, change: Partial<SongCard> = {}) =>
  songCard({
    id,
    title,
    state,
    sha256: SHA("a"),
    sourceSha256: SHA("b"),
    durationSeconds: 183.4,
    noteCount: 1520,
    byteSize: 20480,
    onServer: state === "published",
    updatedAt: "2026-12-16T09:30:15Z",
    ...change,
  });

const LONG = "Очень длинное название песни, которое не помещается в строку списка целиком";

/** The launcher's answers for a signed-in player with a skin, songs and a review queue. */
function signedIn(s: Session): Session {
  return bootAnswers(s, { account, home })
    .answer("get_skin", () => null)
    .answer("list_studio_songs", () => [
      { fileName: "Колыбельная.nbs", title: "Колыбельная", sizeBytes: 1536, modifiedMs: 1_765_000_000_000, sha256: SHA("b") },
      { fileName: `${LONG}.nbs`, title: LONG, sizeBytes: 40_960, modifiedMs: 1_764_000_000_000, sha256: SHA("c") },
    ])
    .answer("list_my_songs", () => [card("mine-1", "Колыбельная", "published")])
    .answer("list_songs_for_review", () => [card("review-1", LONG, "review", { description: "Для ночного сервера" })])
    .answer("list_music_library", () => [
      card("lib-1", "Медные трубы", "published", { usesExtendedRange: true }),
      card("lib-2", LONG, "published"),
    ])
    .answer("get_now_playing", () => ({
      songId: "lib-1",
      title: "Медные трубы",
      author: "note_keeper",
      sha256: SHA("a"),
      url: `https://localhost/api/v1/music/nbs/${SHA("a")}`,
      paused: true,
      updatedAt: "2026-12-16T09:30:15Z",
    }))
    .answer("open_note_block_studio", () => {
      throw "TMS-STUDIO-0001: Note Block Studio is not installed";
    });
}

const navigation = (page: Page) => page.getByRole("navigation", { name: "Основная навигация" });
const playButton = (page: Page, label: string) =>
  page.locator("main .play-button", { hasText: new RegExp(`^${label}$`) });

async function signedInHome(s: Session): Promise<void> {
  signedIn(s);
  await s.load();
  await playButton(s.page, "Проверить и играть").waitFor();
}

async function sidePage(s: Session, entry: string, heading: string): Promise<void> {
  await signedInHome(s);
  await navigation(s.page).getByRole("button", { name: entry }).click();
  await s.page.getByRole("heading", { name: heading }).waitFor();
  await s.settle();
}

async function musicTab(s: Session, tab: RegExp): Promise<void> {
  await sidePage(s, "Музыка", "Музыка");
  await s.page.getByRole("button", { name: tab }).click();
  await s.settle();
}

const progress = {
  stage: "downloading",
  progress: 45,
  receivedBytes: 157_286_400,
  totalBytes: 2_147_483_648,
  currentPath: "mods/very/long/path/that/goes/on/and/on/tamsel-core-with-a-long-name.jar",
  attempt: 2,
};

// Each screen the page can show, reached as a player reaches it.
const SCREENS: Array<{ name: string; reach: (s: Session) => Promise<void> }> = [
  {
    name: "waking",
    reach: async (s) => {
      bootAnswers(s, null).hold("plugin:updater|check");
      await s.load();
      await s.page.getByRole("heading", { name: "Тамсел просыпается" }).waitFor();
    },
  },
  {
    name: "sign-in",
    reach: async (s) => {
      bootAnswers(s, null);
      await s.load();
      await s.page.getByRole("heading", { name: "Войти в Тамсел" }).waitFor();
    },
  },
  {
    name: "offline",
    reach: async (s) => {
      bootAnswers(s, null).answer("restore_session", () => {
        throw "TMS-NET-0001: API connection failed";
      });
      await s.load();
      await s.page.getByRole("heading", { name: "Сервис временно недоступен" }).waitFor();
    },
  },
  {
    name: "error",
    reach: async (s) => {
      bootAnswers(s, null).answer("load_settings", () => {
        throw `TMS-NATIVE-0004: settings are invalid ${"x".repeat(300)}`;
      });
      await s.load();
      await s.page.getByText("Технические сведения").click();
    },
  },
  { name: "home", reach: signedInHome },
  {
    name: "install-progress",
    reach: async (s) => {
      signedIn(s).hold("install_current_beta");
      await s.load();
      await playButton(s.page, "Проверить и играть").click();
      await s.page.getByRole("heading", { name: "Проверяем состав сборки" }).waitFor();
      await s.emit("installation-progress", progress);
      await s.page.getByText("45%", { exact: true }).waitFor();
    },
  },
  {
    name: "install-unsized",
    reach: async (s) => {
      signedIn(s).hold("install_current_beta");
      await s.load();
      await playButton(s.page, "Проверить и играть").click();
      await s.emit("installation-progress", { ...progress, stage: "verifying", totalBytes: 0 });
      await s.page.getByText("Выполняется…").waitFor();
    },
  },
  {
    name: "preparing-launch",
    reach: async (s) => {
      signedIn(s).answer("install_current_beta", () => ({ releaseId: "beta-12", sequence: 12 })).hold("launch_game");
      await s.load();
      await playButton(s.page, "Проверить и играть").click();
      await playButton(s.page, "Играть").click();
      await s.page.getByRole("heading", { name: "Готовим запуск" }).waitFor();
    },
  },
  { name: "settings", reach: (s) => sidePage(s, "Настройки", "Настройки") },
  { name: "skin", reach: (s) => sidePage(s, "Скин", "Ваш скин") },
  { name: "music-mine", reach: (s) => sidePage(s, "Музыка", "Музыка") },
  {
    name: "music-publish",
    reach: async (s) => {
      await sidePage(s, "Музыка", "Музыка");
      await s.page.getByRole("button", { name: "Опубликовать" }).first().click();
      await s.page.getByLabel("Название на пластинке").waitFor();
    },
  },
  { name: "music-library", reach: (s) => musicTab(s, /^Библиотека сервера$/) },
  { name: "music-playing", reach: (s) => musicTab(s, /^Сейчас играет$/) },
  { name: "music-review", reach: (s) => musicTab(s, /^Проверка/) },
  {
    name: "studio-note",
    reach: async (s) => {
      await signedInHome(s);
      await s.page.getByRole("button", { name: "Студия музыки" }).click();
      await s.page.getByText("Студия появится после установки игры").waitFor();
    },
  },
];

/**
 * What the browser laid out wrongly: a scroll area or the page running sideways, a control or a
 * line of text cut by its box or by the window (unless it ends in an ellipsis by design), and two
 * controls or texts drawn over each other.
 */
function layoutProblems(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const problems: string[] = [];
    const name = (el: Element) =>
      `${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? `.${el.className.trim().split(/\s+/).join(".")}` : ""}` +
      `「${(el.textContent ?? "").trim().slice(0, 30)}」`;
    const shown = (el: Element) => {
      const rect = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      return rect.width > 0 && rect.height > 0 && style.visibility !== "hidden" && style.opacity !== "0";
    };
    const scrolls = (el: Element, axis: "overflowX" | "overflowY") => {
      const value = getComputedStyle(el)[axis];
      return value === "auto" || value === "scroll";
    };
    const insideScrollArea = (el: Element) => {
      for (let up = el.parentElement; up; up = up.parentElement) if (scrolls(up, "overflowY")) return true;
      return false;
    };

    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) problems.push(`the page is ${root.scrollWidth}px wide`);
    for (const area of document.querySelectorAll(".content, .solo-content, .sidebar, .titlebar, .workspace")) {
      if (area.scrollWidth > area.clientWidth + 1) problems.push(`${name(area)} runs sideways`);
    }

    const leaves = [
      ...document.querySelectorAll(
        "button, a, input, select, textarea, label, h1, h2, h3, p, strong, small, time, summary, pre, canvas, img, .eyebrow, .soon, .status-pill, .music-row span, .setting-copy span",
      ),
    ].filter(shown);
    const { innerWidth, innerHeight } = window;
    for (const el of leaves) {
      const rect = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      if (rect.left < -1 || rect.right > innerWidth + 1) problems.push(`${name(el)} is cut by the window's side`);
      if (rect.bottom > innerHeight + 1 && !insideScrollArea(el)) problems.push(`${name(el)} is cut by the window's foot`);
      const clips = style.overflowX === "hidden" || style.overflowX === "clip";
      if (clips && style.textOverflow !== "ellipsis" && el.scrollWidth > el.clientWidth + 1) {
        problems.push(`${name(el)} is cut by its own box`);
      }
    }
    for (let i = 0; i < leaves.length; i++) {
      for (let j = i + 1; j < leaves.length; j++) {
        const a = leaves[i]!;
        const b = leaves[j]!;
        if (a.contains(b) || b.contains(a)) continue;
        const ra = a.getBoundingClientRect();
        const rb = b.getBoundingClientRect();
        const width = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
        const height = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
        if (width > 2 && height > 2) problems.push(`${name(a)} overlaps ${name(b)}`);
      }
    }
    return problems;
  });
}

/** The serious and critical findings of axe-core on the page as it stands. */
async function accessibilityProblems(page: Page): Promise<string[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (context: Document, options: object) => Promise<{ violations: Array<{ id: string; impact: string | null; nodes: Array<{ target: unknown[] }> }> }> } }).axe;
    const { violations } = await axe.run(document, { resultTypes: ["violations"] });
    return violations
      .filter((violation) => violation.impact === "serious" || violation.impact === "critical")
      .map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(" ")).join(", ")}`);
  });
}

describe("every screen", () => {
  for (const { width, height } of SIZES) {
    describe(`at ${width}×${height}`, () => {
      for (const screen of SCREENS) {
        it(`${screen.name} is laid out whole and passes the accessibility check`, async () => {
          await suite.session.page.setViewportSize({ width, height });
          await screen.reach(suite.session);
          await suite.session.screenshot(`look-${screen.name}-${width}x${height}`);
          expect(await layoutProblems(suite.session.page)).toEqual([]);
          expect(await accessibilityProblems(suite.session.page)).toEqual([]);
        });
      }
    });
  }
});

// Screens the tables of lookTables.ts read besides those above: the message boxes, the empty list
// and the keyboard's focus ring, each reached as a player reaches it.
const STATES: Array<{ name: string; reach: (s: Session) => Promise<void> }> = [
  {
    name: "sign-in-refused",
    reach: async (s) => {
      bootAnswers(s, null).answer("login_local", () => {
        throw "TMS-AUTH-0401: username, password, or session is invalid";
      });
      await s.load();
      await s.page.getByLabel("Пароль").fill("not-the-password");
      await s.page.getByRole("button", { name: "Войти", exact: true }).click();
      await s.page.getByRole("alert").waitFor();
    },
  },
  {
    name: "keyboard-focus",
    reach: async (s) => {
      await signedInHome(s);
      // The Play button takes the focus at start; the keyboard moves it back to the side bar.
      await s.page.waitForFunction(() => document.activeElement?.matches(".play-button") === true);
      await s.page.keyboard.press("Shift+Tab");
      await s.page.waitForFunction(() => document.activeElement?.matches(".nav-item:focus-visible") === true);
    },
  },
  {
    name: "skin-refused",
    reach: async (s) => {
      await sidePage(s, "Скин", "Ваш скин");
      const file = { name: "skin.png", mimeType: "image/png", buffer: Buffer.from("not a picture") };
      await s.page.getByLabel("Файл скина").setInputFiles(file);
      await s.page.locator(".skin-controls").getByRole("alert").waitFor();
    },
  },
  {
    name: "music-empty",
    reach: async (s) => {
      signedIn(s).answer("list_studio_songs", () => []);
      await s.load();
      await playButton(s.page, "Проверить и играть").waitFor();
      await navigation(s.page).getByRole("button", { name: "Музыка" }).click();
      await s.page.getByText(/^Пока пусто/).waitFor();
      await s.settle();
    },
  },
  ...[
    { name: "music-disc-given", answer: () => null, box: "status" as const },
    {
      name: "music-disc-refused",
      answer: () => {
        throw "TMS-NET-0001: API connection failed";
      },
      box: "alert" as const,
    },
  ].map(({ name, answer, box }) => ({
    name,
    reach: async (s: Session) => {
      s.answer("request_song_disc", answer);
      await musicTab(s, /^Библиотека сервера$/);
      await s.page.getByRole("button", { name: "Пластинка" }).first().click();
      await s.page.locator(".music-view").getByRole(box).waitFor();
      await s.settle();
    },
  })),
];

describe("the look of each screen", () => {
  const reach = (name: string) => [...SCREENS, ...STATES].find((screen) => screen.name === name)!.reach;
  for (const { screen, window: size, table, hover } of LOOKS) {
    it(`${screen} at ${size.width}×${size.height} computes the measures and colours of its table`, async () => {
      const { page } = suite.session;
      await page.setViewportSize(size);
      await reach(screen)(suite.session);
      const mismatches = await tableMismatches(page, table);
      if (hover) mismatches.push(...(await hoverMismatches(page, hover)));
      expect(mismatches).toEqual([]);
    });
  }
});

describe("motion", () => {
  // How long the page's animations run, read from their timing rather than from how far they
  // got, so that a busy machine's slow frames cannot change the answer: whether one never ends
  // (a sweep), and whether every one ends within a millisecond.
  const animationSpans = (page: Page) =>
    page.evaluate(() => {
      const ends = document.getAnimations().map((animation) => Number(animation.effect?.getComputedTiming().endTime));
      return { endless: ends.some((end) => end === Infinity), brief: ends.every((end) => end <= 1) };
    });

  it("the loading bars sweep on, and stand still when the system asks for reduced motion", async () => {
    for (const reduced of [false, true]) {
      await suite.session.page.emulateMedia({ reducedMotion: reduced ? "reduce" : "no-preference" });
      for (const name of ["waking", "install-unsized"]) {
        await SCREENS.find((screen) => screen.name === name)!.reach(suite.session);
        expect({ name, ...(await animationSpans(suite.session.page)) }).toEqual({ name, endless: !reduced, brief: reduced });
        await suite.session.reset();
      }
    }
  });
});

describe("the keyboard", () => {
  // Moves the focus forward until the control labelled `target` holds it.
  async function tabTo(page: Page, target: string): Promise<void> {
    for (let presses = 0; presses < 40; presses++) {
      await page.keyboard.press("Tab");
      const focused = await page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");
      if (focused === target) return;
    }
    throw new Error(`the keyboard never reaches ${target}`);
  }

  it("reaches every side page from the side bar, with the focus drawn and moved to the page", async () => {
    await signedInHome(suite.session);
    const { page } = suite.session;
    for (const [entry, heading] of [
      ["Скин", "Ваш скин"],
      ["Музыка", "Музыка"],
      ["Настройки", "Настройки"],
    ] as const) {
      await tabTo(page, entry);
      const outline = await page.evaluate(() => {
        const style = getComputedStyle(document.activeElement!);
        return `${style.outlineStyle} ${style.outlineWidth} ${style.outlineOffset}`;
      });
      expect(outline).toBe("solid 2px 3px");
      await page.keyboard.press("Enter");
      const title = page.getByRole("heading", { name: heading });
      await title.waitFor();
      expect(await title.evaluate((el) => el === document.activeElement)).toBe(true);
      await suite.session.settle();
    }
  });

  it("switches the music page's tabs", async () => {
    await sidePage(suite.session, "Музыка", "Музыка");
    const { page } = suite.session;
    await tabTo(page, "Библиотека сервера");
    await page.keyboard.press("Enter");
    await page.getByText("Медные трубы").waitFor();
    await suite.session.settle();
  });

  it("a mouse click draws no focus ring, nor does a script's focus after it, until a key is pressed", async () => {
    suite.session.answer("save_settings", (args) => (args as { request: unknown }).request);
    await signedInHome(suite.session);
    const { page } = suite.session;
    const outline = () => page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle);
    // The page's heading takes the focus by script after the click on its entry.
    await navigation(page).getByRole("button", { name: "Настройки" }).click();
    const heading = page.getByRole("heading", { name: "Настройки" });
    await heading.waitFor();
    expect(await heading.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await outline()).toBe("none");
    await suite.session.settle();

    const save = page.getByRole("button", { name: "Сохранить" });
    await save.click();
    await suite.session.settle();
    expect(await save.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await outline()).toBe("none");

    await page.keyboard.press("Shift+Tab");
    expect(await outline()).toBe("solid");
  });

  it("the Play button focused at start, before any key, draws no ring", async () => {
    await signedInHome(suite.session);
    const play = playButton(suite.session.page, "Проверить и играть");
    await expect.poll(() => play.evaluate((el) => el === document.activeElement), { timeout: 30_000 }).toBe(true);
    expect(await play.evaluate((el) => getComputedStyle(el).outlineStyle)).toBe("none");
    await suite.session.settle();
  });

  it("a screen that a click brought, its heading focused by script, draws no ring for the mouse", async () => {
    const s = suite.session;
    signedIn(s).answer("install_current_beta", () => ({ releaseId: "beta-12", sequence: 12 })).hold("launch_game");
    await s.load();
    const { page } = s;
    await playButton(page, "Проверить и играть").click();
    await playButton(page, "Играть").click();
    const heading = page.getByRole("heading", { name: "Готовим запуск" });
    await heading.waitFor();
    await expect.poll(() => heading.evaluate((el) => el === document.activeElement), { timeout: 30_000 }).toBe(true);
    expect(await heading.evaluate((el) => getComputedStyle(el).outlineStyle)).toBe("none");
  });

  it("a button that was busy keeps the keyboard's place", async () => {
    const held = suite.session.hold<unknown>("save_settings");
    await sidePage(suite.session, "Настройки", "Настройки");
    const { page } = suite.session;
    await tabTo(page, "Сохранить");
    await page.keyboard.press("Enter");
    await expect.poll(() => held.length, { timeout: 30_000 }).toBe(1);
    const call = suite.session.calls.find(([cmd]) => cmd === "save_settings")!;
    held[0]!.resolve((call[1] as { request: unknown }).request);
    await suite.session.settle();
    const save = page.getByRole("button", { name: "Сохранить" });
    await expect.poll(() => save.evaluate((el) => el === document.activeElement), { timeout: 30_000 }).toBe(true);
    // The next Tab goes on from there, not from the title bar.
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement!.closest(".titlebar"))).toBeNull();
  });
});
