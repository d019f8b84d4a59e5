import { describe, expect, it } from "vitest";

import { extractCode, failureText, firstCodeIn, OFFLINE_CODES } from "../../src/core/errorText";
import { formatCheckedTime, formatNewsDate, formatSize } from "../../src/core/format";
import { DEFAULT_SETTINGS, normalizeSettings, safeRamLimitMb } from "../../src/core/settings";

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
