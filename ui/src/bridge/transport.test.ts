import { afterEach, describe, expect, it, vi } from "vitest";
import { createHostTransport, errorText, EventHub, HOST_EVENT_FUNCTION } from "./transport";

function hostWindow(postMessage: (message: unknown) => Promise<unknown>) {
  return { webkit: { messageHandlers: { tobrin: { postMessage } } } } as unknown as Window &
    Record<string, (message: unknown) => void>;
}

afterEach(() => vi.useRealTimers());

describe("host transport", () => {
  it("posts the command with its arguments and resolves to the reply", async () => {
    const post = vi.fn(async () => ({ version: "0.1.0" }));
    const transport = createHostTransport(hostWindow(post));
    await expect(transport.invoke("get_app_info", {})).resolves.toEqual({ version: "0.1.0" });
    expect(post).toHaveBeenCalledWith({ command: "get_app_info", args: {} });
  });

  it("reads an empty reply as null", async () => {
    const transport = createHostTransport(hostWindow(async () => undefined));
    await expect(transport.invoke("stop_recording", {})).resolves.toBeNull();
  });

  it.each([
    ["a plain text", "history entry 9 not found"],
    ["an Error", new Error("history entry 9 not found")],
  ])("rejects with the core's text when the host rejects with %s", async (_name, reason) => {
    const transport = createHostTransport(hostWindow(() => Promise.reject(reason)));
    await expect(transport.invoke("retry_history_entry", { id: 9 })).rejects.toBe("history entry 9 not found");
  });

  it("delivers events the host sends as an object or as JSON text", () => {
    const target = hostWindow(async () => null);
    const transport = createHostTransport(target);
    const seen: unknown[] = [];
    transport.listen("audio-level", (payload) => seen.push(payload));
    target[HOST_EVENT_FUNCTION]!({ event: "audio-level", payload: { level: 0.5 } });
    target[HOST_EVENT_FUNCTION]!('{"event":"audio-level","payload":{"level":0.25}}');
    target[HOST_EVENT_FUNCTION]!("not json");
    target[HOST_EVENT_FUNCTION]!({ event: "history-changed" });
    expect(seen).toEqual([{ level: 0.5 }, { level: 0.25 }]);
  });
});

describe("event hub", () => {
  it("keeps delivering to the other handlers when one throws", () => {
    vi.useFakeTimers();
    const hub = new EventHub();
    const later = vi.fn();
    hub.listen("notice", () => {
      throw new Error("view bug");
    });
    hub.listen("notice", later);
    hub.emit("notice", { code: "x" });
    expect(later).toHaveBeenCalledWith({ code: "x" });
    expect(() => vi.runAllTimers()).toThrow("view bug");
  });

  it("counts the same callback subscribed twice as two listeners", () => {
    const hub = new EventHub();
    const seen = vi.fn();
    const off = hub.listen("e", seen);
    hub.listen("e", seen);
    off();
    hub.emit("e", 1);
    expect(seen).toHaveBeenCalledTimes(1);
  });
});

it("turns any rejection into text", () => {
  expect(errorText("plain")).toBe("plain");
  expect(errorText(new Error("boxed"))).toBe("boxed");
  expect(errorText({ message: "shaped" })).toBe("shaped");
  expect(errorText(42)).toBe("42");
});
