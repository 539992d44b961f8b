import { create } from "zustand";
import { isDesktopHost, queryParam } from "../bridge/api";
import type { PageApi } from "../bridge/page-api";
import { errorText } from "../bridge/transport";
import type { SettingsPatch, UiAppInfo, UiSettings } from "../bridge/types";
import { pageI18n } from "../i18n/page-language";
import type { ToastStore } from "./toast-store";

export const PAGES = ["home", "history", "dictionary", "models", "settings"] as const;
export type Page = (typeof PAGES)[number];

export const SETTINGS_TABS = [
  "shortcut",
  "sound",
  "language",
  "output",
  "cleanup",
  "cloud",
  "app",
  "privacy",
  "about",
  "debug",
] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

export interface AppState {
  settings: UiSettings | null;
  info: UiAppInfo | null;
  page: Page;
  settingsTab: SettingsTab;
  /**
   * The user dismissed the no-tray notice in this run. Whether it is due follows the
   * tray itself (the tray store): said in the main window beside the side bar's Quit,
   * which the onboarding does not have.
   */
  noTrayNoticeDismissed: boolean;
  dismissNoTrayNotice(): void;
  /**
   * The user dismissed the Wayland notice in this run. Kept here, not in the notice:
   * the page area is built anew on each page change, and a dismissal the core could
   * not save must still hold until the next start.
   */
  waylandNoticeDismissed: boolean;
  dismissWaylandNotice(): void;
  load(): Promise<void>;
  update(patch: SettingsPatch): Promise<UiSettings>;
  setSettings(settings: UiSettings): void;
  go(page: Page, tab?: SettingsTab): void;
}

function oneOf<T extends string>(words: readonly T[], value: string | null): T | null {
  return value !== null && (words as readonly string[]).includes(value) ? (value as T) : null;
}

/** The page and tab to open with: preview parameters in a plain browser, else home. */
export function initialLocation(): { page: Page; settingsTab: SettingsTab } {
  if (isDesktopHost) return { page: "home", settingsTab: "shortcut" };
  return {
    page: oneOf(PAGES, queryParam("page")) ?? "home",
    settingsTab: oneOf(SETTINGS_TABS, queryParam("tab")) ?? "shortcut",
  };
}

/**
 * Puts back what a refused patch changed. Only the patch's own keys go back, and
 * only where the value is still the one this patch put there: a "settings-changed"
 * that arrived meanwhile carries the core's newer truth and is kept.
 */
export function revertPatch(
  latest: UiSettings,
  optimistic: UiSettings,
  previous: UiSettings,
  patch: SettingsPatch,
): UiSettings {
  const reverted: Record<string, unknown> = { ...latest };
  const before = previous as unknown as Record<string, unknown>;
  const ours = optimistic as unknown as Record<string, unknown>;
  for (const key of Object.keys(patch)) {
    if (reverted[key] === ours[key]) reverted[key] = before[key];
  }
  return reverted as unknown as UiSettings;
}

/** A refused change is said in `toasts`, which the page shows. */
export const createAppStore = (api: PageApi, toasts: ToastStore) =>
  create<AppState>()((set, get) => ({
    settings: null,
    info: null,
    ...initialLocation(),
    noTrayNoticeDismissed: false,
    dismissNoTrayNotice() {
      set({ noTrayNoticeDismissed: true });
    },
    waylandNoticeDismissed: false,
    dismissWaylandNotice() {
      set({ waylandNoticeDismissed: true });
      void api.dismissWaylandNotice().catch(() => {});
    },
    async load() {
      const [settings, info] = await Promise.all([api.getSettings(), api.getAppInfo()]);
      set({ settings, info });
    },
    async update(patch) {
      const previous = get().settings;
      const optimistic = previous ? { ...previous, ...patch } : null;
      if (optimistic) set({ settings: optimistic });
      try {
        const next = await api.updateSettings(patch);
        set({ settings: next });
        return next;
      } catch (error) {
        const latest = get().settings;
        if (previous && optimistic && latest) {
          set({ settings: revertPatch(latest, optimistic, previous, patch) });
        }
        // A refused change must not pass silently: the control going back is
        // easy to miss, and the core's text says why.
        toasts.getState().push("error", pageI18n.t("settings.saveFailed"), errorText(error));
        throw error;
      }
    },
    setSettings(settings) {
      set({ settings });
    },
    go(page, tab) {
      set(tab === undefined ? { page } : { page, settingsTab: tab });
    },
  }));

export type AppStore = ReturnType<typeof createAppStore>;

export function currentSettings(store: AppStore): UiSettings {
  const settings = store.getState().settings;
  if (!settings) throw new Error("settings not loaded");
  return settings;
}

export function currentAppInfo(store: AppStore): UiAppInfo {
  const info = store.getState().info;
  if (!info) throw new Error("app info not loaded");
  return info;
}
