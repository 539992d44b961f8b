import { languageName, SPOKEN_LANGUAGES, type SpokenLanguage } from "../../lib/spoken-languages";

export interface NamedLanguage extends SpokenLanguage {
  /** The language's name in the page language. */
  name: string;
}

/**
 * The spoken languages that match a search, in the list's own order. A language
 * matches by its name in the page language, by its own name (both in any case),
 * or by its exact code; an empty search matches every language.
 */
export function filterLanguages(search: string, pageLanguage: string): NamedLanguage[] {
  const query = search.trim().toLowerCase();
  return SPOKEN_LANGUAGES.map((language) => ({ ...language, name: languageName(language.code, pageLanguage) })).filter(
    (language) =>
      query === "" ||
      language.name.toLowerCase().includes(query) ||
      language.nativeName.toLowerCase().includes(query) ||
      language.code === query,
  );
}

/** Chosen languages keep the order they were chosen in; choosing one again removes it. */
export function toggleLanguage(chosen: readonly string[], code: string): string[] {
  return chosen.includes(code) ? chosen.filter((c) => c !== code) : [...chosen, code];
}
