import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UiSettings } from "../bridge/types";
import { createAppStore } from "../stores/app-store";
import { createModelStore } from "../stores/model-store";
import { createRecordingStore } from "../stores/recording-store";
import { useToastStore } from "../stores/toast-store";
import { deferred, fakeApi, settings } from "../test/fake-api";
import { handleDebugShortcut, subscribePage } from "./page-subscriptions";

beforeEach(() => useToastStore.setState({ toasts: [] }));
afterEach(() => useToastStore.setState({ toasts: [] }));

function page() {
  const fake = fakeApi({
    getRecordingState: async () => ({ state: "idle", startedAt: null, error: null }),
    listModels: async () => [],
  });
  const stores = {
    app: createAppStore(() => fake.api),
    recording: createRecordingStore(),
    models: createModelStore(() => fake.api),
    toast: vi.fn(),
  };
  stores.app.setState({ settings: settings() });
  return { ...fake, stores, stop: subscribePage(fake.api, stores) };
}

describe("notices", () => {
  it.each([
    [{ kind: "warning", code: "insert_failed", detail: "keyboard input: denied" }, ["warning", "Could not type into this app. The text is on your clipboard.", "keyboard input: denied"]],
    [{ kind: "success", code: "copied" }, ["success", "Copied to clipboard", undefined]],
    [{ kind: "error", code: "brand_new_code" }, ["error", "notice.brand_new_code", undefined]],
  ])("turns %j into a toast", (notice, toast) => {
    const { emit, stores } = page();
    emit("notice", notice);
    expect(stores.toast.mock.calls).toEqual([toast]);
  });

  it("shows no toast for a delivered dictation", () => {
    const { emit, stores } = page();
    emit("notice", { kind: "success", code: "inserted" });
    expect(stores.toast).not.toHaveBeenCalled();
  });
});

it("replaces the settings with every settings-changed record, until the page stops listening", () => {
  const { emit, stores, stop } = page();
  emit("settings-changed", settings({ theme: "dark" }));
  expect(stores.app.getState().settings?.theme).toBe("dark");
  stop();
  emit("settings-changed", settings({ theme: "light" }));
  expect(stores.app.getState().settings?.theme).toBe("dark");
});

it("reads the settings again once it listens, so a change saved during start-up is not lost", async () => {
  const fresh = deferred<UiSettings>();
  const { api } = fakeApi({ getSettings: () => fresh.promise });
  const app = createAppStore(() => api);
  app.setState({ settings: settings({ uiLanguage: "system" }) });
  const stop = subscribePage(api, { app, recording: createRecordingStore(), models: createModelStore(() => api), toast: vi.fn() });
  fresh.resolve(settings({ uiLanguage: "de" }));
  await vi.waitFor(() => expect(app.getState().settings?.uiLanguage).toBe("de"));
  stop();
});

describe("Control+Shift+D", () => {
  const press = (init: KeyboardEventInit) => new KeyboardEvent("keydown", { cancelable: true, ...init });

  it("flips the debug tools and says so once the core has taken it", async () => {
    const answer = deferred<UiSettings>();
    const { api } = fakeApi({ updateSettings: () => answer.promise });
    const app = createAppStore(() => api);
    app.setState({ settings: settings({ debugMode: false }) });
    const event = press({ code: "KeyD", key: "D", ctrlKey: true, shiftKey: true, altKey: true });
    expect(handleDebugShortcut(event, app)).toBe(true);
    expect(event.defaultPrevented).toBe(true);
    expect(useToastStore.getState().toasts).toEqual([]);
    answer.resolve(settings({ debugMode: true }));
    await vi.waitFor(() =>
      expect(useToastStore.getState().toasts.map((t) => [t.kind, t.title])).toEqual([["info", "Debug tools shown"]]),
    );
  });

  it("shows the refusal, not the switch, when the core says no", async () => {
    const { api } = fakeApi({ updateSettings: () => Promise.reject("database error: locked") });
    const app = createAppStore(() => api);
    app.setState({ settings: settings({ debugMode: true }) });
    handleDebugShortcut(press({ code: "KeyD", ctrlKey: true, shiftKey: true }), app);
    await vi.waitFor(() => expect(useToastStore.getState().toasts).toHaveLength(1));
    await Promise.resolve();
    expect(useToastStore.getState().toasts[0]).toMatchObject({ kind: "error", detail: "database error: locked" });
    expect(app.getState().settings?.debugMode).toBe(true);
  });

  it.each([
    { code: "KeyD", ctrlKey: true },
    { code: "KeyD", shiftKey: true },
    { code: "KeyF", ctrlKey: true, shiftKey: true },
  ])("ignores %j", (init) => {
    const app = createAppStore(() => fakeApi().api);
    app.setState({ settings: settings() });
    const event = press(init);
    expect(handleDebugShortcut(event, app)).toBe(false);
    expect(event.defaultPrevented).toBe(false);
  });
});
