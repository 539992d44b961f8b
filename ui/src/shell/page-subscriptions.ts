import { useEffect } from "react";
import { getApi } from "../bridge/api";
import type { PageApi, Unlisten } from "../bridge/page-api";
import { translate } from "../i18n/page-language";
import { useAppStore, type AppStore } from "../stores/app-store";
import { subscribeModels, useModelStore, type ModelStore } from "../stores/model-store";
import { subscribeRecording, useRecordingStore, type RecordingStore } from "../stores/recording-store";
import { showToast } from "../stores/toast-store";

export interface PageStores {
  app: AppStore;
  recording: RecordingStore;
  models: ModelStore;
  toast: typeof showToast;
}

const pageStores: PageStores = {
  app: useAppStore,
  recording: useRecordingStore,
  models: useModelStore,
  toast: showToast,
};

/**
 * The page-wide subscriptions of the main window: recording and model stores,
 * settings changed anywhere, and the core's notices as toasts.
 */
export function subscribePage(api: PageApi, stores: PageStores = pageStores): Unlisten {
  const offs = [
    subscribeRecording(api, stores.recording),
    subscribeModels(api, stores.models),
    api.onSettingsChanged((settings) => stores.app.getState().setSettings(settings)),
    api.onNotice((notice) => {
      // A delivered dictation needs no toast in the main window; the pill shows it.
      if (notice.code === "inserted") return;
      stores.toast(notice.kind, translate(`notice.${notice.code}` as "notice.unknown"), notice.detail);
    }),
  ];
  // A change saved after the page first read the settings and before this
  // subscription reached no listener: read them again, now that changes are heard.
  let listening = true;
  api.getSettings().then(
    (fresh) => listening && stores.app.getState().setSettings(fresh),
    () => {},
  );
  return () => {
    listening = false;
    offs.forEach((off) => off());
  };
}

/** Ended and set up again when the page language changes. */
export function usePageSubscriptions(language: string): void {
  useEffect(() => subscribePage(getApi()), [language]);
}

/** Control+Shift+D shows or hides the debug tools. */
export function handleDebugShortcut(event: KeyboardEvent, app: AppStore = useAppStore): boolean {
  if (event.code !== "KeyD" || !event.ctrlKey || !event.shiftKey) return false;
  event.preventDefault();
  const settings = app.getState().settings;
  if (!settings) return true;
  app
    .getState()
    .update({ debugMode: !settings.debugMode })
    .then(
      // Said only once the core has taken it; a refusal has its own error toast.
      (next) => showToast("info", translate(next.debugMode ? "debug.enabled" : "debug.disabled")),
      () => {},
    );
  return true;
}

export function useDebugShortcut(): void {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => void handleDebugShortcut(event);
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}
