import { createContext, useCallback, useContext, useMemo, type ReactNode } from "react";
import { useStore } from "zustand";
import type { PageApi } from "../bridge/page-api";
import type { SettingsPatch } from "../bridge/types";
import { createAppStore, type AppState, type AppStore } from "../stores/app-store";
import { createModelStore, type ModelStore, type ModelStoreState } from "../stores/model-store";
import { createRecordingStore, type RecordingStore, type RecordingStoreState } from "../stores/recording-store";
import { createToastStore, type ShowToast, type ToastState, type ToastStore } from "../stores/toast-store";
import { createTrayStore, type TrayStore, type TrayStoreState } from "../stores/tray-store";

/** The stores of one page, all around the same client of the core. */
export interface PageStores {
  app: AppStore;
  models: ModelStore;
  recording: RecordingStore;
  toasts: ToastStore;
  tray: TrayStore;
}

export function createPageStores(api: PageApi): PageStores {
  const toasts = createToastStore();
  return {
    app: createAppStore(api, toasts),
    models: createModelStore(api),
    recording: createRecordingStore(api),
    toasts,
    tray: createTrayStore(api),
  };
}

interface PageValue {
  api: PageApi;
  stores: PageStores;
}

const PageContext = createContext<PageValue | null>(null);

/** Hands the page's client of the core and its stores to every component below. */
export function PageProvider({ api, stores, children }: { api: PageApi; stores: PageStores; children: ReactNode }) {
  const value = useMemo(() => ({ api, stores }), [api, stores]);
  return <PageContext value={value}>{children}</PageContext>;
}

function usePage(): PageValue {
  const page = useContext(PageContext);
  if (!page) throw new Error("no PageProvider above this component");
  return page;
}

/** The client of the core; the one way a component reaches it. */
export function useApi(): PageApi {
  return usePage().api;
}

/** The stores themselves, for handlers that read or change them outside rendering. */
export function usePageStores(): PageStores {
  return usePage().stores;
}

export function useAppState<T>(selector: (state: AppState) => T): T {
  return useStore(usePage().stores.app, selector);
}

export function useModelState<T>(selector: (state: ModelStoreState) => T): T {
  return useStore(usePage().stores.models, selector);
}

export function useRecordingState<T>(selector: (state: RecordingStoreState) => T): T {
  return useStore(usePage().stores.recording, selector);
}

export function useToastState<T>(selector: (state: ToastState) => T): T {
  return useStore(usePage().stores.toasts, selector);
}

export function useTrayState<T>(selector: (state: TrayStoreState) => T): T {
  return useStore(usePage().stores.tray, selector);
}

export function useShowToast(): ShowToast {
  return usePage().stores.toasts.getState().push;
}

/**
 * Changes settings from a view's control. The change shows at once; a refusal
 * puts the settings back and the store says why, so there is nothing left for
 * the view to do with it.
 */
export function useSaveSetting(): (patch: SettingsPatch) => void {
  const app = usePage().stores.app;
  return useCallback(
    (patch) =>
      void app
        .getState()
        .update(patch)
        .catch(() => {}),
    [app],
  );
}
