import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { PAGES, SETTINGS_TABS } from "../stores/app-store";
import { englishCatalog } from "./catalogs";

const SECTIONS = [
  "common",
  "nav",
  "status",
  "talk",
  "hint",
  "keys",
  "home",
  "history",
  "dictionary",
  "models",
  "settings",
  "shortcut",
  "sound",
  "language",
  "languages",
  "output",
  "cleanup",
  "cloud",
  "app",
  "privacy",
  "about",
  "debug",
  "notice",
  "pill",
  "onboarding",
  "units",
  "tray",
  "whatsNew",
  "wayland",
];
const PLURAL_SUFFIX = /_(zero|one|two|few|many|other)$/;

function leaves(node: unknown, prefix = ""): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [key, value] of Object.entries(node as Record<string, unknown>)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (value !== null && typeof value === "object") {
      for (const [p, v] of leaves(value, path)) out.set(p, v);
    } else {
      out.set(path, value);
    }
  }
  return out;
}

const english = leaves(englishCatalog);
const baseKeys = (paths: Iterable<string>) => new Set([...paths].map((p) => p.replace(PLURAL_SUFFIX, "")));
const englishKeys = baseKeys(english.keys());

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

describe("the English catalog", () => {
  it("holds the 29 sections in order, with only non-empty texts", () => {
    expect(Object.keys(englishCatalog)).toEqual(SECTIONS);
    const bad = [...english].filter(([, text]) => typeof text !== "string" || text.trim() === "");
    expect(bad).toEqual([]);
  });

  it("has a text for every key the page's code names", () => {
    const root = join(import.meta.dirname, "..");
    const literal = new RegExp(`["'\`]((?:${SECTIONS.join("|")})\\.[A-Za-z0-9_.]+)["'\`]`, "g");
    const missing: string[] = [];
    for (const file of sourceFiles(root)) {
      for (const match of readFileSync(file, "utf8").matchAll(literal)) {
        if (!englishKeys.has(match[1]!)) missing.push(`${relative(root, file)}: ${match[1]}`);
      }
    }
    expect(missing).toEqual([]);
  });

  it.each([
    ["nav", PAGES],
    ["settings.tabs", SETTINGS_TABS],
    ["status", ["idle", "listening", "locked", "transcribing", "error"]],
    ["keys", ["left", "right"]],
    [
      "notice",
      [
        "no_model",
        "model_loading",
        "mic_unavailable",
        "mic_permission",
        "too_short",
        "silent",
        "copied",
        "inserted",
        "cloud_no_key",
        "cloud_bad_key",
        "cloud_offline",
        "cloud_quota",
        "cleanup_failed",
        "chunk_failed",
        "insert_failed",
        "download_failed",
        "update_available",
        "mossline_imported",
        "mossline_migrated",
        "unknown",
        "copied_no_permission",
        "shortcut_permission",
        "model_not_downloaded",
        "model_damaged",
        "model_downloading",
      ],
    ],
  ])("has a text for every %s key the code composes from a value", (prefix, words) => {
    expect(words.filter((word) => !englishKeys.has(`${prefix}.${word}`))).toEqual([]);
  });
});
