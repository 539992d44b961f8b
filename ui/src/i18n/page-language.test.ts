import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { applyDocumentLanguage, changePageLanguage, pageI18n, pageLanguage } from "./page-language";

// Small stand-ins that replace the real catalogs of these languages, enough to
// drive the lookup rules: plural categories, the region-less fallback and English last.
const FIXTURES: Record<string, Record<string, unknown>> = {
  ar: {
    history: {
      count_zero: "لا إملاءات",
      count_one: "إملاء واحد",
      count_two: "إملاءان",
      count_few: "{{count}} إملاءات",
      count_many: "{{count}} إملاءً",
      count_other: "{{count}} إملاء",
    },
  },
  pl: { history: { count_one: "one", count_few: "few", count_many: "many", count_other: "other" } },
  cs: { history: { count_one: "one", count_few: "few", count_many: "many", count_other: "other" } },
  es: { history: { count_one: "one", count_many: "many", count_other: "other" } },
  he: { history: { count_one: "one", count_two: "two", count_other: "other" } },
  zh: { nav: { home: "首页", history: "历史" } },
  "zh-TW": { nav: { home: "首頁" } },
};

beforeAll(() => {
  for (const [language, catalog] of Object.entries(FIXTURES)) {
    pageI18n.removeResourceBundle(language, "translation");
    pageI18n.addResourceBundle(language, "translation", catalog);
  }
});
afterAll(async () => {
  for (const language of Object.keys(FIXTURES)) pageI18n.removeResourceBundle(language, "translation");
  await changePageLanguage("en");
});

describe("plural forms", () => {
  it.each<[string, number, string]>([
    ["en", 0, "0 dictations"],
    ["en", 1, "1 dictation"],
    ["en", 2, "2 dictations"],
    ["ar", 0, "لا إملاءات"],
    ["ar", 2, "إملاءان"],
    ["ar", 3, "3 إملاءات"],
    ["he", 2, "two"],
    ["pl", 3, "few"],
    ["pl", 5, "many"],
    ["cs", 3, "few"],
    ["cs", 5, "other"],
    ["es", 1_000_000, "many"],
  ])("%s with %d", async (language, count, text) => {
    await changePageLanguage(language);
    expect(pageI18n.t("history.count", { count, n: count })).toBe(text);
  });
});

describe("lookup", () => {
  it("falls back from zh-TW to zh to English, and shows the path last", async () => {
    await changePageLanguage("zh-TW");
    expect(pageI18n.t("nav.home")).toBe("首頁");
    expect(pageI18n.t("nav.history")).toBe("历史");
    expect(pageI18n.t("nav.models")).toBe("Models");
    expect(pageI18n.t("nav.nowhere" as "nav.home")).toBe("nav.nowhere");
  });

  it("fills placeholders without escaping and leaves a missing one as written", async () => {
    await changePageLanguage("en");
    expect(pageI18n.t("keys.left", { key: "Ctrl" })).toBe("Left Ctrl");
    expect(pageI18n.t("units.seconds", { v: "0.6" })).toBe("0.6 s");
    expect(pageI18n.t("history.transcribing", { name: "<b>Q&A</b>.mp3" })).toBe("Transcribing <b>Q&A</b>.mp3…");
    expect(pageI18n.t("shortcut.profileDefaultName")).toBe("Shortcut {{n}}");
  });

  it("reads a colon as part of the text, never as a namespace", async () => {
    await changePageLanguage("en");
    expect(pageI18n.t("models.licence", { licence: "MIT" })).toBe("Licence: MIT");
    expect(pageI18n.t("debug:enabled" as "debug.enabled")).toBe("debug:enabled");
  });
});

describe("document attributes", () => {
  it.each([
    ["ar", "rtl"],
    ["he", "rtl"],
    ["zh-TW", "ltr"],
    ["en", "ltr"],
  ])("%s sets the direction %s", async (language, dir) => {
    await changePageLanguage(language);
    expect(document.documentElement.getAttribute("lang")).toBe(language);
    expect(document.documentElement.getAttribute("dir")).toBe(dir);
    expect(pageLanguage()).toBe(language);
  });

  it("writes to the element it is given", () => {
    const element = document.createElement("html");
    applyDocumentLanguage("he", element);
    expect([element.lang, element.dir]).toEqual(["he", "rtl"]);
  });
});
