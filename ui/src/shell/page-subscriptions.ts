import { useEffect } from "react";
import type { PageApi, Unlisten } from "../bridge/page-api";
import { noticeText } from "../i18n/catalog-keys";
import { translate } from "../i18n/page-language";
import { useApi, usePageStores, type PageStores } from "./page-context";

/**
 * The page-wide subscriptions of the main window: recording, model and tray stores,
 * settings changed anywhere, and the core's notices as toasts.
 */
export function subscribePage(api: PageApi, stores: PageStores): Unlisten {
  const offs = [
    stores.recording.getState().follow(),
    stores.models.getState().follow(),
    stores.tray.getState().follow(),
    api.onSettingsChanged((settings) => stores.app.getState().setSettings(settings)),
    api.onNotice((notice) => {
      // A delivered dictation needs no toast in the main window; the pill shows it.
      if (notice.code === "inserted") return;
      // A toast would go before the user could act on it, and during the onboarding
      // there is no side bar to quit from: the main window says it from the tray's
      // state, whenever the page started, until dismissed.
      if (notice.code === "no_tray_host") return;
      stores.toasts.getState().push(notice.kind, noticeText(translate, notice.code), notice.detail);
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
  const api = useApi();
  const stores = usePageStores();
  useEffect(() => subscribePage(api, stores), [api, stores, language]);
}

/** Control+Shift+D shows or hides the debug tools. */
export function handleDebugShortcut(event: KeyboardEvent, stores: Pick<PageStores, "app" | "toasts">): boolean {
  if (event.code !== "KeyD" || !event.ctrlKey || !event.shiftKey) return false;
  event.preventDefault();
  const settings = stores.app.getState().settings;
  if (!settings) return true;
  stores.app
    .getState()
    .update({ debugMode: !settings.debugMode })
    .then(
      // Said only once the core has taken it; a refusal has its own error toast.
      (next) => stores.toasts.getState().push("info", translate(next.debugMode ? "debug.enabled" : "debug.disabled")),
      () => {},
    );
  return true;
}

export function useDebugShortcut(): void {
  const stores = usePageStores();
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => void handleDebugShortcut(event, stores);
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [stores]);
}
