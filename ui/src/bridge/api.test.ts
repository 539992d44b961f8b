import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => {
  vi.resetModules();
  vi.unstubAllGlobals();
  window.history.replaceState(null, "", "/");
  delete (window as { __TOBRIN__?: unknown }).__TOBRIN__;
});

describe("in a plain browser", () => {
  it("connects to the in-page core once", async () => {
    const { connectApi } = await import("./api");
    const api = await connectApi();
    expect(await connectApi()).toBe(api);
    await expect(api.getAppInfo()).resolves.toMatchObject({ version: "0.1.0" });
  });

  it("reads preview parameters", async () => {
    window.history.replaceState(null, "", "/?state=error&empty=1&debug=true&flag=yes");
    const { queryFlag, queryParam } = await import("./api");
    expect(queryParam("state")).toBe("error");
    expect(queryParam("missing")).toBeNull();
    expect([queryFlag("empty"), queryFlag("debug"), queryFlag("flag")]).toEqual([true, true, false]);
  });
});

describe("in the desktop host", () => {
  async function loadInHost() {
    const invoke = vi.fn(async (command: string) => (command === "get_settings" ? { theme: "dark" } : null));
    (window as { __TOBRIN__?: unknown }).__TOBRIN__ = {
      invoke,
      listen: async () => () => {},
      convertFileSrc: (path: string) => path,
    };
    return { module: await import("./api"), invoke };
  }

  it("connects to the host's core once", async () => {
    const { module, invoke } = await loadInHost();
    expect(module.isDesktopHost).toBe(true);
    const api = await module.connectApi();
    await expect(api.getSettings()).resolves.toEqual({ theme: "dark" });
    expect(invoke).toHaveBeenCalledWith("get_settings", {});
    expect(await module.connectApi()).toBe(api);
  });

  it("ignores the address's query string", async () => {
    window.history.replaceState(null, "", "/?state=error&page=settings");
    const { module } = await loadInHost();
    expect(module.queryParam("state")).toBeNull();
    expect(module.queryFlag("state")).toBe(false);
  });
});
