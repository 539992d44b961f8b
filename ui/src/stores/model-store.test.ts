import { expect, it, vi } from "vitest";
import type { UiModel } from "../bridge/types";
import { fakeApi } from "../test/fake-api";
import { createModelStore } from "./model-store";

const model = (id: string, isCustom = false): UiModel => ({
  id,
  name: id,
  family: isCustom ? "custom" : "whisper",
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
  isCustom,
  status: { kind: "ready" },
});

async function settle() {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

it("follows progress and status events of known models", async () => {
  const { api, emit } = fakeApi({ listModels: async () => [model("a"), model("b")] });
  const store = createModelStore(api);
  store.getState().follow();
  await settle();
  expect(store.getState().loaded).toBe(true);
  emit("model-download-progress", { id: "a", downloaded: 5, total: 10 });
  emit("model-download-progress", { id: "zzz", downloaded: 5, total: 10 });
  expect(store.getState().models.map((m) => m.status)).toEqual([
    { kind: "downloading", downloaded: 5, total: 10 },
    { kind: "ready" },
  ]);
  emit("model-status-changed", { id: "b", status: { kind: "corrupt" } });
  expect(store.getState().models[1]!.status).toEqual({ kind: "corrupt" });
});

it("reloads the list for an unknown model and for a deleted custom one", async () => {
  const listModels = vi.fn(async () => [model("a"), model("custom-x", true)]);
  const { api, emit } = fakeApi({ listModels });
  const store = createModelStore(api);
  store.getState().follow();
  await settle();
  emit("model-status-changed", { id: "custom-new", status: { kind: "ready" } });
  emit("model-status-changed", { id: "custom-x", status: { kind: "notDownloaded" } });
  emit("model-status-changed", { id: "a", status: { kind: "notDownloaded" } });
  await settle();
  expect(listModels).toHaveBeenCalledTimes(3);
});

it("keeps its list when listing fails", async () => {
  let fail = false;
  const { api } = fakeApi({
    listModels: async () => {
      if (fail) throw "i/o error: busy";
      return [model("a")];
    },
  });
  const store = createModelStore(api);
  await store.getState().refresh();
  fail = true;
  await store.getState().refresh();
  expect(store.getState()).toMatchObject({ loaded: true, models: [model("a")] });
});
