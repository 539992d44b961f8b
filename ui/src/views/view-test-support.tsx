import { render, type RenderOptions, type RenderResult } from "@testing-library/react";
import type { ReactElement, ReactNode } from "react";
import { afterEach, vi } from "vitest";
import type { PageApi } from "../bridge/page-api";
import type { SettingsPatch, UiAppInfo, UiModel, UiSettings } from "../bridge/types";
import { createPageStores, PageProvider, type PageStores } from "../shell/page-context";
import { fakeApi, settings as sampleSettings, type FakeApi } from "../test/fake-api";

export function appInfo(fields: Partial<UiAppInfo> = {}): UiAppInfo {
  return {
    version: "0.1.0",
    platform: "linux",
    dataDir: "/home/you/.local/share/tobrin",
    gpuName: null,
    portable: false,
    updates: true,
    waylandNotice: false,
    ...fields,
  };
}

export function model(id: string, fields: Partial<UiModel> = {}): UiModel {
  return {
    id,
    name: id,
    family: "whisper",
    backend: "whisper",
    languages: ["multi"],
    sizeMb: 100,
    accuracy: 3,
    speed: 3,
    recommendedFor: [],
    license: "MIT",
    attribution: null,
    streaming: false,
    translates: false,
    isCustom: false,
    status: { kind: "notDownloaded" },
    ...fields,
  };
}

export interface ViewSetup {
  settings?: Partial<UiSettings>;
  info?: Partial<UiAppInfo>;
  models?: UiModel[];
  api?: Partial<PageApi>;
}

export interface View extends FakeApi {
  stores: PageStores;
  updateSettings: ReturnType<typeof vi.fn>;
}

let current: View | null = null;
afterEach(() => {
  current = null;
});

/**
 * Builds fresh stores in a known state around a fake core; the views rendered
 * with `renderView` until the next set-up see these. Unless a test says
 * otherwise the core takes every settings patch and answers with the settings
 * the page now shows, as the real one does.
 */
export function setUpView(setup: ViewSetup = {}): View {
  const updateSettings = vi.fn(async (_patch: SettingsPatch): Promise<UiSettings> => ({
    ...stores.app.getState().settings!,
  }));
  const fake = fakeApi({ updateSettings, ...setup.api });
  const stores = createPageStores(fake.api);
  stores.app.setState({ settings: sampleSettings(setup.settings), info: appInfo(setup.info) });
  stores.models.setState({ models: setup.models ?? [], loaded: setup.models !== undefined });
  current = { ...fake, stores, updateSettings };
  return current;
}

/** The view last set up. */
export function currentView(): View {
  if (!current) throw new Error("setUpView() first");
  return current;
}

/** The stores of the view last set up. */
export function viewStores(): PageStores {
  return currentView().stores;
}

/** Renders inside the page context of the view last set up (a fresh one when none is). */
export function renderView(ui: ReactElement, options: Omit<RenderOptions, "wrapper"> = {}): RenderResult {
  const { api, stores } = current ?? setUpView();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <PageProvider api={api} stores={stores}>
      {children}
    </PageProvider>
  );
  return render(ui, { ...options, wrapper });
}

/** The toasts on show, as a user reads them. */
export function toastTexts(): { kind: string; title: string; detail?: string }[] {
  return viewStores()
    .toasts.getState()
    .toasts.map(({ kind, title, detail }) => (detail === undefined ? { kind, title } : { kind, title, detail }));
}
