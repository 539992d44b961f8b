import type { ActivationMode } from "../../../bridge/types";
import type { CatalogKey } from "../../../i18n/catalog-keys";

/** The catalogue text naming each way the shortcut works. */
export const MODE_LABELS = {
  holdLock: "shortcut.modeHoldLock",
  toggle: "shortcut.modeToggle",
  holdOnly: "shortcut.modeHoldOnly",
} as const satisfies Record<ActivationMode, CatalogKey>;
