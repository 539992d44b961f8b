import type { SettingsPatch } from "../../bridge/types";
import { useAppStore } from "../../stores/app-store";

/**
 * Sends one settings change and does not wait. A refusal puts the setting back
 * and the store shows the core's reason as an error toast, so nothing is left
 * for the caller to do with it.
 */
export function saveSettings(patch: SettingsPatch): void {
  useAppStore
    .getState()
    .update(patch)
    .catch(() => {});
}
