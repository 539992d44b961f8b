import { describe, expect, it } from "vitest";
import type { DesktopPreferences, DesktopPreferencesSource } from "../bridge/desktop-preferences";
import { applyTheme, followMotion, followTheme, resolveTheme } from "./theme";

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

/** The host's hand-over of the desktop's choices, which WebKit's media queries may not show. */
function fakeDesktop(preferences: DesktopPreferences) {
  const handlers = new Set<(preferences: DesktopPreferences) => void>();
  const source: DesktopPreferencesSource = {
    current: () => preferences,
    subscribe(handler) {
      const entry = (next: DesktopPreferences) => handler(next);
      handlers.add(entry);
      return () => handlers.delete(entry);
    },
  };
  return {
    source,
    change(next: DesktopPreferences) {
      preferences = next;
      handlers.forEach((handler) => handler(next));
    },
    handlerCount: () => handlers.size,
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

  it.each([
    ["system", false, true, "dark"],
    ["system", true, false, "dark"],
    ["system", false, false, "light"],
    ["light", false, true, "light"],
  ])("%s with a dark media query %s and a dark desktop %s is %s", (theme, query, desktop, expected) => {
    const source = fakeDesktop({ dark: desktop, reducedMotion: false }).source;
    expect(resolveTheme(theme, fakeSystem(query).matchMedia, source)).toBe(expected);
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

describe("the desktop's choices handed over by the host", () => {
  it("turns the system theme dark and light again as the desktop changes, until told to stop", () => {
    const root = document.createElement("html");
    const desktop = fakeDesktop({ dark: false, reducedMotion: false });
    const stop = followTheme("system", root, fakeSystem(false).matchMedia, desktop.source);
    expect(root.dataset.theme).toBe("light");
    desktop.change({ dark: true, reducedMotion: false });
    expect(root.dataset.theme).toBe("dark");
    desktop.change({ dark: false, reducedMotion: false });
    expect(root.dataset.theme).toBe("light");
    stop();
    expect(desktop.handlerCount()).toBe(0);
  });

  it("reduces motion when either the media query or the desktop asks for it", () => {
    const root = document.createElement("html");
    const desktop = fakeDesktop({ dark: false, reducedMotion: true });
    const system = fakeSystem(false);
    const stop = followMotion(root, system.matchMedia, desktop.source);
    expect(root.dataset.motion).toBe("reduced");
    desktop.change({ dark: false, reducedMotion: false });
    expect(root.dataset.motion).toBeUndefined();
    system.switchTo(true);
    expect(root.dataset.motion).toBe("reduced");
    stop();
    expect(desktop.handlerCount()).toBe(0);
    expect(system.listenerCount()).toBe(0);
  });
});
