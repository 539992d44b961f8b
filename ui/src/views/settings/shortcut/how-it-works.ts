import type { UiSettings } from "../../../bridge/types";

export type HowStepKey =
  | "shortcut.how1"
  | "shortcut.how1Combo"
  | "shortcut.how1Toggle"
  | "shortcut.how2"
  | "shortcut.how3"
  | "shortcut.how4"
  | "shortcut.how4Toggle";

/** Which slot of a step text holds what. */
export type HowSlot = "shortcutKeys" | "lockKey" | "cancelKey" | "delay";

export interface HowStep {
  key: HowStepKey;
  slots: Partial<Record<"key" | "delay", HowSlot>>;
}

/** The numbered steps that explain the main shortcut as it is set up now. */
export function howItWorks(settings: Pick<UiSettings, "activationMode" | "shortcut">): HowStep[] {
  const toggle = settings.activationMode === "toggle";
  const steps: HowStep[] = [];
  if (toggle) steps.push({ key: "shortcut.how1Toggle", slots: { key: "shortcutKeys" } });
  else if (settings.shortcut.kind === "modifier")
    steps.push({ key: "shortcut.how1", slots: { key: "shortcutKeys", delay: "delay" } });
  else steps.push({ key: "shortcut.how1Combo", slots: { key: "shortcutKeys" } });
  if (settings.activationMode === "holdLock") steps.push({ key: "shortcut.how2", slots: { key: "lockKey" } });
  steps.push({ key: "shortcut.how3", slots: { key: "cancelKey" } });
  steps.push({ key: toggle ? "shortcut.how4Toggle" : "shortcut.how4", slots: {} });
  return steps;
}

/** The hold delay in seconds with one decimal (600 ms reads 0.6), as the slider and the steps show it. */
export function holdDelaySeconds(ms: number): string {
  return (ms / 1000).toFixed(1);
}
