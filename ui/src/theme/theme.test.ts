import { describe, expect, it } from "vitest";
import { applyTheme, followTheme, resolveTheme } from "./theme";

function fakeSystem(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  } as unknown as MediaQueryList;
  return {
    matchMedia: () => query,
    switchTo(next: boolean) {
      dark = next;
      listeners.forEach((listener) => listener());
    },
    listenerCount: () => listeners.size,
  };
}

describe("resolveTheme", () => {
  it.each([
    ["dark", false, "dark"],
    ["light", true, "light"],
    ["system", true, "dark"],
    ["system", false, "light"],
    ["sepia", true, "light"],
  ])("%s with a dark system %s is %s", (theme, dark, expected) => {
    expect(resolveTheme(theme, fakeSystem(dark).matchMedia)).toBe(expected);
  });
});

describe("followTheme", () => {
  it("follows the system live while the setting is system, and stops when told", () => {
    const root = document.createElement("html");
    const system = fakeSystem(false);
    const stop = followTheme("system", root, system.matchMedia);
    expect(root.dataset.theme).toBe("light");
    system.switchTo(true);
    expect(root.dataset.theme).toBe("dark");
    stop();
    system.switchTo(false);
    expect(root.dataset.theme).toBe("dark");
    expect(system.listenerCount()).toBe(0);
  });

  it("ignores the system for a fixed theme", () => {
    const root = document.createElement("html");
    const system = fakeSystem(true);
    followTheme("light", root, system.matchMedia);
    system.switchTo(false);
    system.switchTo(true);
    expect(root.dataset.theme).toBe("light");
    expect(system.listenerCount()).toBe(0);
    applyTheme("dark", root, system.matchMedia);
    expect(root.dataset.theme).toBe("dark");
  });
});
