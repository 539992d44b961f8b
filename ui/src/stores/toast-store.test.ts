import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { createToastStore } from "./toast-store";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it("keeps the newest three toasts, numbered from 1", () => {
  const store = createToastStore();
  for (const title of ["a", "b", "c", "d"]) store.getState().push("info", title);
  expect(store.getState().toasts.map((t) => [t.id, t.title])).toEqual([
    [2, "b"],
    [3, "c"],
    [4, "d"],
  ]);
});

it("lets errors stay 6 s and the others 3.2 s", () => {
  const store = createToastStore();
  store.getState().push("error", "failed", "disk full");
  store.getState().push("success", "saved");
  vi.advanceTimersByTime(3_199);
  expect(store.getState().toasts).toHaveLength(2);
  vi.advanceTimersByTime(1);
  expect(store.getState().toasts.map((t) => t.title)).toEqual(["failed"]);
  expect(store.getState().toasts[0]).toEqual({ id: 1, kind: "error", title: "failed", detail: "disk full" });
  vi.advanceTimersByTime(6_000 - 3_200);
  expect(store.getState().toasts).toEqual([]);
});

it("never brings back a dismissed toast nor reuses its id", () => {
  const store = createToastStore();
  const first = store.getState().push("warning", "x");
  store.getState().dismiss(first);
  store.getState().dismiss(first);
  const second = store.getState().push("info", "y");
  vi.advanceTimersByTime(3_200);
  expect(second).toBe(first + 1);
  expect(store.getState().toasts).toEqual([]);
});
