import { describe, expect, it } from "vitest";
import type { UiTrayStatus } from "../bridge/types";
import { deferred, fakeApi } from "../test/fake-api";
import { createTrayStore } from "./tray-store";

function following(read: Promise<UiTrayStatus>) {
  const fake = fakeApi({ getTrayStatus: () => read });
  const store = createTrayStore(fake.api);
  const stop = store.getState().follow();
  return { store, stop, tray: (hostPresent: boolean) => fake.emit("tray-status-changed", { hostPresent }) };
}

describe("the tray's state", () => {
  it("is read at start and then follows every change", async () => {
    const { store, tray } = following(Promise.resolve({ hostPresent: false }));
    expect(store.getState().hostPresent).toBeUndefined();
    await Promise.resolve();
    expect(store.getState().hostPresent).toBe(false);
    tray(true);
    expect(store.getState().hostPresent).toBe(true);
    tray(false);
    expect(store.getState().hostPresent).toBe(false);
  });

  it("keeps a change heard before the start's read answers", async () => {
    const read = deferred<UiTrayStatus>();
    const { store, tray } = following(read.promise);
    tray(true);
    read.resolve({ hostPresent: false });
    await read.promise;
    await Promise.resolve();
    expect(store.getState().hostPresent).toBe(true);
  });

  it("stays unknown when the read fails, until a change is heard", async () => {
    const { store, tray } = following(Promise.reject("no core"));
    await Promise.resolve();
    expect(store.getState().hostPresent).toBeUndefined();
    tray(false);
    expect(store.getState().hostPresent).toBe(false);
  });

  it("hears nothing once it stops following", async () => {
    const { store, stop, tray } = following(Promise.resolve({ hostPresent: true }));
    await Promise.resolve();
    stop();
    tray(false);
    expect(store.getState().hostPresent).toBe(true);
  });
});
