import { expect, it } from "vitest";
import { deferred, fakeApi } from "../test/fake-api";
import type { RecordingStatus } from "../bridge/types";
import { createRecordingStore, LEVEL_COUNT } from "./recording-store";

const listening: RecordingStatus = { state: "listening", startedAt: 1_000, error: null };

it("keeps exactly 28 levels, newest last", () => {
  const store = createRecordingStore(fakeApi().api);
  for (let i = 1; i <= 30; i++) store.getState().pushLevel(i / 100);
  const { levels } = store.getState();
  expect(levels).toHaveLength(LEVEL_COUNT);
  expect([levels[0], levels.at(-1)]).toEqual([0.03, 0.3]);
});

it.each<[RecordingStatus, string]>([
  [{ state: "idle", startedAt: null, error: null }, ""],
  [{ state: "error", startedAt: null, error: "mic_unavailable" }, ""],
  [{ state: "locked", startedAt: 1_000, error: null }, "hello"],
  [{ state: "transcribing", startedAt: null, error: null }, "hello"],
])("applying %j leaves the live text %j", (status, live) => {
  const store = createRecordingStore(fakeApi().api);
  store.getState().setLive("hello");
  store.getState().apply(status);
  expect(store.getState()).toMatchObject({ ...status, liveText: live });
});

it("keeps an event that beats the first answer", async () => {
  const answer = deferred<RecordingStatus>();
  const { api, emit } = fakeApi({ getRecordingState: () => answer.promise });
  const store = createRecordingStore(api);
  store.getState().follow();
  emit("recording-state", listening);
  answer.resolve({ state: "idle", startedAt: null, error: null });
  await answer.promise;
  await Promise.resolve();
  expect(store.getState().state).toBe("listening");
});

it("takes the first answer when no event came before it", async () => {
  const { api } = fakeApi({ getRecordingState: async () => listening });
  const store = createRecordingStore(api);
  store.getState().follow();
  await Promise.resolve();
  await Promise.resolve();
  expect(store.getState()).toMatchObject(listening);
});

it("follows levels and live text, and empties the text when it is final", () => {
  const { api, emit } = fakeApi({ getRecordingState: () => Promise.reject("no core") });
  const store = createRecordingStore(api);
  const stop = store.getState().follow();
  emit("audio-level", { level: 0.7 });
  emit("live-text", { text: "hello wor", final: false });
  expect(store.getState().levels.at(-1)).toBe(0.7);
  expect(store.getState().liveText).toBe("hello wor");
  emit("live-text", { text: "hello world", final: true });
  expect(store.getState().liveText).toBe("");
  stop();
  emit("audio-level", { level: 0.2 });
  expect(store.getState().levels.at(-1)).toBe(0.7);
});
