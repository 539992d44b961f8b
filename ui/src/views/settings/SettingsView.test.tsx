import { act, fireEvent, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { handleDebugShortcut } from "../../shell/page-subscriptions";
import { setUpView, renderView, viewStores } from "../view-test-support";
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
    renderView(<SettingsView />);
    expect(tabNames()).toEqual([
      "Shortcut",
      "Sound",
      "Language",
      "Text output",
      "AI clean-up",
      "Cloud",
      "App",
      "Privacy",
      "About",
    ]);
    fireEvent.click(screen.getByRole("tab", { name: "Privacy" }));
    expect(viewStores().app.getState()).toMatchObject({ page: "settings", settingsTab: "privacy" });
    expect(screen.getByRole("tabpanel").getAttribute("aria-labelledby")).toBe("settings-privacy");
    expect(screen.getByRole("tab", { name: "Privacy" }).getAttribute("aria-selected")).toBe("true");
  });

  it("keeps the rows from showing through the sticky tab bar without relying on a backdrop blur", () => {
    renderView(<SettingsView />);
    const classes = screen.getByTestId("settings-tab-bar").className.split(" ");
    expect(classes).toContain("sticky");
    expect(classes).toContain("bg-bg");
    expect(classes.filter((c) => c.startsWith("backdrop-") || c.startsWith("bg-bg/"))).toEqual([]);
  });

  it("shows the shortcut tab while a remembered debug tab is hidden, and the debug tab again once shown", async () => {
    viewStores().app.setState({ settingsTab: "debug" });
    renderView(<SettingsView />);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Shortcut");
    expect(viewStores().app.getState().settingsTab).toBe("debug");
    await act(async () => {
      handleDebugShortcut(new KeyboardEvent("keydown", { code: "KeyD", ctrlKey: true, shiftKey: true }), viewStores());
    });
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Debug");
  });
});
