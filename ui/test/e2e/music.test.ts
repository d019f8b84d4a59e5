
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import type { SongCard } from "../../src/bridge/generated";
import { songCard } from "../unit/musicFixtures";
import { account, bootAnswers, home, pageSuite, Session } from "./harness";

const suite = pageSuite();

const A = "a3f1".repeat(16);
const B = "0be2".repeat(16);
const C = "c7d9".repeat(16);
const D = "d41d".repeat(16);
const LONG_TITLE = "Очень длинное название песни, которое не помещается в строку";
const MODIFIED = Date.UTC(2026, 11, 14, 12, 0, 0);

// The launcher's own shapes: a song card with every key in its order, the duration with a fraction.
const card = (change: Partial<SongCard>) =>
  songCard({ sha256: C, sourceSha256: A, layerCount: 3, byteSize: 1536, updatedAt: "2026-12-14T12:00:00Z", ...change });

const FILES = [
  { fileName: "kolybelnaya.nbs", title: "Колыбельная", sizeBytes: 1536, modifiedMs: MODIFIED, sha256: A },
  { fileName: "long.nbs", title: LONG_TITLE, sizeBytes: 20_480, modifiedMs: MODIFIED, sha256: B },
  { fileName: "veter.nbs", title: "Ветер", sizeBytes: 4096, modifiedMs: MODIFIED, sha256: D },
];
const MINE = [card({}), card({ id: "long-song", title: LONG_TITLE, sourceSha256: B, state: "review", sha256: B })];

/** A signed-in launcher whose music commands answer as the launcher does for a player who may not review. */
function start(): Session {
  return bootAnswers(suite.session, { account, home })
    .answer("list_studio_songs", () => FILES)
    .answer("list_my_songs", () => MINE)
    .answer("list_songs_for_review", () => {
      throw "TMS-MUSIC-0004: song request is invalid";
    });
}

async function openMusic(page: Page): Promise<void> {
  await page.getByRole("navigation", { name: "Основная навигация" }).getByRole("button", { name: "Музыка" }).click();
  const heading = page.getByRole("heading", { name: "Музыка" });
  await heading.waitFor();
  expect(await heading.evaluate((el) => el === document.activeElement)).toBe(true);
}

const row = (page: Page, title: string) => page.locator(".music-row").filter({ has: page.getByText(title, { exact: true }) });
const tabs = (page: Page) => page.getByRole("group", { name: "Разделы музыки" });

function rows(page: Page) {
  return page.locator(".music-row").evaluateAll((found) =>
    found.map((r) => ({
      title: r.querySelector("strong")!.textContent,
      details: r.querySelector(".music-row-main span")!.textContent,
      buttons: [...r.querySelectorAll("button")].map((b) => b.textContent),
    })),
  );
}

/** Whether anything in the rows or the content area runs past its box, as the browser laid it out. */
function overflow(page: Page) {
  return page.evaluate(() => {
    const content = document.querySelector("main.content")!;
    const problems: string[] = [];
    if (content.scrollWidth > content.clientWidth) problems.push("content scrolls sideways");
    for (const r of document.querySelectorAll(".music-row, .music-search, .music-publish, .music-tabs")) {
      const box = r.getBoundingClientRect();
      for (const inner of r.querySelectorAll("button, input")) {
        const part = inner.getBoundingClientRect();
        if (part.right > box.right + 0.5 || part.left < box.left - 0.5) problems.push(`${inner.textContent} leaves its box`);
      }
    }
    return problems;
  });
}

