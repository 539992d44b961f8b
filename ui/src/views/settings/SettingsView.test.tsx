import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { handleDebugShortcut } from "../../shell/page-subscriptions";
import { useAppStore } from "../../stores/app-store";
import { setUpView } from "../view-test-support";
import { shownTab, visibleTabs } from "./settings-tabs";
import { SettingsView } from "./SettingsView";

beforeEach(() => setUpView());

const tabNames = () => screen.getAllByRole("tab").map((tab) => tab.textContent);

describe("the settings frame", () => {
  it("lists the debug tab only while the debug tools are on", () => {
    expect(visibleTabs(false)).not.toContain("debug");
    expect(visibleTabs(true).at(-1)).toBe("debug");
    expect(shownTab("debug", false)).toBe("shortcut");
    expect(shownTab("cloud", false)).toBe("cloud");
  });

  it("shows the chosen tab's panel and remembers the choice", () => {
    render(<SettingsView />);
    expect(tabNames()).toEqual([
      "Shortcut", "Sound", "Language", "Text output", "AI clean-up", "Cloud", "App", "Privacy", "About",
    ]);
    fireEvent.click(screen.getByRole("tab", { name: "Privacy" }));
    expect(useAppStore.getState()).toMatchObject({ page: "settings", settingsTab: "privacy" });
    expect(screen.getByRole("tabpanel").getAttribute("aria-labelledby")).toBe("settings-privacy");
    expect(screen.getByRole("tab", { name: "Privacy" }).getAttribute("aria-selected")).toBe("true");
  });

  it("shows the shortcut tab while a remembered debug tab is hidden, and the debug tab again once shown", async () => {
    useAppStore.setState({ settingsTab: "debug" });
    render(<SettingsView />);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Shortcut");
    expect(useAppStore.getState().settingsTab).toBe("debug");
    await act(async () => {
      handleDebugShortcut(new KeyboardEvent("keydown", { code: "KeyD", ctrlKey: true, shiftKey: true }));
    });
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Debug");
  });
});
