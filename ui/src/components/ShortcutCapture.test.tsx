import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { UiSettings, UiTrigger } from "../bridge/types";
import { deferred, fakeApi, settings } from "../test/fake-api";
import { renderView, setUpView, viewStores } from "../views/view-test-support";
import { ShortcutCapture } from "./ShortcutCapture";

function install(overrides: Parameters<typeof fakeApi>[0]) {
  const cancelCaptureShortcut = vi.fn(async () => {});
  setUpView({
    settings: { shortcut: { kind: "modifier", key: "LeftCtrl" } },
    api: { cancelCaptureShortcut, ...overrides },
  });
  return { cancelCaptureShortcut };
}

const caps = () => [...document.querySelectorAll("kbd")].map((k) => k.textContent);

describe("the main shortcut", () => {
  it("saves what was pressed", async () => {
    const capture = deferred<UiTrigger | null>();
    const updateSettings = vi.fn(async (patch: Partial<UiSettings>) => settings(patch));
    install({ captureShortcut: () => capture.promise, updateSettings });
    renderView(<ShortcutCapture large />);
    expect(caps()).toEqual(["Left Ctrl"]);
    fireEvent.click(screen.getByRole("button", { name: "Change" }));
    expect(screen.getByText("Press a key or combination…")).toBeTruthy();
    await act(async () => capture.resolve({ kind: "combo", mods: ["LeftAlt"], key: "Space" }));
    expect(updateSettings).toHaveBeenCalledWith({ shortcut: { kind: "combo", mods: ["LeftAlt"], key: "Space" } });
    expect(caps()).toEqual(["Left Alt", "Space"]);
    expect(screen.getByRole("button", { name: "Change" })).toBeTruthy();
  });

  it("keeps the shortcut when nothing was captured", async () => {
    const updateSettings = vi.fn();
    install({ captureShortcut: async () => null, updateSettings });
    renderView(<ShortcutCapture />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Change" })));
    expect(updateSettings).not.toHaveBeenCalled();
    expect(caps()).toEqual(["Left Ctrl"]);
  });

  it("goes back to the shortcut the core keeps when it refuses the new one", async () => {
    install({
      captureShortcut: async () => ({ kind: "modifier", key: "LeftShift" }),
      updateSettings: () => Promise.reject("shortcut and profile 2 use the same keys"),
    });
    renderView(<ShortcutCapture />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Change" })));
    expect(caps()).toEqual(["Left Ctrl"]);
    expect(viewStores().toasts.getState().toasts[0]?.detail).toBe("shortcut and profile 2 use the same keys");
  });

  it("cancels the core's capture from the button and when it goes away", async () => {
    const capture = deferred<UiTrigger | null>();
    const { cancelCaptureShortcut } = install({ captureShortcut: () => capture.promise });
    const { unmount } = renderView(<ShortcutCapture />);
    fireEvent.click(screen.getByRole("button", { name: "Change" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(cancelCaptureShortcut).toHaveBeenCalledTimes(1);
    unmount();
    expect(cancelCaptureShortcut).toHaveBeenCalledTimes(2);
  });
});

describe("an edited value", () => {
  it("reports the captured shortcut and removal through onChange", async () => {
    const updateSettings = vi.fn();
    install({ captureShortcut: async () => ({ kind: "modifier", key: "RightAlt" }), updateSettings });
    const onChange = vi.fn();
    const { rerender } = renderView(<ShortcutCapture value={null} onChange={onChange} />);
    expect(screen.getByText("Not set")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Remove" })).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Change" })));
    expect(onChange).toHaveBeenCalledWith({ kind: "modifier", key: "RightAlt" });
    rerender(<ShortcutCapture value={{ kind: "modifier", key: "RightAlt" }} onChange={onChange} />);
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(onChange).toHaveBeenLastCalledWith(null);
    expect(updateSettings).not.toHaveBeenCalled();
  });
});