describe("the music page in the launcher", () => {
  it("lists the local songs matched to the player's cards and publishes one", async () => {
    const s = start();
    s.answer("publish_song", () => ({ song: card({ id: "veter", title: "Ветер над рекой", sourceSha256: D, state: "review" }), warnings: ["long", "later_word"] }));
    await s.load();
    const { page } = s;
    await openMusic(page);
    await row(page, "Ветер").waitFor();
    expect(await rows(page)).toEqual([
      { title: "Колыбельная", details: "2 КБ · 14.12.2026 · На сервере", buttons: ["Обновить", "Снять", "Пластинка"] },
      { title: LONG_TITLE, details: "20 КБ · 14.12.2026 · На проверке", buttons: ["Обновить", "Снять"] },
      { title: "Ветер", details: "4 КБ · 14.12.2026", buttons: ["Опубликовать"] },
    ]);
    // Not a moderator: no review tab.
    expect(await tabs(page).getByRole("button").allTextContents()).toEqual(["Мои песни", "Библиотека сервера", "Сейчас играет"]);
    await s.screenshot("music-mine");

    await row(page, "Ветер").getByRole("button", { name: "Опубликовать" }).click();
    const form = page.locator("form.music-publish");
    await form.getByRole("heading", { name: "Публикация «Ветер»" }).waitFor();
    expect(await page.getByLabel("Название на пластинке").inputValue()).toBe("Ветер");
    await page.getByLabel("Название на пластинке").fill("Ветер над рекой");
    await page.getByLabel("Описание (необязательно)").fill("Тихая песня для вечера");
    await s.screenshot("music-publish");
    // Enter in a field submits the form without navigating.
    await page.getByLabel("Описание (необязательно)").press("Enter");

    await page.getByRole("status").filter({ hasText: "Песня отправлена на проверку." }).waitFor();
    expect(await page.getByRole("status").textContent()).toBe(
      "Песня отправлена на проверку. Как только её одобрят, она появится на сервере. " +
        "Песня длиннее пяти минут — на пластинке она играет целиком, но это долго.",
    );
    expect(s.calls.filter(([cmd]) => cmd === "publish_song")).toEqual([
      ["publish_song", { fileName: "veter.nbs", title: "Ветер над рекой", description: "Тихая песня для вечера" }],
    ]);
    expect(await form.count()).toBe(0);
    await expect.poll(() => s.count("list_my_songs"), { timeout: 30_000 }).toBe(2);
    expect(s.count("list_studio_songs")).toBe(2);
    expect(page.url()).toBe(`${suite.origin}/`);
  });

  it("keeps its rows within the window's narrowest size", async () => {
    const s = start();
    s.answer("list_songs_for_review", () => [card({ id: "r1", title: LONG_TITLE, description: "Описание ".repeat(14), state: "review" })]);
    await s.page.setViewportSize({ width: 860, height: 600 });
    try {
      await s.load();
      const { page } = s;
      await openMusic(page);
      await row(page, LONG_TITLE).waitFor();
      // The long title is cut with an ellipsis rather than pushing the buttons out.
      expect(await row(page, LONG_TITLE).locator("strong").evaluate((el) => el.scrollWidth > el.clientWidth)).toBe(true);
      expect(await overflow(page)).toEqual([]);
      await row(page, "Ветер").getByRole("button", { name: "Опубликовать" }).click();
      await page.locator("form.music-publish").waitFor();
      expect(await overflow(page)).toEqual([]);
      await s.screenshot("music-narrow-mine");
      await tabs(page).getByRole("button", { name: "Проверка (1)" }).click();
      await row(page, LONG_TITLE).getByRole("button", { name: "Отклонить" }).waitFor();
      expect(await overflow(page)).toEqual([]);
      await s.screenshot("music-narrow-review");
    } finally {
      await s.page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  it("searches the library and opens a song in the studio", async () => {
    const s = start();
    const library = [
      card({ id: "seed-kolybelnaya", title: "Колыбельная", durationSeconds: 59.6, noteCount: 812 }),
      card({ id: "groza", title: "Гроза", author: "storm_1", durationSeconds: 605.0, noteCount: 3000, usesExtendedRange: true, sha256: D }),
    ];
    s.answer("list_music_library", (args) => (args?.search === "" ? library : library.filter((c) => c.title === "Гроза")));
    s.answer("open_song_in_studio", () => "groza.nbs");
    await s.load();
    const { page } = s;
    await openMusic(page);
    await tabs(page).getByRole("button", { name: "Библиотека сервера" }).click();
    await row(page, "Колыбельная").waitFor();
    expect(s.calls.filter(([cmd]) => cmd === "list_music_library")).toEqual([["list_music_library", { search: "" }]]);

    const box = page.getByRole("textbox", { name: "Название или автор" });
    await box.fill("  Гроза  ");
    await box.press("Enter");
    await expect.poll(() => s.count("list_music_library"), { timeout: 30_000 }).toBe(2);
    await s.settle();
    expect(s.calls.filter(([cmd]) => cmd === "list_music_library").at(-1)).toEqual(["list_music_library", { search: "Гроза" }]);
    expect(await rows(page)).toEqual([
      { title: "Гроза", details: "storm_1 · 10:05 · 3000 нот · нужен ресурспак сервера", buttons: ["Пластинка", "В студию"] },
    ]);
    // The field takes at most 48 characters, however they are typed.
    await box.fill("");
    await box.pressSequentially("я".repeat(50));
    expect(await box.inputValue()).toBe("я".repeat(48));
    await box.fill("  Гроза  ");
    await s.screenshot("music-library");

    await row(page, "Гроза").getByRole("button", { name: "В студию" }).click();
    await page.getByRole("status").filter({ hasText: "Песня «groza.nbs» лежит в вашей папке и открыта в студии." }).waitFor();
    expect(s.calls.filter(([cmd]) => cmd === "open_song_in_studio")).toEqual([
      ["open_song_in_studio", { songId: "groza", sha256: D }],
    ]);
    await expect.poll(() => s.count("list_studio_songs"), { timeout: 30_000 }).toBe(2);
  });

  it("shows a moderator the review tab and approves a song", async () => {
    const s = start();
    const waiting = [
      card({ id: "rassvet", title: "Рассвет", author: "dawn_3", description: "Утренняя тема", durationSeconds: 61.2, noteCount: 95, state: "review" }),
      card({ id: "zakat", title: "Закат", author: "dusk_4", durationSeconds: 3.0, noteCount: 7, state: "review", sha256: D }),
    ];
    let reviewed = false;
    s.answer("list_songs_for_review", () => (reviewed ? waiting.slice(1) : waiting));
    s.answer("moderate_song", (args) => {
      reviewed = true;
      return card({ ...waiting[0], state: "published", id: String(args?.songId) });
    });
    await s.load();
    const { page } = s;
    await openMusic(page);
    await tabs(page).getByRole("button", { name: "Проверка (2)" }).click();
    await row(page, "Рассвет").waitFor();
    expect(await rows(page)).toEqual([
      { title: "Рассвет", details: "dawn_3 · 1:01 · 95 нот · Утренняя тема", buttons: ["Послушать", "Одобрить", "Отклонить"] },
      { title: "Закат", details: "dusk_4 · 0:03 · 7 нот", buttons: ["Послушать", "Одобрить", "Отклонить"] },
    ]);
    await s.screenshot("music-review");

    await row(page, "Рассвет").getByRole("button", { name: "Одобрить" }).click();
    await page.getByRole("status").filter({ hasText: "«Рассвет» одобрена — через минуту она будет на сервере." }).waitFor();
    await tabs(page).getByRole("button", { name: "Проверка (1)" }).waitFor();
    expect(s.calls.filter(([cmd]) => cmd === "moderate_song")).toEqual([["moderate_song", { songId: "rassvet", approve: true }]]);
    expect(await rows(page)).toEqual([
      { title: "Закат", details: "dusk_4 · 0:03 · 7 нот", buttons: ["Послушать", "Одобрить", "Отклонить"] },
    ]);
  });

  it("the side bar's studio button is busy while it starts the studio and notes why it could not", async () => {
    const s = start();
    const starts = s.hold<number>("open_note_block_studio");
    await s.load();
    const { page } = s;
    await page.getByRole("button", { name: "Студия музыки" }).click();
    const busy = page.getByRole("button", { name: "Открываем…" });
    await busy.waitFor();
    expect(await busy.isDisabled()).toBe(true);
    starts[0]!.reject("TMS-STUDIO-0001: Note Block Studio is not installed");
    const note = page.locator(".sidebar-foot .sidebar-note");
    await note.filter({ hasText: "Студия появится после установки игры" }).waitFor();
    expect(await note.getAttribute("role")).toBe("alert");
    expect(await page.getByRole("button", { name: "Студия музыки" }).isEnabled()).toBe(true);

    // The next press clears it; a studio that starts says nothing.
    await page.getByRole("button", { name: "Студия музыки" }).click();
    await busy.waitFor();
    expect(await note.count()).toBe(0);
    starts[1]!.resolve(4242);
    await page.getByRole("button", { name: "Студия музыки" }).waitFor();
    await s.settle();
    expect(await note.count()).toBe(0);
    expect(s.count("open_note_block_studio")).toBe(2);
  });
});

describe("the music page in the browser preview", () => {
  it("shows the sample file, and publishing it fails with the general message", async () => {
    const s = suite.session;
    await s.load({ shell: false });
    const { page } = s;
    await page.getByLabel("Пароль").fill("password1");
    await page.getByRole("button", { name: "Войти в демо" }).click();
    await openMusic(page);
    await row(page, "Дождь").waitFor();
    expect((await rows(page))[0]).toMatchObject({ title: "Дождь", details: expect.stringMatching(/^4 КБ · \d{2}\.\d{2}\.\d{4}$/) });
    expect(await tabs(page).getByRole("button").count()).toBe(3);

    await row(page, "Дождь").getByRole("button", { name: "Опубликовать" }).click();
    await page.locator("form.music-publish").getByRole("button", { name: "Опубликовать" }).click();
    await page.getByRole("alert").filter({ hasText: "Не получилось. Попробуйте ещё раз." }).waitFor();
    expect(await page.locator("form.music-publish").count()).toBe(1);
    expect(s.calls).toEqual([]);
  });
});
