import { expect, it } from "vitest";
import { languageName, SPOKEN_LANGUAGES } from "./spoken-languages";

it("lists the 32 speech languages once each", () => {
  expect(SPOKEN_LANGUAGES).toHaveLength(32);
  expect(new Set(SPOKEN_LANGUAGES.map((l) => l.code)).size).toBe(32);
});

it("names a language in the page language", () => {
  expect(languageName("de", "en")).toBe("German");
  expect(languageName("en", "de")).toBe("Englisch");
});

it("falls back to the native name, then to the code", () => {
  const echo = () => ({ of: (code: string) => code });
  const broken = () => {
    throw new RangeError("bad locale");
  };
  expect(languageName("yue", "en", echo)).toBe("粵語");
  expect(languageName("ar", "xx", broken)).toBe("العربية");
  expect(languageName("qq", "en", echo)).toBe("qq");
});
