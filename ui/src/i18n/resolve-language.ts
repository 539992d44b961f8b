import { FALLBACK_LANGUAGE, PAGE_LANGUAGE_CODES } from "./languages";

const TRADITIONAL_CHINESE = /-(tw|hk|mo|hant)\b/i;

function preferredLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  return navigator.languages ?? (navigator.language ? [navigator.language] : []);
}

/**
 * The page language for the `uiLanguage` setting: the setting itself when it is
 * one of the page languages, else the first of the system's preferred languages
 * the page has, else English. A stored code the page lacks acts like "system".
 */
export function resolvePageLanguage(setting: string, preferred: readonly string[] = preferredLanguages()): string {
  if (setting !== "system" && PAGE_LANGUAGE_CODES.includes(setting)) return setting;
  for (const tag of preferred) {
    const primary = tag.split("-")[0]!.toLowerCase();
    if (primary === "zh" && TRADITIONAL_CHINESE.test(tag)) return "zh-TW";
    if (PAGE_LANGUAGE_CODES.includes(primary)) return primary;
  }
  return FALLBACK_LANGUAGE;
}
