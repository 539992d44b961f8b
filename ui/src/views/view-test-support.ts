import { vi } from "vitest";
import { setApi } from "../bridge/api";
import type { PageApi } from "../bridge/page-api";
import type { SettingsPatch, UiAppInfo, UiModel, UiSettings } from "../bridge/types";
import { useAppStore } from "../stores/app-store";
import { useModelStore } from "../stores/model-store";
import { LEVEL_COUNT, useRecordingStore } from "../stores/recording-store";
import { useToastStore } from "../stores/toast-store";
import { fakeApi, settings as sampleSettings, type FakeApi } from "../test/fake-api";

export function appInfo(fields: Partial<UiAppInfo> = {}): UiAppInfo {
  return { version: "0.1.0", platform: "linux", dataDir: "/home/you/.local/share/tobrin", gpuName: null, portable: false, ...fields };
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

/**
 * Puts the page's stores in a known state around a fake core. Unless a test
 * says otherwise the core takes every settings patch and answers with the
 * settings the page now shows, as the real one does.
 */
export function setUpView(setup: ViewSetup = {}): FakeApi & { updateSettings: ReturnType<typeof vi.fn> } {
  const updateSettings = vi.fn(async (_patch: SettingsPatch): Promise<UiSettings> => ({ ...useAppStore.getState().settings! }));
  const fake = fakeApi({ updateSettings, ...setup.api });
  setApi(fake.api);
  useAppStore.setState({ settings: sampleSettings(setup.settings), info: appInfo(setup.info) });
  useModelStore.setState({ models: setup.models ?? [], loaded: setup.models !== undefined });
  useToastStore.setState({ toasts: [] });
  useRecordingStore.setState({ state: "idle", startedAt: null, error: null, levels: new Array<number>(LEVEL_COUNT).fill(0), liveText: "" });
  return { ...fake, updateSettings };
}

/** The toasts on show, as a user reads them. */
export function toastTexts(): { kind: string; title: string; detail?: string }[] {
  return useToastStore.getState().toasts.map(({ kind, title, detail }) => (detail === undefined ? { kind, title } : { kind, title, detail }));
}
