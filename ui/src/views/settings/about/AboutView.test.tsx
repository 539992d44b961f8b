import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { setUpView, renderView, viewStores } from "../../view-test-support";
import { AboutView } from "./AboutView";
import { LIBRARY_CREDITS, MAKER_URL, MODEL_CREDITS } from "./credits";

describe("the about view", () => {
  it("names the version, with Portable in a portable install, and an offer line with text", () => {
    setUpView({ info: { version: "0.1.0", portable: true } });
    renderView(<AboutView />);
    expect(screen.getByText("Version 0.1.0 · Portable")).toBeTruthy();
    expect(screen.getByText("Free to use, with no account needed.")).toBeTruthy();
  });

  it("credits 24 libraries and the nine model families, each line with its text", () => {
    setUpView();
    renderView(<AboutView />);
    expect(LIBRARY_CREDITS).toHaveLength(24);
    expect(new Set(LIBRARY_CREDITS.map((c) => c.name)).size).toBe(24);
    for (const credit of LIBRARY_CREDITS) {
      expect(credit.name.trim()).not.toBe("");
      expect(credit.licence.trim()).not.toBe("");
      expect(screen.getAllByText(credit.name).length).toBeGreaterThan(0);
    }
    expect(MODEL_CREDITS).toHaveLength(9);
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual([...MODEL_CREDITS]);
  });

  it("shows the release notes without recording them as seen, and opens the maker's site", async () => {
    const openUrl = vi.fn(async () => {});
    const { updateSettings } = setUpView({ settings: { lastSeenVersion: null }, api: { openUrl } });
    renderView(<AboutView />);
    fireEvent.click(screen.getByRole("button", { name: "What's new" }));
    const dialog = within(screen.getByRole("dialog", { name: "What's new in Tobrin 0.1.0" }));
    expect(dialog.getAllByRole("listitem")).toHaveLength(6);
    await act(async () => fireEvent.click(dialog.getByRole("button", { name: "Got it" })));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(updateSettings).not.toHaveBeenCalled();
    expect(viewStores().app.getState().settings!.lastSeenVersion).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Visit Wolt Labs" }));
    expect(openUrl).toHaveBeenCalledWith(MAKER_URL);
  });
});
