import { describe, expect, it } from "vitest";

import { extractCode, failureText, firstCodeIn, OFFLINE_CODES } from "../../src/core/errorText";
import { DEFAULT_SETTINGS } from "../../src/bridge/defaults";
import { formatCheckedTime, formatNewsDate, formatSize, lazyDateFormat } from "../../src/core/format";
import {
  extraMemoryLabel,
  memoryChoices,
  memoryLabel,
  normalizeSettings,
  safeLimitText,
  safeRamLimitMb,
  saveFailureMessage,
} from "../../src/core/settings";

describe("reading failure texts", () => {
  it.each([
    ["TMS-NET-0001: API connection failed", OFFLINE_CODES, "TMS-NET-0001"],
    ["restore failed (TMS-API-0503: API is unavailable)", OFFLINE_CODES, "TMS-API-0503"],
    // The screen's order decides, not the order in the text.
    ["TMS-API-0503 then TMS-NET-0001", ["TMS-NET-0001", "TMS-API-0503"], "TMS-NET-0001"],
    ["TMS-AUTH-0401: invalid credentials", ["TMS-AUTH-0401", ...OFFLINE_CODES], "TMS-AUTH-0401"],
    ["TMS-API-0001: API is not configured", OFFLINE_CODES, null],
    ["", OFFLINE_CODES, null],
  ])("%j with %j finds %j", (text, codes, found) => {
    expect(firstCodeIn(text, codes)).toBe(found);
  });

  it.each([
    ["TMS-INSTALL-0105: free disk space is unavailable or insufficient", "TMS-INSTALL-0105"],
    ["first TMS-NET-0001 then TMS-INSTALL-0104", "TMS-NET-0001"],
    ["wrapped:TMS-GAME-0002: game is already running", "TMS-GAME-0002"],
    ["no code at all", "TMS-INSTALL-0001"],
    // Lower case, three or five digits and other shapes are no code.
    ["tms-net-0001 TMS-NET-001 TMS-net-0001 TMS--0001", "TMS-INSTALL-0001"],
    ["TMS-NET-00012", "TMS-NET-0001"],
  ])("the first code of %j is %s", (text, code) => {
    expect(extractCode(text, "TMS-INSTALL-0001")).toBe(code);
  });

  it("turns any rejection into text the ordinary way", () => {
    expect(failureText("TMS-NET-0001: API connection failed")).toBe("TMS-NET-0001: API connection failed");
    expect(failureText(undefined)).toBe("undefined");
    expect(failureText(new Error("boom"))).toBe("Error: boom");
  });
});

