import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => {
  vi.resetModules();
  vi.unstubAllGlobals();
  window.history.replaceState(null, "", "/");
  delete (window as { __TOBRIN__?: unknown }).__TOBRIN__;
});

describe("in a plain browser", () => {
  it("refuses getApi until a client is installed, then installs the mock once", async () => {
    const { getApi, initApi } = await import("./api");
    expect(() => getApi()).toThrow("API not initialised: call initApi() first");
    const api = await initApi();
    expect(await initApi()).toBe(api);
    expect(getApi()).toBe(api);
    await expect(api.getAppInfo()).resolves.toMatchObject({ version: "0.1.0" });
  });

  it("keeps an object installed with setApi", async () => {
    const { initApi, setApi } = await import("./api");
    const installed = { marker: true } as never;
    setApi(installed);
    expect(await initApi()).toBe(installed);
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

  it("creates the host client on first use without initApi", async () => {
    const { module, invoke } = await loadInHost();
    expect(module.isDesktopHost).toBe(true);
    await expect(module.getApi().getSettings()).resolves.toEqual({ theme: "dark" });
    expect(invoke).toHaveBeenCalledWith("get_settings", {});
    expect(await module.initApi()).toBe(module.getApi());
  });

  it("ignores the address's query string", async () => {
    window.history.replaceState(null, "", "/?state=error&page=settings");
    const { module } = await loadInHost();
    expect(module.queryParam("state")).toBeNull();
    expect(module.queryFlag("state")).toBe(false);
  });
});
