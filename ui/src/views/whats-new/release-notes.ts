import { isCatalogKey, type CatalogKey } from "../../i18n/catalog-keys";

/** The notes of each release, by version; each note is a catalog text under whatsNew.notes. */
export const RELEASE_NOTES: Readonly<Record<string, readonly string[]>> = {
  "0.1.0": ["engine", "shortcuts", "dictionary", "sounds", "portable", "free"],
};

export function releaseNotes(version: string): readonly string[] | undefined {
  return Object.prototype.hasOwnProperty.call(RELEASE_NOTES, version) ? RELEASE_NOTES[version] : undefined;
}

/** "whatsNew.notes.0_1_0.engine": the version's dots become underscores; null where the catalogue has no such text. */
export function noteKey(version: string, note: string): CatalogKey | null {
  const key = `whatsNew.notes.${version.replaceAll(".", "_")}.${note}`;
  return isCatalogKey(key) ? key : null;
}
