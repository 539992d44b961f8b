import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { changePageLanguage } from "../i18n/page-language";
import { renderView, setUpView } from "../views/view-test-support";
import { MainLayout } from "./MainLayout";

afterEach(async () => {
  await changePageLanguage("en");
});

describe("the Wayland notice", () => {
  const views = {
    getStats: async () => ({ wordsToday: 0, dictationsToday: 0, minutesSavedToday: 0, wordsTotal: 0 }),
    listHistory: async () => ({ entries: [], total: 0 }),
    getTrayStatus: async () => ({ hostPresent: true }),
  };

  it("says what works and how to get an X11 session, above every page, until dismissed", async () => {
    const dismissWaylandNotice = vi.fn(async () => {});
    setUpView({ info: { waylandNotice: true }, api: { ...views, dismissWaylandNotice } });
    renderView(<MainLayout />);
    const note = screen.getByRole("note", { name: "Wayland session" });
    expect(note.textContent).toMatch(/only in apps that use X11/);
    expect(note.textContent).toMatch(/GNOME on Xorg/);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Dismiss" })));
    expect(dismissWaylandNotice).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("note")).toBeNull();
  });

  it.each([
    ["the core remembers the dismissal", async () => {}],
    ["the core cannot remember it", () => Promise.reject("read-only folder")],
  ])("stays away on every page once dismissed, when %s", async (_, dismissWaylandNotice) => {
    const { stores } = setUpView({ info: { waylandNotice: true }, api: { ...views, dismissWaylandNotice } });
    renderView(<MainLayout />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Dismiss" })));
    expect(screen.queryByRole("note")).toBeNull();
    // Each page change builds the page area anew.
    for (const page of ["dictionary", "home"] as const) {
      await act(async () => stores.app.getState().go(page));
      expect(screen.queryByRole("note"), page).toBeNull();
    }
  });

  it("is not there outside a Wayland session or once dismissed before", () => {
    setUpView({ info: { waylandNotice: false }, api: views });
    renderView(<MainLayout />);
    expect(screen.queryByRole("note")).toBeNull();
  });

  it("speaks the page's language", async () => {
    await changePageLanguage("de");
    setUpView({ info: { waylandNotice: true }, api: views });
    renderView(<MainLayout />);
    expect(screen.getByRole("note", { name: "Wayland-Sitzung" }).textContent).toMatch(/nur in Anwendungen, die X11/);
  });
});
