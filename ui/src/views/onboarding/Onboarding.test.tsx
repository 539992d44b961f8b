import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { MosslineStatus, SettingsPatch, UiHistoryEntry, UiModel } from "../../bridge/types";
import { builtinCatalog } from "../models/catalog.fixture";
import { model, setUpView, renderView, viewStores } from "../view-test-support";
import { modelChoice } from "./model-choice";
import { Onboarding } from "./Onboarding";
import { firstStep, onboardingSteps } from "./onboarding-steps";
import { checksOnDone, checksOnLocked, NO_CHECKS } from "./TryStep";

afterEach(() => window.history.replaceState(null, "", "/"));

function mossline(fields: Partial<MosslineStatus>): MosslineStatus {
  return { installed: true, imported: true, historyImported: 0, importedSettings: [], canUninstall: true, ...fields };
}

describe("the onboarding's steps", () => {
  it.each<[string, MosslineStatus | null, string[]]>([
    ["no earlier product", null, ["languages", "model", "shortcut", "try", "done"]],
    ["an import that took nothing", mossline({}), ["languages", "model", "shortcut", "try", "done"]],
    [
      "languages and shortcut imported",
      mossline({ importedSettings: ["spoken_languages", "shortcut.trigger"] }),
      ["model", "try", "done"],
    ],
    [
      "the engine imported",
      mossline({ importedSettings: ["engine_mode", "shortcut.hold_delay_ms"] }),
      ["languages", "shortcut", "try", "done"],
    ],
    [
      "a report of settings that were not imported",
      mossline({ imported: false, importedSettings: ["spoken_languages"] }),
      ["languages", "model", "shortcut", "try", "done"],
    ],
  ])("with %s", (_name, status, steps) => {
    expect(onboardingSteps(status)).toEqual(steps);
  });

  it("starts on the first step, or a preview's step when it is in the list", () => {
    expect(firstStep(["model", "try", "done"], null)).toBe("model");
    expect(firstStep(["model", "try", "done"], "try")).toBe("try");
    expect(firstStep(["model", "try", "done"], "languages")).toBe("model");
  });
});

// A small catalog in the shape of the real one.
const CATALOG: UiModel[] = [
  model("whisper-base", { name: "Whisper Base", accuracy: 2, speed: 5 }),
  model("whisper-large-v3-turbo", { name: "Whisper Large v3 Turbo", accuracy: 5, speed: 3 }),
  model("parakeet-tdt-0.6b-v2", {
    name: "Parakeet TDT 0.6B v2",
    languages: ["en"],
    recommendedFor: ["en"],
    accuracy: 5,
    speed: 5,
  }),
  model("nemotron", { name: "Nemotron", languages: ["en"], recommendedFor: ["en"], accuracy: 4, speed: 5 }),
  model("moonshine", { name: "Moonshine", languages: ["en"], accuracy: 2, speed: 5 }),
];

describe("the model choice", () => {
  it.each<[string, string[], string | null, string | null, string[], string | null]>([
    ["any language", [], null, "whisper-large-v3-turbo", ["whisper-base"], "whisper-large-v3-turbo"],
    [
      "English",
      ["en"],
      null,
      "parakeet-tdt-0.6b-v2",
      ["nemotron", "whisper-large-v3-turbo", "whisper-base"],
      "parakeet-tdt-0.6b-v2",
    ],
    [
      "a fitting model already selected",
      ["en"],
      "nemotron",
      "parakeet-tdt-0.6b-v2",
      ["nemotron", "whisper-large-v3-turbo", "whisper-base"],
      null,
    ],
    [
      "a selected model that no longer fits",
      ["ar"],
      "parakeet-tdt-0.6b-v2",
      "whisper-large-v3-turbo",
      ["whisper-base"],
      "whisper-large-v3-turbo",
    ],
  ])("for %s", (_name, spoken, selected, top, alternatives, choose) => {
    const choice = modelChoice(CATALOG, spoken, selected);
    expect(choice.top?.id ?? null).toBe(top);
    expect(choice.alternatives.map((m) => m.id)).toEqual(alternatives);
    expect(choice.choose?.id ?? null).toBe(choose);
  });

  it.each<[string, UiModel, string[], string[]]>([
    [
      "an imported model in use",
      model("custom-talk", { isCustom: true, family: "custom", status: { kind: "ready" } }),
      ["en"],
      ["custom-talk", "nemotron", "whisper-large-v3-turbo", "whisper-base"],
    ],
    [
      "a downloaded model that does not fit the languages",
      model("moonshine", { languages: ["en"], status: { kind: "ready" } }),
      ["ar"],
      ["moonshine", "whisper-base"],
    ],
  ])("keeps %s selected and shows it", (_name, selected, spoken, alternatives) => {
    const choice = modelChoice([...CATALOG.filter((m) => m.id !== selected.id), selected], spoken, selected.id);
    expect(choice.choose).toBeNull();
    expect(choice.alternatives.map((m) => m.id)).toEqual(alternatives);
  });

  it.each([false, true])("picks from the built-in catalog (dedicated graphics card: %s)", (gpu) => {
    const names = (spoken: string[]) => {
      const choice = modelChoice(builtinCatalog(gpu), spoken, null);
      return [choice.top?.name, ...choice.alternatives.map((m) => m.name)];
    };
    expect(names([])[0]).toBe("Whisper Large v3 Turbo");
    expect(names(["en"])).toEqual([
      "Parakeet TDT 0.6B v2",
      "Nemotron 3.5 ASR Streaming",
      "Cohere Transcribe",
      "Parakeet TDT 0.6B v3",
    ]);
  });

  it("has nothing to offer before the model list has come", () => {
    expect(modelChoice([], ["en"], null)).toEqual({ top: null, alternatives: [], choose: null });
  });
});

