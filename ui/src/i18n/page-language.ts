import i18next, { type i18n, type TFunction } from "i18next";
import { initReactI18next } from "react-i18next";
import { catalogs } from "./catalogs";
import { FALLBACK_LANGUAGE, languageDirection } from "./languages";
import { resolvePageLanguage } from "./resolve-language";

export const pageI18n: i18n = i18next.createInstance();

export function applyDocumentLanguage(code: string, root: HTMLElement = document.documentElement): void {
  root.setAttribute("lang", code);
  root.setAttribute("dir", languageDirection(code));
}

export async function initPageLanguage(setting: string, preferred?: readonly string[]): Promise<string> {
  const code = resolvePageLanguage(setting, preferred);
  if (!pageI18n.isInitialized) {
    await pageI18n.use(initReactI18next).init({
      resources: Object.fromEntries(
        Object.entries(catalogs).map(([language, catalog]) => [language, { translation: catalog }]),
      ),
      lng: code,
      // i18next tries the language, then its primary subtag (zh-TW, zh), then this.
      fallbackLng: FALLBACK_LANGUAGE,
      // Dotted paths only; a colon is never a namespace separator.
      nsSeparator: false,
      keySeparator: ".",
      // Texts are rendered as plain text by React, never as markup.
      interpolation: { escapeValue: false },
      returnNull: false,
      returnEmptyString: false,
      initAsync: false,
    });
  } else {
    await pageI18n.changeLanguage(code);
  }
  applyDocumentLanguage(code);
  return code;
}

export async function changePageLanguage(setting: string, preferred?: readonly string[]): Promise<string> {
  const code = resolvePageLanguage(setting, preferred);
  if (pageI18n.language !== code) await pageI18n.changeLanguage(code);
  applyDocumentLanguage(code);
  return code;
}

/** The current page language code; also the locale of every date, time and number. */
export function pageLanguage(): string {
  return pageI18n.language || FALLBACK_LANGUAGE;
}

/** The page's translate function for code outside components; reads the current language at each call. */
export const translate: TFunction = pageI18n.t.bind(pageI18n) as TFunction;
