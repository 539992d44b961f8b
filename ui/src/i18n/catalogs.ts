import type { ResourceKey } from "i18next";
import en from "../locales/en.json";

export type Catalog = typeof en;

// Every document in the locales folder is compiled into the page; nothing is
// fetched at run time. A document is named after its language code (zh-TW.json).
const documents = import.meta.glob<{ default: ResourceKey }>("../locales/*.json", { eager: true });

export const catalogs: Record<string, ResourceKey> = Object.fromEntries(
  Object.entries(documents).map(([path, module]) => [path.replace(/^.*\//, "").replace(/\.json$/, ""), module.default]),
);

export const englishCatalog: Catalog = en;
