export interface PageLanguage {
  code: string;
  nativeName: string;
  dir: "ltr" | "rtl";
}

/** The interface languages, in the order the language choice lists them. */
export const PAGE_LANGUAGES: readonly PageLanguage[] = [
  { code: "en", nativeName: "English", dir: "ltr" },
  { code: "ar", nativeName: "العربية", dir: "rtl" },
  { code: "bg", nativeName: "Български", dir: "ltr" },
  { code: "ca", nativeName: "Català", dir: "ltr" },
  { code: "cs", nativeName: "Čeština", dir: "ltr" },
  { code: "da", nativeName: "Dansk", dir: "ltr" },
  { code: "de", nativeName: "Deutsch", dir: "ltr" },
  { code: "es", nativeName: "Español", dir: "ltr" },
  { code: "fr", nativeName: "Français", dir: "ltr" },
  { code: "he", nativeName: "עברית", dir: "rtl" },
  { code: "hi", nativeName: "हिन्दी", dir: "ltr" },
  { code: "id", nativeName: "Bahasa Indonesia", dir: "ltr" },
  { code: "it", nativeName: "Italiano", dir: "ltr" },
  { code: "ja", nativeName: "日本語", dir: "ltr" },
  { code: "ko", nativeName: "한국어", dir: "ltr" },
  { code: "ne", nativeName: "नेपाली", dir: "ltr" },
  { code: "nl", nativeName: "Nederlands", dir: "ltr" },
  { code: "pl", nativeName: "Polski", dir: "ltr" },
  { code: "pt", nativeName: "Português (Brasil)", dir: "ltr" },
  { code: "ru", nativeName: "Русский", dir: "ltr" },
  { code: "sv", nativeName: "Svenska", dir: "ltr" },
  { code: "tr", nativeName: "Türkçe", dir: "ltr" },
  { code: "uk", nativeName: "Українська", dir: "ltr" },
  { code: "vi", nativeName: "Tiếng Việt", dir: "ltr" },
  { code: "zh", nativeName: "简体中文", dir: "ltr" },
  { code: "zh-TW", nativeName: "繁體中文", dir: "ltr" },
];

export const PAGE_LANGUAGE_CODES: readonly string[] = PAGE_LANGUAGES.map((l) => l.code);

export const FALLBACK_LANGUAGE = "en";

export function languageDirection(code: string): "ltr" | "rtl" {
  return PAGE_LANGUAGES.find((l) => l.code === code)?.dir ?? "ltr";
}
