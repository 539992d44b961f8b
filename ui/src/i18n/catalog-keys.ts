import type { TFunction } from "i18next";
import { englishCatalog, type Catalog } from "./catalogs";

type Leaves<T, Prefix extends string> = {
  [K in keyof T & string]: T[K] extends string ? `${Prefix}${K}` : Leaves<T[K], `${Prefix}${K}.`>;
}[keyof T & string];

/** Every text's key, from the English catalogue: a misspelt or missing key fails to compile. */
export type CatalogKey = Leaves<Catalog, "">;

/** The keys under one group, such as every notice. */
export type KeyUnder<Prefix extends string> = Extract<CatalogKey, `${Prefix}${string}`>;

/** Whether the English catalogue, which every language falls back to, has a text for `key`. */
export function isCatalogKey(key: string): key is CatalogKey {
  let node: unknown = englishCatalog;
  for (const part of key.split(".")) {
    if (typeof node !== "object" || node === null || !Object.prototype.hasOwnProperty.call(node, part)) return false;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === "string";
}

/** The key of a notice or failure code from the core, when the catalogue has one. */
export function noticeKey(code: string): KeyUnder<"notice."> | null {
  const key: `notice.${string}` = `notice.${code}`;
  return isCatalogKey(key) ? key : null;
}

/**
 * The text of a notice or failure code from the core. A code the page does not
 * know yet shows as its key, as i18next shows any missing text, so it is seen
 * and not silently dropped.
 */
export function noticeText(t: TFunction, code: string): string {
  const key = noticeKey(code);
  return key ? t(key) : `notice.${code}`;
}
