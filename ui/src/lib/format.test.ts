import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  formatClock,
  formatCount,
  formatDuration,
  formatList,
  formatSize,
  joinClasses,
  numberLocale,
  startOfDay,
} from "./format";

describe("formatDuration", () => {
  it.each([
    [0, "0:00"],
    [-5_000, "0:00"],
    [1_499, "0:01"],
    [59_500, "1:00"],
    [65_000, "1:05"],
    [4_500_000, "75:00"],
  ])("%d ms reads %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe("formatSize", () => {
  it.each([
    // Decimal units throughout, the same as the catalog's sizeMb.
    [148 * 1_000_000, "148 MB"],
    [999_600_000, "1,000 MB"],
    [1_000_000_000, "1 GB"],
    [1_624 * 1_000_000, "1.6 GB"],
    [1_500_000_000, "1.5 GB"],
    [0, "0 MB"],
  ])("%d bytes reads %s in English", (bytes, text) => {
    expect(formatSize(bytes, "en")).toBe(text);
  });

  it("uses the language's number format", () => {
    expect(formatSize(1_500_000_000, "de")).toBe("1,5 GB");
  });
});

describe("number and clock formats", () => {
  it("groups digits by language", () => {
    expect(formatCount(1_234_567, "en")).toBe("1,234,567");
    expect(formatCount(1_234_567, "de")).toBe("1.234.567");
  });

  it("writes Latin digits in every language, as the figures put into texts are", () => {
    // Nepali's own digits are Devanagari, Arabic's are Arabic-Indic in some ICU versions.
    const ts = new Date(2024, 4, 6, 9, 5).getTime();
    for (const language of ["ne", "ar", "hi", "zh-TW"]) {
      const texts = [formatCount(1_234_567, language), formatSize(1_500_000_000, language), formatClock(ts, language)];
      const otherDigits = texts.filter((text) => /\p{Nd}/u.test(text.replace(/[0-9]/g, "")));
      expect({ language, otherDigits }).toEqual({ language, otherDigits: [] });
    }
    expect(numberLocale("not a language tag")).toBe("en");
  });

  it("joins a list as the language does", () => {
    expect(formatList(["English", "Arabic"], "en")).toBe("English and Arabic");
    expect(formatList(["英語", "アラビア語"], "ja")).toBe("英語、アラビア語");
    expect(formatList(["Deutsch"], "de")).toBe("Deutsch");
  });

  it("writes minutes with two digits", () => {
    const ts = new Date(2024, 4, 6, 9, 5).getTime();
    expect(formatClock(ts, "en")).toMatch(/^9:05\s?AM$/);
    expect(formatClock(ts, "de")).toBe("9:05");
  });
});

describe("startOfDay across daylight-saving changes", () => {
  const saved = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = "Europe/London";
  });
  afterAll(() => {
    process.env.TZ = saved;
  });

  type Day = [number, number, number, number?, number?];
  const at = ([y, m, d, h = 0, min = 0]: Day) => new Date(y, m, d, h, min).getTime();

  // Dates are built inside the tests: only then is the time zone in force.
  it.each<[string, Day, Day]>([
    // The day after the clocks went forward (31 March 2024 had 23 hours).
    ["after spring forward", [2024, 3, 1, 0, 30], [2024, 2, 31]],
    // The day after the clocks went back (27 October 2024 had 25 hours).
    ["after fall back", [2024, 9, 28, 0, 30], [2024, 9, 27]],
    ["on an ordinary day", [2024, 5, 12, 23, 59], [2024, 5, 11]],
  ])("the previous day starts at its own midnight %s", (_name, now, yesterday) => {
    expect(startOfDay(at(now), -1)).toBe(at(yesterday));
    expect(startOfDay(at(yesterday) + 60_000)).toBe(at(yesterday));
  });

  it("finds the day of a time stamp late on a short day", () => {
    expect(startOfDay(at([2024, 2, 31, 23, 30]))).toBe(at([2024, 2, 31]));
  });
});

it("joinClasses keeps only non-empty names", () => {
  expect(joinClasses("a", false, null, undefined, "", "b")).toBe("a b");
});
