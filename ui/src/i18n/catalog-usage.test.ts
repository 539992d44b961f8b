import { describe, expect, it } from "vitest";
import { englishCatalog } from "./catalogs";

// Every English text is shown somewhere: a key no view reads still costs a
// translation in each of the 26 languages and drifts from what the page says.
// A key counts as read when the page's sources hold it as a whole string, or when
// a key built at run time (`notice.${code}`) starts with it.

const sources = import.meta.glob<string>(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}", "!../test/**"], {
  query: "?raw",
  import: "default",
  eager: true,
});

// The tray's texts are read by the program itself, from the catalogs at build time.
const READ_BY_THE_PROGRAM = ["tray."];

const PLURAL_SUFFIX = /_(zero|one|two|few|many|other)$/;
const BUILT_KEY = /`([A-Za-z][\w.]*)\$\{/g;

function leafKeys(node: unknown, prefix = ""): string[] {
  return Object.entries(node as Record<string, unknown>).flatMap(([key, value]) => {
    const path = prefix ? `${prefix}.${key}` : key;
    return value !== null && typeof value === "object" ? leafKeys(value, path) : [path];
  });
}

const code = Object.values(sources).join("\n");
const builtPrefixes = [...new Set([...code.matchAll(BUILT_KEY)].map((m) => m[1]!))];
const keys = [...new Set(leafKeys(englishCatalog).map((key) => key.replace(PLURAL_SUFFIX, "")))];

function isRead(key: string): boolean {
  if (READ_BY_THE_PROGRAM.some((prefix) => key.startsWith(prefix))) return true;
  if ([`"${key}"`, `'${key}'`, `\`${key}\``].some((literal) => code.includes(literal))) return true;
  return builtPrefixes.some((prefix) => key.startsWith(prefix));
}

describe("the English catalog", () => {
  it("holds only texts the page or the program reads", () => {
    expect(Object.keys(sources).length).toBeGreaterThan(20);
    expect(keys.filter((key) => !isRead(key))).toEqual([]);
  });

  it("is measured against keys that would be missed", () => {
    // The check itself: a key of a section nothing builds at run time is unread
    // unless written out, and a prefix only covers keys under it.
    expect(isRead("onboarding.permTitle")).toBe(false);
    expect(isRead("home.noModel")).toBe(true);
    expect(isRead("notice.too_short")).toBe(true);
  });
});
