import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { SettingsPatch, UiKeyDiagnosticStatus, UiProfile, UiSettings, UiTrigger } from "../../../bridge/types";
import { deferred, settings as sample } from "../../../test/fake-api";
import { model, setUpView, toastTexts, renderView, viewStores } from "../../view-test-support";
import { howItWorks } from "./how-it-works";
import { ShortcutTab } from "./ShortcutTab";

function profile(fields: Partial<UiProfile> = {}): UiProfile {
  return {
    name: "",
    shortcut: null,
    spokenLanguages: [],
    engineMode: "local",
    modelId: null,
    cleanupPromptId: null,
    ...fields,
  };
}

const lastPatch = (spy: ReturnType<typeof vi.fn>) => spy.mock.calls.at(-1)![0] as SettingsPatch;
const cards = () => screen.getAllByRole("textbox", { name: "Name" });

describe("how it works", () => {
  const modifier: UiTrigger = { kind: "modifier", key: "LeftCtrl" };
  const combo: UiTrigger = { kind: "combo", mods: ["LeftCtrl"], key: "K" };
  it.each<[string, UiSettings["activationMode"], UiTrigger, string[]]>([
    ["hold and lock", "holdLock", modifier, ["shortcut.how1", "shortcut.how2", "shortcut.how3", "shortcut.how4"]],
    ["tap to toggle", "toggle", modifier, ["shortcut.how1Toggle", "shortcut.how3", "shortcut.how4Toggle"]],
    ["hold only", "holdOnly", modifier, ["shortcut.how1", "shortcut.how3", "shortcut.how4"]],
    ["a combination", "holdLock", combo, ["shortcut.how1Combo", "shortcut.how2", "shortcut.how3", "shortcut.how4"]],
  ])("%s", (_name, activationMode, shortcut, keys) => {
    expect(howItWorks({ activationMode, shortcut }).map((step) => step.key)).toEqual(keys);
  });

  it("reads out the defaults with their keys and delay", () => {
    setUpView();
    renderView(<ShortcutTab />);
    expect(screen.getByRole("radio", { name: "Hold, Shift locks" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("slider", { name: "Hold delay" }).getAttribute("aria-valuetext")).toBe("0.6 s");
    expect((screen.getByRole("combobox", { name: "Cancel key" }) as HTMLSelectElement).value).toBe("Escape");
    const steps = within(screen.getByRole("heading", { name: "How it works" }).closest("section")!);
    expect(steps.getByText("1").parentElement!.textContent).toBe(
      "1Hold Left Ctrl alone for 0.6 s. Tobrin starts listening.",
    );
    expect(steps.getByText("2").parentElement!.textContent).toContain("Shift");
    expect(steps.getByText("3").parentElement!.textContent).toBe("3Press Esc at any time to cancel.");
    expect(steps.queryByText("5")).toBeNull();
  });

  it("reads 3.0 s at the slider's top", () => {
    setUpView({ settings: { holdDelayMs: 3000 } });
    renderView(<ShortcutTab />);
    const slider = screen.getByRole("slider", { name: "Hold delay" });
    expect(slider.getAttribute("aria-valuetext")).toBe("3.0 s");
    expect([slider.getAttribute("min"), slider.getAttribute("max"), slider.getAttribute("step")]).toEqual([
      "200",
      "3000",
      "50",
    ]);
  });
});

describe("extra shortcuts", () => {
  it("adds profiles with the main languages until there are two", async () => {
    const { updateSettings } = setUpView({ settings: { profiles: [], spokenLanguages: ["en", "ar"] } });
    renderView(<ShortcutTab />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Add a shortcut" })));
    expect(lastPatch(updateSettings)).toEqual({ profiles: [profile({ spokenLanguages: ["en", "ar"] })] });
    expect(screen.getByRole("button", { name: "Remove English" })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Add a shortcut" })));
    expect(cards().map((field) => field.getAttribute("placeholder"))).toEqual(["Shortcut 2", "Shortcut 3"]);
    expect(screen.queryByRole("button", { name: "Add a shortcut" })).toBeNull();
  });

  it("numbers the second profile 2 once the first is removed", async () => {
    const { updateSettings } = setUpView({
      settings: { profiles: [profile({ name: "Work" }), profile({ name: "Home" })] },
    });
    renderView(<ShortcutTab />);
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Remove shortcut" })[0]!));
    expect(lastPatch(updateSettings)).toEqual({ profiles: [profile({ name: "Home" })] });
    expect(cards().map((field) => [(field as HTMLInputElement).value, field.getAttribute("placeholder")])).toEqual([
      ["Home", "Shortcut 2"],
    ]);
  });

  it("keeps a space typed at the end of a name, sending the name on blur", async () => {
    // The core trims names, as the real one does.
    const updateSettings = vi.fn(async (patch: SettingsPatch) => ({
      ...viewStores().app.getState().settings!,
      profiles: patch.profiles!.map((p) => ({ ...p, name: p.name.trim() })),
    }));
    setUpView({ settings: { profiles: [profile()] }, api: { updateSettings } });
    renderView(<ShortcutTab />);
    const name = cards()[0] as HTMLInputElement;
    fireEvent.focus(name);
    fireEvent.change(name, { target: { value: "Work " } });
    // A change from elsewhere arrives meanwhile: the typed text stays.
    act(() =>
      viewStores()
        .app.getState()
        .setSettings(sample({ profiles: [profile()], soundsEnabled: false })),
    );
    expect(name.value).toBe("Work ");
    fireEvent.change(name, { target: { value: "Work email " } });
    expect(updateSettings).not.toHaveBeenCalled();
    await act(async () => fireEvent.blur(name));
    expect(updateSettings).toHaveBeenCalledTimes(1);
    expect(lastPatch(updateSettings).profiles![0]!.name).toBe("Work email ");
    expect(name.value).toBe("Work email");
  });

  it("sends the name on Enter and gives a refused name back with the core's reason", async () => {
    const updateSettings = vi.fn(() => Promise.reject("profile 2: the name is too long"));
    setUpView({ settings: { profiles: [profile({ name: "Old" })] }, api: { updateSettings } });
    renderView(<ShortcutTab />);
    const name = cards()[0] as HTMLInputElement;
    fireEvent.change(name, { target: { value: "A much longer name" } });
    await act(async () => fireEvent.keyDown(name, { key: "Enter" }));
    expect(name.value).toBe("A much longer name");
    expect(toastTexts()).toEqual([
      { kind: "error", title: "Could not change this setting", detail: "profile 2: the name is too long" },
    ]);
  });

  it("shows a profile's model that is not downloaded as unavailable, not as the main model", () => {
    setUpView({
      settings: { profiles: [profile({ modelId: "parakeet" }), profile({ cleanupPromptId: "gone" })] },
      models: [
        model("parakeet", { name: "Parakeet" }),
        model("whisper-base", { name: "Whisper Base", status: { kind: "ready" } }),
      ],
    });
    renderView(<ShortcutTab />);
    const [first, second] = screen.getAllByRole("combobox", { name: "Speech model" }) as HTMLSelectElement[];
    expect(first!.selectedOptions[0]!.textContent).toBe("Parakeet (not available)");
    expect([...second!.options].map((o) => o.textContent)).toEqual([
      "Same as the main shortcut",
      "Whisper Base",
      "Gemini (cloud)",
    ]);
    const cleanup = screen.getAllByRole("combobox", { name: "AI clean-up" })[1] as HTMLSelectElement;
    expect(cleanup.selectedOptions[0]!.textContent).toBe("gone (not available)");
  });

  it("keeps the model id when Gemini is chosen and clears it for the main model", async () => {
    const { updateSettings } = setUpView({
      settings: { profiles: [profile({ modelId: "whisper-base" })] },
      models: [model("whisper-base", { status: { kind: "ready" } })],
    });
    renderView(<ShortcutTab />);
    const select = screen.getByRole("combobox", { name: "Speech model" });
    await act(async () => fireEvent.change(select, { target: { value: "gemini" } }));
    expect(lastPatch(updateSettings).profiles![0]).toMatchObject({ engineMode: "gemini", modelId: "whisper-base" });
    await act(async () => fireEvent.change(select, { target: { value: "" } }));
    expect(lastPatch(updateSettings).profiles![0]).toMatchObject({ engineMode: "local", modelId: null });
  });

  it("says why a shortcut that clashes is refused and shows the earlier keys", async () => {
    const capture = deferred<UiTrigger | null>();
    const updateSettings = vi.fn(() => Promise.reject("shortcut and profile 2 use the same keys"));
    setUpView({
      settings: { profiles: [profile()] },
      api: { updateSettings, captureShortcut: () => capture.promise, cancelCaptureShortcut: async () => {} },
    });
    renderView(<ShortcutTab />);
    // The main shortcut's button comes first, then the profile's, then paste-last's.
    const trigger = screen.getAllByRole("button", { name: "Change" })[1]!;
    const row = within(trigger.parentElement!.parentElement!);
    fireEvent.click(trigger);
    await act(async () => capture.resolve({ kind: "modifier", key: "LeftCtrl" }));
    expect(toastTexts()).toEqual([
      { kind: "error", title: "Could not change this setting", detail: "shortcut and profile 2 use the same keys" },
    ]);
    expect(row.getByText("Not set")).toBeTruthy();
  });
});

describe("the keyboard access notice", () => {
  const status = (fields: Partial<UiKeyDiagnosticStatus>): UiKeyDiagnosticStatus => ({
    running: false,
    hookInstalled: true,
    keysSeen: 0,
    hotkeysDisabled: false,
    permission: true,
    shortcuts: [],
    trigger: { kind: "modifier", key: "LeftCtrl" },
    holdDelayMs: 600,
    activationMode: "holdLock",
    recording: "idle",
    ...fields,
  });

  it("appears while the keyboard cannot be read and goes once a new check finds it working", async () => {
    const answers = [status({ hookInstalled: false }), status({ hookInstalled: true })];
    const requestPermission = vi.fn(async () => "granted");
    setUpView({ api: { getKeyDiagnosticStatus: async () => answers.shift()!, requestPermission } });
    renderView(<ShortcutTab />);
    await act(async () => {});
    const notice = screen.getByRole("alert");
    expect(notice.textContent).toContain("Keyboard access needed");
    await act(async () => fireEvent.click(within(notice).getByRole("button", { name: "Check again" })));
    expect(requestPermission).toHaveBeenCalledWith("accessibility");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("stays away when the shortcuts were switched off on purpose", async () => {
    const asked = deferred<UiKeyDiagnosticStatus>();
    setUpView({ api: { getKeyDiagnosticStatus: () => asked.promise } });
    renderView(<ShortcutTab />);
    await act(async () => asked.resolve(status({ hookInstalled: false, hotkeysDisabled: true })));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
