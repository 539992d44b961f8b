import { SETTINGS_TABS, type SettingsTab } from "../../stores/app-store";

/** The tabs on offer: every tab but "debug", which is listed only while the debug tools are on. */
export function visibleTabs(debugMode: boolean): SettingsTab[] {
  return SETTINGS_TABS.filter((tab) => tab !== "debug" || debugMode);
}

/**
 * The tab shown. The remembered tab is kept even when it is not on offer, so
 * turning the debug tools back on returns to the debug tab.
 */
export function shownTab(remembered: SettingsTab, debugMode: boolean): SettingsTab {
  return visibleTabs(debugMode).includes(remembered) ? remembered : "shortcut";
}
