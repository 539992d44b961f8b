export interface SpokenLanguage {
  code: string;
  /** The language's name in itself. */
  nativeName: string;
}

/** The languages the page offers for speech, in the order the pickers list them. */
export const SPOKEN_LANGUAGES: readonly SpokenLanguage[] = [
  { code: "en", nativeName: "English" },
  { code: "ar", nativeName: "العربية" },
  { code: "es", nativeName: "Español" },
  { code: "fr", nativeName: "Français" },
  { code: "de", nativeName: "Deutsch" },
  { code: "it", nativeName: "Italiano" },
  { code: "pt", nativeName: "Português" },
  { code: "nl", nativeName: "Nederlands" },
  { code: "tr", nativeName: "Türkçe" },
  { code: "ru", nativeName: "Русский" },
  { code: "uk", nativeName: "Українська" },
  { code: "pl", nativeName: "Polski" },
  { code: "cs", nativeName: "Čeština" },
  { code: "sv", nativeName: "Svenska" },
  { code: "da", nativeName: "Dansk" },
  { code: "no", nativeName: "Norsk" },
  { code: "fi", nativeName: "Suomi" },
  { code: "ro", nativeName: "Română" },
  { code: "el", nativeName: "Ελληνικά" },
  { code: "he", nativeName: "עברית" },
  { code: "fa", nativeName: "فارسی" },
  { code: "ur", nativeName: "اردو" },
  { code: "hi", nativeName: "हिन्दी" },
  { code: "bn", nativeName: "বাংলা" },
  { code: "id", nativeName: "Bahasa Indonesia" },
  { code: "ms", nativeName: "Bahasa Melayu" },
  { code: "vi", nativeName: "Tiếng Việt" },
  { code: "th", nativeName: "ไทย" },
  { code: "zh", nativeName: "中文" },
  { code: "yue", nativeName: "粵語" },
  { code: "ja", nativeName: "日本語" },
  { code: "ko", nativeName: "한국어" },
];

type DisplayNames = (locale: string) => { of(code: string): string | undefined };

const intlDisplayNames: DisplayNames = (locale) => new Intl.DisplayNames([locale], { type: "language" });

/**
 * The name of a language written in the page language. The platform's names come
 * first; where it has none, the language's own name; for an unknown code the code.
 */
export function languageName(
  code: string,
  pageLanguage: string,
  displayNames: DisplayNames = intlDisplayNames,
): string {
  try {
    const name = displayNames(pageLanguage).of(code);
    if (name && name !== code) return name;
  } catch {
    // An unusable locale or code: fall through to the fixed names.
  }
  return SPOKEN_LANGUAGES.find((l) => l.code === code)?.nativeName ?? code;
}
