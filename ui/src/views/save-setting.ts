import type { SettingsPatch } from "../bridge/types";
import { useAppStore } from "../stores/app-store";

/**
 * Changes settings from a view's control. The change shows at once; a refusal
 * puts the settings back and the store says why, so there is nothing left for
 * the view to do with it.
 */
export function saveSetting(patch: SettingsPatch): void {
  void useAppStore
    .getState()
    .update(patch)
    .catch(() => {});
}
