import { describe, expect, it } from "vitest";
import { catalogs, englishCatalog } from "./catalogs";
import { PAGE_LANGUAGES, PAGE_LANGUAGE_CODES } from "./languages";

// A translated catalog must hold every English key with a non-empty text, no key of
// its own, the same placeholders and slot marks, and exactly the plural forms its
// language uses. A gap would otherwise show up only as an English word in the
// middle of a translated view, or as a "{{count}}" the library could not fill.

const PLURAL_SUFFIX = /_(zero|one|two|few|many|other)$/;
const PLACEHOLDER = /\{\{\s*([^{}]*?)\s*\}\}/g;
// A control put into a sentence by the view, such as [key] or [pick]; "[…]" is plain text.
const SLOT_MARK = /\[(\w+)\]/g;

function leaves(node: unknown, prefix = ""): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [key, value] of Object.entries(node as Record<string, unknown>)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (value !== null && typeof value === "object" && !Array.isArray(value)) {
      for (const [p, v] of leaves(value, path)) out.set(p, v);
    } else {
      out.set(path, value);
    }
  }
  return out;
}

const baseKey = (path: string) => path.replace(PLURAL_SUFFIX, "");
const pluralCategory = (path: string) => PLURAL_SUFFIX.exec(path)?.[1];
const names = (text: string, pattern: RegExp) => [...new Set([...text.matchAll(pattern)].map((m) => m[1]!))].sort();

const english = leaves(englishCatalog) as Map<string, string>;
const englishOrder = [...new Set([...english.keys()].map(baseKey))];
const englishKeys = new Set(englishOrder);
const englishPluralKeys = new Set([...english.keys()].filter((p) => pluralCategory(p)).map(baseKey));

/** The English text a translated leaf stands for: the same plural form where English has it, else "other". */
function englishCounterpart(path: string): string | undefined {
  const category = pluralCategory(path);
  if (category === undefined || !englishPluralKeys.has(baseKey(path))) return english.get(path);
  return english.get(path) ?? english.get(`${baseKey(path)}_other`);
}

const translated = PAGE_LANGUAGES.map((l) => l.code).filter((code) => code !== "en" && code in catalogs);

describe("the catalogs", () => {
  it("are named after page languages", () => {
    expect(Object.keys(catalogs).filter((code) => !PAGE_LANGUAGE_CODES.includes(code))).toEqual([]);
    expect(Object.keys(catalogs)).toContain("en");
  });

  it("cover every page language", () => {
    expect(PAGE_LANGUAGE_CODES.filter((code) => !(code in catalogs))).toEqual([]);
  });

  it("include English's own plural forms", () => {
    // The checks below measure every language against English, so English must be whole itself.
    const categories = new Intl.PluralRules("en").resolvedOptions().pluralCategories;
    for (const key of englishPluralKeys) {
      expect({ key, missing: categories.filter((c) => !english.has(`${key}_${c}`)) }).toEqual({ key, missing: [] });
    }
  });
});

describe.each(translated)("the %s catalog", (code) => {
  const texts = leaves(catalogs[code]);
  const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories as string[];

  it("has a non-empty text for every English key and its language's plural forms", () => {
    const missing: string[] = [];
    for (const key of englishKeys) {
      const wanted = englishPluralKeys.has(key) ? categories.map((c) => `${key}_${c}`) : [key];
      missing.push(...wanted.filter((path) => !texts.has(path)));
    }
    const empty = [...texts].filter(([, text]) => typeof text !== "string" || text.trim() === "").map(([path]) => path);
    expect({ missing, empty }).toEqual({ missing: [], empty: [] });
  });

  it("has no key that English lacks and no plural form its language does not use", () => {
    const unknown = [...texts.keys()].filter((path) => {
      const category = pluralCategory(path);
      if (category !== undefined && englishPluralKeys.has(baseKey(path))) return !categories.includes(category);
      return !english.has(path);
    });
    expect(unknown).toEqual([]);
  });

  it("keeps English's key order", () => {
    const order = [...new Set([...texts.keys()].map(baseKey))].filter((key) => englishKeys.has(key));
    expect(order).toEqual(englishOrder.filter((key) => order.includes(key)));
  });

  it("keeps English's placeholders and slot marks in every text", () => {
    const differing: string[] = [];
    for (const [path, text] of texts) {
      const source = englishCounterpart(path);
      if (typeof text !== "string" || source === undefined) continue;
      for (const pattern of [PLACEHOLDER, SLOT_MARK]) {
        const want = names(source, pattern);
        const have = names(text, pattern);
        if (want.join() !== have.join()) differing.push(`${path}: ${have.join(", ")} instead of ${want.join(", ")}`);
      }
    }
    expect(differing).toEqual([]);
  });

  it("gives the tray texts the native menu expects", () => {
    const tray = (catalogs[code] as { tray?: Record<string, unknown> }).tray ?? {};
    const text = (key: string) => (typeof tray[key] === "string" ? (tray[key] as string) : "");
    expect({
      open: text("open").includes("Tobrin"),
      quit: text("quit").includes("Tobrin"),
      gemini: text("gemini").startsWith("Gemini"),
      listening: text("listening").endsWith("…"),
      transcribing: text("transcribing").endsWith("…"),
    }).toEqual({ open: true, quit: true, gemini: true, listening: true, transcribing: true });
  });
});

describe("the German catalog", () => {
  // It addresses the reader as "Sie" throughout; one text in the familiar register
  // reads as a slip next to the others.
  const german = [...leaves(catalogs.de)].filter((entry): entry is [string, string] => typeof entry[1] === "string");
  const FAMILIAR_PRONOUN = /(?<![\p{L}])(du|dich|dir|dein|deine|deinem|deinen|deiner|deines)(?![\p{L}])/iu;
  // The familiar imperative of each verb the catalog uses formally: "Starten Sie" → "Starte".
  const formalVerbs = new Set(
    german.flatMap(([, text]) => [...text.matchAll(/(\p{Lu}\p{Ll}+)en Sie\b/gu)].map((m) => m[1]!)),
  );

  it("says Sie, never du", () => {
    const familiar = german.filter(([, text]) => {
      if (FAMILIAR_PRONOUN.test(text)) return true;
      return text.split(/(?<=[.!?;:])\s+/).some((sentence) => {
        const first = /^(\p{Lu}\p{Ll}+)e\b/u.exec(sentence);
        return first !== null && formalVerbs.has(first[1]!) && !/^\S+ Sie\b/u.test(sentence);
      });
    });
    expect(familiar.map(([path]) => path)).toEqual([]);
  });
});
