import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PageApi } from "../bridge/page-api";
import type { SettingsPatch, UiSettings } from "../bridge/types";
import { deferred, fakeApi, settings } from "../test/fake-api";
import { createAppStore, currentAppInfo, currentSettings, initialLocation } from "./app-store";
import { createToastStore, type ToastStore } from "./toast-store";

let toasts: ToastStore;

function storeWith(api: Partial<PageApi>, initial: UiSettings | null = settings()) {
  const { api: fake } = fakeApi(api);
  const store = createAppStore(fake, toasts);
  store.setState({ settings: initial });
  return store;
}

beforeEach(() => {
  toasts = createToastStore();
});
afterEach(() => {
  window.history.replaceState(null, "", "/");
});

describe("load", () => {
  it("stores settings and app information together", async () => {
    const info = {
      version: "0.1.0",
      platform: "windows",
      dataDir: "/d",
      gpuName: null,
      portable: false,
      updates: true,
      waylandNotice: false,
    };
    const store = storeWith(
      { getSettings: async () => settings({ theme: "dark" }), getAppInfo: async () => info },
      null,
    );
    await store.getState().load();
    expect(store.getState().settings?.theme).toBe("dark");
    expect(store.getState().info).toEqual(info);
  });

  it("stores nothing when either read fails", async () => {
    const store = storeWith({ getSettings: async () => settings(), getAppInfo: () => Promise.reject("no core") }, null);
    await expect(store.getState().load()).rejects.toBe("no core");
    expect(store.getState().settings).toBeNull();
  });

  it("refuses to read what is not loaded", () => {
    const store = storeWith({}, null);
    expect(() => currentSettings(store)).toThrow("settings not loaded");
    expect(() => currentAppInfo(store)).toThrow("app info not loaded");
  });
});

describe("update", () => {
  it("shows the change at once and then the core's record", async () => {
    const answer = deferred<UiSettings>();
    const updateSettings = vi.fn((_: SettingsPatch) => answer.promise);
    const store = storeWith({ updateSettings });
    const done = store.getState().update({ holdDelayMs: 800 });
    expect(store.getState().settings?.holdDelayMs).toBe(800);
    expect(updateSettings).toHaveBeenCalledWith({ holdDelayMs: 800 });
    answer.resolve(settings({ holdDelayMs: 750 }));
    await done;
    expect(store.getState().settings?.holdDelayMs).toBe(750);
  });

  it("puts a refused change back, says why and passes the error on", async () => {
    const store = storeWith({ updateSettings: () => Promise.reject("invalid value `5000` for holdDelayMs") });
    await expect(store.getState().update({ holdDelayMs: 5_000 })).rejects.toBe("invalid value `5000` for holdDelayMs");
    expect(store.getState().settings?.holdDelayMs).toBe(600);
    expect(toasts.getState().toasts).toEqual([
      {
        id: expect.any(Number),
        kind: "error",
        title: "Could not change this setting",
        detail: "invalid value `5000` for holdDelayMs",
      },
    ]);
  });

  it("keeps what a settings-changed event brought while the refused change was pending", async () => {
    const answer = deferred<UiSettings>();
    const store = storeWith({ updateSettings: () => answer.promise });
    const done = store.getState().update({ theme: "dark" });
    // Meanwhile the tray turned the sounds off and the core sent the new record.
    store.getState().setSettings(settings({ theme: "system", soundsEnabled: false }));
    answer.reject("settings.json: file error: disk full");
    await expect(done).rejects.toBeDefined();
    expect(store.getState().settings).toMatchObject({ theme: "system", soundsEnabled: false });
  });

  it("does not undo a newer change of the same key", async () => {
    const first = deferred<UiSettings>();
    const second = deferred<UiSettings>();
    const answers = [first, second];
    const store = storeWith({ updateSettings: () => answers.shift()!.promise });
    const refused = store.getState().update({ cancelKey: "F12" });
    const taken = store.getState().update({ cancelKey: "Backspace" });
    first.reject("shortcut: the trigger key cannot be the cancel key");
    await expect(refused).rejects.toBeDefined();
    expect(store.getState().settings?.cancelKey).toBe("Backspace");
    second.resolve(settings({ cancelKey: "Backspace" }));
    await taken;
    expect(store.getState().settings?.cancelKey).toBe("Backspace");
  });
});

describe("navigation", () => {
  it("keeps the settings tab when the side bar changes page", () => {
    const store = storeWith({});
    store.getState().go("settings", "cloud");
    store.getState().go("home");
    expect(store.getState()).toMatchObject({ page: "home", settingsTab: "cloud" });
  });

  it.each([
    ["?page=settings&tab=debug", { page: "settings", settingsTab: "debug" }],
    ["?page=nowhere&tab=cloud", { page: "home", settingsTab: "cloud" }],
    ["?tab=nothing", { page: "home", settingsTab: "shortcut" }],
  ])("starts from the preview parameters %s", (query, expected) => {
    window.history.replaceState(null, "", `/${query}`);
    expect(initialLocation()).toEqual(expected);
  });
});
