import { describe, expect, it, vi } from "vitest";
import type { PageApi } from "../bridge/page-api";
import type { UiSettings } from "../bridge/types";
import { deferred, fakeApi, settings } from "../test/fake-api";
import { createPageStores } from "./page-context";
import { handleDebugShortcut, subscribePage } from "./page-subscriptions";

function page() {
  const fake = fakeApi({
    getRecordingState: async () => ({ state: "idle", startedAt: null, error: null }),
    listModels: async () => [],
  });
  const stores = createPageStores(fake.api);
  stores.app.setState({ settings: settings() });
  return { ...fake, stores, stop: subscribePage(fake.api, stores) };
}

const toastsOf = (stores: ReturnType<typeof createPageStores>) =>
  stores.toasts.getState().toasts.map((t) => [t.kind, t.title, t.detail]);

function storesWith(api: Partial<PageApi>, fields: Partial<UiSettings>) {
  const stores = createPageStores(fakeApi(api).api);
  stores.app.setState({ settings: settings(fields) });
  return stores;
}

describe("notices", () => {
  it.each([
    [
      { kind: "warning", code: "insert_failed", detail: "keyboard input: denied" },
      ["warning", "Could not type into this app. The text is on your clipboard.", "keyboard input: denied"],
    ],
    [{ kind: "success", code: "copied" }, ["success", "Copied to clipboard", undefined]],
    [{ kind: "error", code: "brand_new_code" }, ["error", "notice.brand_new_code", undefined]],
  ])("turns %j into a toast", (notice, toast) => {
    const { emit, stores } = page();
    emit("notice", notice);
    expect(toastsOf(stores)).toEqual([toast]);
  });

  it("shows no toast for a delivered dictation", () => {
    const { emit, stores } = page();
    emit("notice", { kind: "success", code: "inserted" });
    expect(toastsOf(stores)).toEqual([]);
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
  const { api } = fakeApi({
    getSettings: () => fresh.promise,
    getRecordingState: () => Promise.reject("no core"),
    listModels: () => Promise.reject("no core"),
  });
  const stores = createPageStores(api);
  stores.app.setState({ settings: settings({ uiLanguage: "system" }) });
  const stop = subscribePage(api, stores);
  fresh.resolve(settings({ uiLanguage: "de" }));
  await vi.waitFor(() => expect(stores.app.getState().settings?.uiLanguage).toBe("de"));
  stop();
});

describe("Control+Shift+D", () => {
  const press = (init: KeyboardEventInit) => new KeyboardEvent("keydown", { cancelable: true, ...init });

  it("flips the debug tools and says so once the core has taken it", async () => {
    const answer = deferred<UiSettings>();
    const stores = storesWith({ updateSettings: () => answer.promise }, { debugMode: false });
    const event = press({ code: "KeyD", key: "D", ctrlKey: true, shiftKey: true, altKey: true });
    expect(handleDebugShortcut(event, stores)).toBe(true);
    expect(event.defaultPrevented).toBe(true);
    expect(toastsOf(stores)).toEqual([]);
    answer.resolve(settings({ debugMode: true }));
    await vi.waitFor(() => expect(toastsOf(stores)).toEqual([["info", "Debug tools shown", undefined]]));
  });

  it("shows the refusal, not the switch, when the core says no", async () => {
    const stores = storesWith({ updateSettings: () => Promise.reject("database error: locked") }, { debugMode: true });
    handleDebugShortcut(press({ code: "KeyD", ctrlKey: true, shiftKey: true }), stores);
    await vi.waitFor(() => expect(toastsOf(stores)).toHaveLength(1));
    await Promise.resolve();
    expect(stores.toasts.getState().toasts[0]).toMatchObject({ kind: "error", detail: "database error: locked" });
    expect(stores.app.getState().settings?.debugMode).toBe(true);
  });

  it.each([
    { code: "KeyD", ctrlKey: true },
    { code: "KeyD", shiftKey: true },
    { code: "KeyF", ctrlKey: true, shiftKey: true },
  ])("ignores %j", (init) => {
    const event = press(init);
    expect(handleDebugShortcut(event, storesWith({}, {}))).toBe(false);
    expect(event.defaultPrevented).toBe(false);
  });
});
