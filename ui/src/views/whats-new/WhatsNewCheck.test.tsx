import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { SettingsPatch, UiSettings } from "../../bridge/types";
import { setUpView, renderView, viewStores } from "../view-test-support";
import { noteKey, releaseNotes } from "./release-notes";
import { createWhatsNewMemory, whatsNewDecision } from "./whats-new-decision";
import { WhatsNewCheck } from "./WhatsNewCheck";

describe("the what's-new decision", () => {
  it.each<[string, string | null, boolean, string, string]>([
    ["the version already seen", "0.1.0", true, "0.1.0", "nothing"],
    ["during the onboarding", null, false, "0.1.0", "record"],
    ["a version without notes", "0.0.9", true, "0.2.5", "record"],
    ["an update to a version with notes", "0.0.9", true, "0.1.0", "show"],
    ["no version seen yet after the onboarding", null, true, "0.1.0", "show"],
    // Versions are not ordered: going back to one with notes shows them too.
    ["a change to an older version", "0.3.0", true, "0.1.0", "show"],
  ])("%s", (_name, lastSeenVersion, onboardingDone, version, decision) => {
    expect(whatsNewDecision({ lastSeenVersion, onboardingDone }, version)).toBe(decision);
  });

  it("keys each note by the version with its dots as underscores", () => {
    expect(releaseNotes("0.1.0")).toHaveLength(6);
    expect(noteKey("0.1.0", "engine")).toBe("whatsNew.notes.0_1_0.engine");
    expect(releaseNotes("constructor")).toBeUndefined();
  });
});

const recorded = (spy: ReturnType<typeof vi.fn>) =>
  spy.mock.calls.filter(([patch]) => (patch as SettingsPatch).lastSeenVersion !== undefined).length;

describe("the what's-new check", () => {
  it("records the installed version silently during the onboarding", async () => {
    const { updateSettings } = setUpView({ settings: { onboardingDone: false, lastSeenVersion: null } });
    renderView(<WhatsNewCheck memory={createWhatsNewMemory()} />);
    await act(async () => {});
    expect(updateSettings).toHaveBeenCalledWith({ lastSeenVersion: "0.1.0" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows six notes once, with Got it ready, and records the version on every way of closing", async () => {
    const closers: [string, () => void][] = [
      ["Got it", () => fireEvent.click(screen.getByRole("button", { name: "Got it" }))],
      ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
      ["the close button", () => fireEvent.click(screen.getByRole("button", { name: "Close" }))],
      ["the backdrop", () => fireEvent.mouseDown(screen.getByRole("dialog").parentElement!)],
    ];
    for (const [name, close] of closers) {
      const { updateSettings } = setUpView({ settings: { onboardingDone: true, lastSeenVersion: null } });
      const { unmount } = renderView(<WhatsNewCheck memory={createWhatsNewMemory()} />);
      const dialog = within(screen.getByRole("dialog", { name: "What's new in Tobrin 0.1.0" }));
      const notes = dialog.getAllByRole("listitem").map((li) => li.textContent!.trim());
      expect(notes, name).toHaveLength(6);
      expect(
        notes.every((note) => note !== "" && !note.startsWith("whatsNew.")),
        name,
      ).toBe(true);
      expect(document.activeElement, name).toBe(dialog.getByRole("button", { name: "Got it" }));
      await act(async () => close());
      expect(screen.queryByRole("dialog"), name).toBeNull();
      expect(updateSettings, name).toHaveBeenCalledWith({ lastSeenVersion: "0.1.0" });
      unmount();
    }
  });

  it("tries a failing silent recording once per page life, not over and over", async () => {
    const updateSettings = vi.fn((_patch: SettingsPatch): Promise<UiSettings> =>
      Promise.reject("settings.json: disk full"),
    );
    setUpView({ settings: { onboardingDone: false, lastSeenVersion: null }, api: { updateSettings } });
    const memory = createWhatsNewMemory();
    const { unmount } = renderView(<WhatsNewCheck memory={memory} />);
    for (let i = 0; i < 5; i++) await act(async () => {});
    expect(viewStores().app.getState().settings!.lastSeenVersion).toBeNull();
    expect(recorded(updateSettings)).toBe(1);
    // A new drawing of the root in the same page life does not try again either.
    unmount();
    renderView(<WhatsNewCheck memory={memory} />);
    await act(async () => {});
    expect(recorded(updateSettings)).toBe(1);
  });

  it("keeps closed notes closed when saving that they were seen fails", async () => {
    const updateSettings = vi.fn((_patch: SettingsPatch): Promise<UiSettings> =>
      Promise.reject("settings.json: disk full"),
    );
    setUpView({ settings: { onboardingDone: true, lastSeenVersion: "0.0.9" }, api: { updateSettings } });
    renderView(<WhatsNewCheck memory={createWhatsNewMemory()} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Got it" })));
    for (let i = 0; i < 5; i++) await act(async () => {});
    expect(viewStores().app.getState().settings!.lastSeenVersion).toBe("0.0.9");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(recorded(updateSettings)).toBe(1);
  });
});