describe("formatSize", () => {
  it.each([
    [0, "0 МБ"],
    [-5, "0 МБ"],
    [Number.NaN, "0 МБ"],
    [17, "0.0 МБ"],
    [5_242_880, "5.0 МБ"],
    [104_333_312, "99.5 МБ"],
    [104_857_600, "100 МБ"],
    [157_286_400, "150 МБ"],
    [1_073_741_823, "1024 МБ"],
    [1_073_741_824, "1.00 ГБ"],
    [2_147_483_648, "2.00 ГБ"],
  ])("%d bytes reads %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("dates from the API", () => {
  it("shows a news date as day and short month", () => {
    expect(formatNewsDate("2026-07-18T10:00:00.000Z")).toMatch(/^18 июл/);
  });

  it.each(["", "вчера", "2026-13-45", "not a date at all"])("shows nothing for %j", (text) => {
    expect(formatNewsDate(text)).toBeNull();
    expect(formatCheckedTime(text)).toBeNull();
  });

  it("shows the check time as hh:mm:ss", () => {
    expect(formatCheckedTime("2026-07-18T10:00:05Z")).toMatch(/^\d{2}:\d{2}:05$/);
  });

  it("makes a formatter only when a date is first shown, and only once", () => {
    const real = Intl.DateTimeFormat;
    const made: unknown[][] = [];
    Intl.DateTimeFormat = new Proxy(real, {
      construct: (target, args) => {
        made.push(args);
        return Reflect.construct(target, args) as object;
      },
    });
    try {
      const format = lazyDateFormat({ month: "long" });
      expect(made).toEqual([]);
      expect(format().format(new Date(Date.UTC(2026, 6, 18, 12)))).toBe("июль");
      expect(format()).toBe(format());
      expect(made).toEqual([["ru-RU", { month: "long" }]]);
    } finally {
      Intl.DateTimeFormat = real;
    }
  });
});

describe("settings normalisation", () => {
  it.each([
    [null, 8192],
    [16384, 12288],
    [6000, 3952],
    [4096, 2048],
    [2000, 2048],
    [0, 2048],
    [65536, 16384],
  ])("the safe limit for %j MiB is %d", (total, limit) => {
    expect(safeRamLimitMb(total)).toBe(limit);
  });

  const normalise = (change: Partial<typeof DEFAULT_SETTINGS>, total: number | null = 16384) =>
    normalizeSettings({ ...DEFAULT_SETTINGS, ...change }, total);

  it.each([
    [{ ramMb: 4300 }, { ramMb: 4096 }],
    [{ ramMb: 2304 }, { ramMb: 2560 }],
    [{ ramMb: 100 }, { ramMb: 2048 }],
    [{ ramMb: 32768 }, { ramMb: 12288 }],
    [{ width: 100 }, { width: 854 }],
    [{ width: 9000 }, { width: 7680 }],
    [{ width: 0 }, { width: 854 }],
    [{ width: 1280.6 }, { width: 1281 }],
    // An emptied or unreadable size field reaches the save as NaN and counts as 0.
    [{ width: Number.NaN }, { width: 854 }],
    [{ height: Number.NaN }, { height: 480 }],
    [{ width: Number.POSITIVE_INFINITY }, { width: 854 }],
    [{ ramMb: Number.NaN }, { ramMb: 2048 }],
    [{ downloadConcurrency: Number.NaN }, { downloadConcurrency: 1 }],
    [{ height: 479 }, { height: 480 }],
    [{ height: 5000 }, { height: 4320 }],
    [{ downloadConcurrency: 0 }, { downloadConcurrency: 1 }],
    [{ downloadConcurrency: 12 }, { downloadConcurrency: 8 }],
    [{ gameDirectory: "" }, { gameDirectory: null }],
    [{ gameDirectory: "D:\\Игры" }, { gameDirectory: "D:\\Игры" }],
    [{ fullscreen: true, closeBehavior: "close" as const }, { fullscreen: true, closeBehavior: "close" }],
  ])("%j becomes %j", (change, expected) => {
    expect(normalise(change)).toEqual({ ...DEFAULT_SETTINGS, ...expected });
  });

  it("lowers a saved amount to the machine's limit", () => {
    expect(normalise({ ramMb: 4096 }, 6000).ramMb).toBe(3952);
  });
});

describe("the memory drop-down", () => {
  // Machine memory, then the limit, how many choices, the first and last, and the description.
  it.each([
    [16384, 12288, 21, "2 ГБ", "12 ГБ", "Безопасный предел для этого ПК: 12 ГБ"],
    [6000, 3952, 4, "2 ГБ", "3.5 ГБ", "Безопасный предел для этого ПК: 3.9 ГБ"],
    [2000, 2048, 1, "2 ГБ", "2 ГБ", "Безопасный предел для этого ПК: 2 ГБ"],
    [4096, 2048, 1, "2 ГБ", "2 ГБ", "Безопасный предел для этого ПК: 2 ГБ"],
    [65536, 16384, 29, "2 ГБ", "16 ГБ", "Безопасный предел для этого ПК: 16 ГБ"],
    [null, 8192, 13, "2 ГБ", "8 ГБ", "Безопасный предел для этого ПК: 8 ГБ"],
  ])("%j MiB: limit %d, %d choices from %s to %s", (total, limit, count, first, last, description) => {
    expect(safeRamLimitMb(total)).toBe(limit);
    const choices = memoryChoices(limit);
    expect(choices).toHaveLength(count);
    // Every 512 MiB from 2048, none above the limit.
    expect(choices.every((mb, i) => mb === 2048 + 512 * i && mb <= limit)).toBe(true);
    expect(memoryLabel(choices[0]!)).toBe(first);
    expect(memoryLabel(choices.at(-1)!)).toBe(last);
    expect(safeLimitText(limit)).toBe(description);
  });

  it("labels the half steps with a point", () => {
    expect(memoryChoices(4096).map(memoryLabel)).toEqual(["2 ГБ", "2.5 ГБ", "3 ГБ", "3.5 ГБ", "4 ГБ"]);
  });

  it.each([
    [3952, "3.9 ГБ"],
    // 3.5 would read as the 3584 choice: a second decimal tells them apart.
    [3600, "3.52 ГБ"],
    [4100, "4.004 ГБ"],
    // Past three decimals it is named in MiB.
    [4096.25, "4096.25 МБ"],
  ])("an amount the list lacks, %d MiB, reads %s", (mb, label) => {
    expect(extraMemoryLabel(mb, memoryChoices(4096))).toBe(label);
  });
});

describe("the settings save's messages", () => {
  const BUSY = "Дождитесь окончания установки и сохраните снова.";
  const FOLDER = "Эту папку нельзя использовать для игры.";
  const OTHER = "Не удалось сохранить настройки.";
  it.each([
    ["TMS-INSTALL-0002: installation is already running", BUSY],
    ["TMS-NATIVE-0004: settings are invalid", FOLDER],
    ["TMS-INSTALL-0101: game directory is not absolute", FOLDER],
    ["TMS-INSTALL-0199: game directory is a link", FOLDER],
    ["TMS-NATIVE-0005: settings could not be saved", OTHER],
    ["TMS-INSTALL-0001: installation failed", OTHER],
    ["TMS-INSTALL-0201: other", OTHER],
    // Only the launcher's own code, which leads its text, counts.
    ["save failed: TMS-INSTALL-0002", OTHER],
    ["save_settings panicked", OTHER],
    ["", OTHER],
  ])("%j shows %s", (text, message) => {
    expect(saveFailureMessage(text)).toBe(message);
  });
});
