import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { MosslineStatus, UiUpdateCheck } from "../../../bridge/types";
import { deferred } from "../../../test/fake-api";
import { setUpView, toastTexts, renderView } from "../../view-test-support";
import { AppTab } from "./AppTab";
import { updateDetail } from "./use-update-check";

function mossline(fields: Partial<MosslineStatus>): MosslineStatus {
  return {
    installed: false,
    imported: false,
    historyImported: 0,
    importedSettings: [],
    canUninstall: false,
    ...fields,
  };
}

describe("the update check", () => {
  it.each([
    [{ available: true, version: "0.2.0", notes: null }, false, "0.2.0"],
    [
      { available: true, version: "0.2.0", notes: null },
      true,
      "0.2.0 · Portable version: download the new zip from the website.",
    ],
    [{ available: true, version: "", notes: null }, false, ""],
    [{ available: true, version: null, notes: null }, true, "Portable version: download the new zip from the website."],
  ])("%j in a portable install %s reads %j", (answer, portable, detail) => {
    expect(updateDetail(answer, portable)).toBe(detail);
  });

  it.each<[string, () => Promise<UiUpdateCheck>, boolean, object]>([
    [
      "an update",
      async () => ({ available: true, version: "0.2.0", notes: "x" }),
      false,
      { kind: "info", title: "An update is available", detail: "0.2.0" },
    ],
    [
      "nothing new, also when portable",
      async () => ({ available: false, version: null, notes: null }),
      true,
      { kind: "success", title: "Tobrin is up to date" },
    ],
    [
      "a failure",
      () => Promise.reject("update server: HTTP 503"),
      false,
      { kind: "error", title: "Could not check for updates", detail: "update server: HTTP 503" },
    ],
  ])("reports %s", async (_name, checkForUpdates, portable, toast) => {
    setUpView({ info: { portable }, api: { checkForUpdates, getMosslineStatus: () => Promise.reject("none") } });
    renderView(<AppTab />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Check for updates" })));
    expect(toastTexts()).toEqual([toast]);
  });

  it("takes no clicks while it asks", async () => {
    const answer = deferred<UiUpdateCheck>();
    const checkForUpdates = vi.fn(() => answer.promise);
    setUpView({ api: { checkForUpdates, getMosslineStatus: () => Promise.reject("none") } });
    renderView(<AppTab />);
    const button = screen.getByRole("button", { name: "Check for updates" });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(checkForUpdates).toHaveBeenCalledTimes(1);
    await act(async () => answer.resolve({ available: false, version: null, notes: null }));
    expect(button).toHaveProperty("disabled", false);
  });
});

describe("the app tab", () => {
  it("leaves out start at login in a portable install and says how to update there", () => {
    setUpView({ info: { portable: true }, api: { getMosslineStatus: () => Promise.reject("none") } });
    renderView(<AppTab />);
    expect(screen.queryByRole("switch", { name: "Start at login" })).toBeNull();
    expect(screen.getByText("Portable version: download the new zip from the website.")).toBeTruthy();
  });

  it.each([
    [true, ["Check for updates automatically", "Check for updates"], []],
    [false, [], ["Check for updates automatically", "Check for updates"]],
  ])("in a build that can update: %s, offers %j and not %j", (updates, offered, absent) => {
    setUpView({ info: { updates }, api: { getMosslineStatus: () => Promise.reject("none") } });
    renderView(<AppTab />);
    for (const name of offered)
      expect(screen.getByRole(/automatically/.test(name) ? "switch" : "button", { name })).toBeTruthy();
    for (const name of absent)
      expect(screen.queryByRole(/automatically/.test(name) ? "switch" : "button", { name })).toBeNull();
    const why = screen.queryByText("This build does not update itself. Update Tobrin the way you installed it.");
    expect(why !== null).toBe(!updates);
  });

  it("offers the system language and the 26 page languages by their own names", async () => {
    const { updateSettings } = setUpView({ api: { getMosslineStatus: () => Promise.reject("none") } });
    renderView(<AppTab />);
    const select = screen.getByRole("combobox", { name: "App language" }) as HTMLSelectElement;
    const names = [...select.options].map((o) => o.textContent);
    expect(names).toHaveLength(27);
    expect(names.slice(0, 3)).toEqual(["Same as system", "English", "العربية"]);
    await act(async () => fireEvent.change(select, { target: { value: "he" } }));
    expect(updateSettings).toHaveBeenLastCalledWith({ uiLanguage: "he" });
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "Dark" })));
    expect(updateSettings).toHaveBeenLastCalledWith({ theme: "dark" });
  });
});

describe("the Mossline section", () => {
  it.each<[string, MosslineStatus | null, { shown: boolean; help: boolean; button: boolean }]>([
    ["never imported nor installed", mossline({}), { shown: false, help: false, button: false }],
    ["unknown", null, { shown: false, help: false, button: false }],
    ["imported with no dictations", mossline({ imported: true }), { shown: true, help: false, button: false }],
    [
      "imported with dictations",
      mossline({ imported: true, historyImported: 1500 }),
      { shown: true, help: true, button: false },
    ],
    [
      "installed and removable",
      mossline({ installed: true, canUninstall: true }),
      { shown: true, help: false, button: true },
    ],
  ])("%s", async (_name, status, expected) => {
    setUpView({ api: { getMosslineStatus: () => (status ? Promise.resolve(status) : Promise.reject("not found")) } });
    renderView(<AppTab />);
    await act(async () => {});
    expect(screen.queryByText("Imported from Mossline") !== null).toBe(expected.shown);
    expect(screen.queryByText(/ 1,500 dictations came over/) !== null).toBe(expected.help);
    expect(screen.queryByRole("button", { name: "Remove Mossline" }) !== null).toBe(expected.button);
  });

  it.each([
    ["stays while it was imported", true, true],
    ["goes when it was only installed", false, false],
  ])("after a removal the section %s", async (_name, imported, stays) => {
    const uninstallMossline = vi.fn(async () => {});
    setUpView({
      api: {
        getMosslineStatus: async () => mossline({ imported, installed: true, canUninstall: true }),
        uninstallMossline,
      },
    });
    renderView(<AppTab />);
    await act(async () => {});
    fireEvent.click(screen.getByRole("button", { name: "Remove Mossline" }));
    const confirm = screen.getAllByRole("button", { name: "Remove Mossline" }).at(-1)!;
    await act(async () => fireEvent.click(confirm));
    expect(uninstallMossline).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("button", { name: "Remove Mossline" })).toBeNull();
    expect(screen.queryByText("Imported from Mossline") !== null).toBe(stays);
    expect(toastTexts()).toEqual([{ kind: "success", title: "Mossline was removed" }]);
  });

  it("says why a removal failed and keeps the button", async () => {
    setUpView({
      api: {
        getMosslineStatus: async () => mossline({ installed: true, canUninstall: true }),
        uninstallMossline: () => Promise.reject("the Mossline uninstaller failed (2)"),
      },
    });
    renderView(<AppTab />);
    await act(async () => {});
    fireEvent.click(screen.getByRole("button", { name: "Remove Mossline" }));
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Remove Mossline" }).at(-1)!));
    expect(toastTexts()).toEqual([
      { kind: "error", title: "Could not remove Mossline", detail: "the Mossline uninstaller failed (2)" },
    ]);
    expect(screen.getByRole("button", { name: "Remove Mossline" })).toBeTruthy();
  });
});