describe("the try step's checklist", () => {
  it("counts a locked dictation as a lock only, and the next unlocked one as a hold", () => {
    let checks = checksOnLocked(NO_CHECKS);
    checks = checksOnDone(checks);
    expect(checks).toEqual({ hold: false, lock: true, lockedNow: false });
    expect(checksOnDone(checks)).toEqual({ hold: true, lock: true, lockedNow: false });
  });
});

const indicator = () => within(screen.getByRole("list", { name: "Setup steps" }));
const stepNames = () =>
  indicator()
    .getAllByRole("listitem")
    .map((li) => li.textContent)
    .filter(Boolean);
const press = (name: string) => act(async () => fireEvent.click(screen.getByRole("button", { name })));

describe("the onboarding", () => {
  function start(
    status: MosslineStatus | Error = new Error("not found"),
    fields: Parameters<typeof setUpView>[0] = {},
  ) {
    const downloadModel = vi.fn(async (_id: string) => {});
    const view = setUpView({
      settings: { onboardingDone: false, spokenLanguages: [], modelId: null, ...fields.settings },
      models: CATALOG,
      ...fields,
      api: {
        getMosslineStatus: () => (status instanceof Error ? Promise.reject(status.message) : Promise.resolve(status)),
        downloadModel,
        ...fields.api,
      },
    });
    return { ...view, downloadModel };
  }

  it("walks from the languages to the summary and finishes", async () => {
    const { updateSettings, downloadModel } = start();
    renderView(<Onboarding />);
    await act(async () => {});
    expect(stepNames()).toEqual(["1Languages", "2Model", "3Shortcut", "4Try it"]);
    expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
    expect(screen.getByText("Welcome to Tobrin")).toBeTruthy();

    // Continuing without a language chooses the best model for any language and downloads it.
    await press("Continue");
    expect(updateSettings).toHaveBeenCalledWith({ modelId: "whisper-large-v3-turbo", engineMode: "local" });
    expect(downloadModel).toHaveBeenCalledWith("whisper-large-v3-turbo");
    expect(screen.getByRole("button", { name: /Whisper Large v3 Turbo/ }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Back" })).toBeTruthy();

    await press("Continue");
    expect(screen.getByRole("slider", { name: "Hold delay" }).getAttribute("aria-valuetext")).toBe("0.6 s");
    await press("Continue");
    expect(screen.getByRole("button", { name: "Skip" })).toBeTruthy();
    await press("Skip");
    expect(screen.queryByRole("button", { name: "Skip" })).toBeNull();
    expect(
      indicator()
        .getAllByRole("listitem")
        .filter((li) => li.getAttribute("data-state"))
        .map((li) => li.getAttribute("data-state")),
    ).toEqual(["passed", "passed", "passed", "passed"]);
    // The download was asked for, but no byte of it arrived (as offline): the summary
    // does not pass the model off as ready.
    expect(screen.getByText("Whisper Large v3 Turbo · Not downloaded")).toBeTruthy();
    expect(screen.getByText("Download it on the Models page")).toBeTruthy();
    expect(screen.getByRole("switch", { name: "Start at login" })).toBeTruthy();
    await press("Start using Tobrin");
    expect(updateSettings).toHaveBeenLastCalledWith({ onboardingDone: true });
  });

  it("leaves out the steps an import settled", async () => {
    start(mossline({ importedSettings: ["spoken_languages", "shortcut.trigger"] }));
    renderView(<Onboarding />);
    await act(async () => {});
    expect(stepNames()).toEqual(["1Model", "2Try it"]);
    expect(screen.getByRole("heading", { name: "Your speech model" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
  });

  it("keeps a fitting model, starts no second download of one under way, and downloads nothing when the choice is refused", async () => {
    const updateSettings = vi.fn((patch: SettingsPatch) =>
      patch.modelId === "whisper-base"
        ? Promise.reject("settings.json: file error: disk full")
        : Promise.resolve({ ...viewStores().app.getState().settings! }),
    );
    const catalog = CATALOG.map((m) =>
      m.id === "nemotron" ? { ...m, status: { kind: "downloading" as const, downloaded: 5, total: 10 } } : m,
    );
    const { downloadModel } = start(new Error("none"), {
      settings: { spokenLanguages: ["en"], modelId: "nemotron" },
      models: catalog,
      api: { updateSettings },
    });
    window.history.replaceState(null, "", "/?step=model");
    renderView(<Onboarding />);
    await act(async () => {});
    expect(updateSettings).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: /Nemotron/ }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getAllByText("Downloading 50%").length).toBeGreaterThan(0);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Nemotron/ })));
    expect(downloadModel).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Whisper Base/ })));
    expect(downloadModel).not.toHaveBeenCalled();
    expect(viewStores().app.getState().settings!.modelId).toBe("nemotron");
  });

  it("leaves an imported model in use alone when the walkthrough is shown again", async () => {
    const custom = model("custom-talk", {
      name: "My Talk Model",
      isCustom: true,
      family: "custom",
      status: { kind: "ready" },
    });
    const { downloadModel, updateSettings } = start(new Error("none"), {
      settings: { spokenLanguages: ["en"], modelId: "custom-talk", engineMode: "local" },
      models: [...CATALOG, custom],
    });
    window.history.replaceState(null, "", "/?step=model");
    renderView(<Onboarding />);
    await act(async () => {});
    expect(updateSettings).not.toHaveBeenCalled();
    expect(downloadModel).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: /My Talk Model/ }).getAttribute("aria-pressed")).toBe("true");
    expect(viewStores().app.getState().settings!.modelId).toBe("custom-talk");
  });

  it("shows the first download of the model list in the header", async () => {
    start(new Error("none"), {
      models: CATALOG.map((m) =>
        m.id === "moonshine" || m.id === "whisper-base"
          ? { ...m, status: { kind: "downloading" as const, downloaded: 1, total: 4 } }
          : m,
      ),
    });
    renderView(<Onboarding />);
    await act(async () => {});
    expect(screen.getByRole("progressbar", { name: "Downloading Whisper Base" }).getAttribute("aria-valuenow")).toBe(
      "25",
    );
  });

  it("marks hold and lock from the dictations in the try step", async () => {
    const { emit } = start(new Error("none"), { settings: { modelId: "moonshine" } });
    viewStores().models.setState({
      models: CATALOG.map((m) =>
        m.id === "moonshine" ? { ...m, status: { kind: "downloading", downloaded: 1, total: 2 } } : m,
      ),
    });
    window.history.replaceState(null, "", "/?step=try");
    renderView(<Onboarding />);
    await act(async () => {});
    const box = screen.getByRole("textbox", { name: "Your words will appear here" });
    expect(document.activeElement).toBe(box);
    expect(screen.getByText("The model is still downloading. You can try it once it is ready.")).toBeTruthy();
    const done = (text: string) =>
      screen.getByText(text, { selector: "span" }).closest("li")!.getAttribute("data-done");

    act(() => viewStores().recording.getState().apply({ state: "listening", startedAt: 1, error: null }));
    act(() => viewStores().recording.getState().apply({ state: "locked", startedAt: 1, error: null }));
    expect(screen.getByText("Listening, locked")).toBeTruthy();
    act(() => emit("transcription-done", { text: "Hello there." } as UiHistoryEntry));
    expect([done("Hold and talk"), done("Lock with Shift")]).toEqual(["false", "true"]);
    act(() => emit("transcription-done", { text: "Again." } as UiHistoryEntry));
    expect(done("Hold and talk")).toBe("true");
    // Outside the desktop program the page writes the text itself.
    expect((box as HTMLTextAreaElement).value).toBe("Hello there. Again.");
  });

  it("shows every step when the import status cannot be read, and no login switch in a portable install", async () => {
    start(new Error("Mossline status: i/o error"), { info: { portable: true } });
    window.history.replaceState(null, "", "/?step=done");
    renderView(<Onboarding />);
    await act(async () => {});
    expect(stepNames()).toHaveLength(4);
    expect(screen.getByText("All set")).toBeTruthy();
    expect(screen.getByText("Detect automatically")).toBeTruthy();
    expect(screen.getByText("No model selected")).toBeTruthy();
    expect(screen.queryByRole("switch", { name: "Start at login" })).toBeNull();
  });
});
