import { afterEach, describe, expect, it, vi } from "vitest";
import { createHostTransport, errorText, EventHub, HOST_GLOBAL, type HostDoor } from "./transport";

// A stand-in for the door the desktop host injects into every page.
function hostWindow(invoke: HostDoor["invoke"]) {
  const listeners = new Map<string, (message: { event: string; payload: unknown }) => void>();
  const door: HostDoor = {
    invoke,
    listen: vi.fn(async (event: string, handler: (message: { event: string; payload: unknown }) => void) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    }),
    convertFileSrc: (path: string) => "asset://localhost/" + encodeURIComponent(path),
    mediaSrc: vi.fn(async (path: string) =>
      path.startsWith("/gone") ? Promise.reject("asset refused: 404") : `blob:tobrin/${path.length}`,
    ),
  };
  const target = { [HOST_GLOBAL]: door } as unknown as Window;
  const deliver = (event: string, payload?: unknown) => listeners.get(event)?.({ event, payload });
  return { target, door, deliver };
}

afterEach(() => vi.useRealTimers());

describe("host transport", () => {
  it("invokes the command with its arguments and resolves to the reply", async () => {
    const invoke = vi.fn(async () => ({ version: "0.1.0" }));
    const transport = createHostTransport(hostWindow(invoke).target);
    await expect(transport.invoke("get_app_info", {})).resolves.toEqual({ version: "0.1.0" });
    expect(invoke).toHaveBeenCalledWith("get_app_info", {});
  });

  it("reads an empty reply as null", async () => {
    const transport = createHostTransport(hostWindow(async () => undefined).target);
    await expect(transport.invoke("stop_recording", {})).resolves.toBeNull();
  });

  it.each([
    ["a plain text", "history entry 9 not found"],
    ["an Error", new Error("history entry 9 not found")],
  ])("rejects with the core's text when the host rejects with %s", async (_name, reason) => {
    const transport = createHostTransport(hostWindow(() => Promise.reject(reason)).target);
    await expect(transport.invoke("retry_history_entry", { id: 9 })).rejects.toBe("history entry 9 not found");
  });

  it("subscribes once per event and hands every listener the payload", async () => {
    const host = hostWindow(async () => null);
    const transport = createHostTransport(host.target);
    const first: unknown[] = [];
    const second: unknown[] = [];
    const off = transport.listen("audio-level", (payload) => first.push(payload));
    transport.listen("audio-level", (payload) => second.push(payload));
    await Promise.resolve();
    expect(host.door.listen).toHaveBeenCalledTimes(1);
    host.deliver("audio-level", { level: 0.5 });
    off();
    host.deliver("audio-level", { level: 0.25 });
    host.deliver("history-changed");
    expect(first).toEqual([{ level: 0.5 }]);
    expect(second).toEqual([{ level: 0.5 }, { level: 0.25 }]);
  });

  it("plays local files from the host's blob addresses and passes a refusal on as text", async () => {
    const host = hostWindow(async () => null);
    const transport = createHostTransport(host.target);
    await expect(transport.mediaSrc("/rec/a.wav")).resolves.toBe("blob:tobrin/10");
    await expect(transport.mediaSrc("/gone/a.wav")).rejects.toBe("asset refused: 404");
    const { target } = hostWindow(async () => null);
    delete (target as unknown as Record<string, { mediaSrc?: unknown }>)[HOST_GLOBAL]!.mediaSrc;
    await expect(createHostTransport(target).mediaSrc("/rec/a.wav")).rejects.toBe(
      "desktop host cannot play local files",
    );
  });

  it("addresses local files through the host's asset scheme", () => {
    const transport = createHostTransport(hostWindow(async () => null).target);
    expect(transport.assetUrl("/home/u/a b.wav")).toBe("asset://localhost/%2Fhome%2Fu%2Fa%20b.wav");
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
