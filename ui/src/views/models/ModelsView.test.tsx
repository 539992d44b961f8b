import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PageApi } from "../../bridge/page-api";
import type { SettingsPatch, UiAcceleratorInfo, UiModel, UiModelStatus, UiSettings } from "../../bridge/types";
import { deferred, settings } from "../../test/fake-api";
import { currentView, renderView, setUpView, viewStores } from "../view-test-support";
import { builtinCatalog } from "./catalog.fixture";
import { ModelsView } from "./ModelsView";

const GPUS: UiAcceleratorInfo = {
  devices: [
    { index: 0, name: "Radeon RX 7600", integrated: false },
    { index: 1, name: "Intel UHD 770", integrated: true },
  ],
  using: { index: 0, name: "Radeon RX 7600", integrated: false },
};

const update = vi.fn(async (patch: SettingsPatch) => {
  const next = { ...viewStores().app.getState().settings!, ...patch } as UiSettings;
  viewStores().app.setState({ settings: next });
  return next;
});

function withStatus(id: string, status: UiModelStatus) {
  viewStores().models.setState({
    models: viewStores()
      .models.getState()
      .models.map((m) => (m.id === id ? { ...m, status } : m)),
  });
}

function show(overrides: Partial<PageApi> = {}) {
  const fake = currentView();
  fake.answer({
    hasApiKey: async () => true,
    getAcceleratorInfo: async () => GPUS,
    downloadModel: vi.fn(async () => {}),
    cancelDownload: vi.fn(async () => {}),
    deleteModel: vi.fn(async () => {}),
    ...overrides,
  });
  return { ...fake, ...renderView(<ModelsView />) };
}

const settle = () => act(async () => {});
const card = (name: string) => screen.getByRole("heading", { name }).closest<HTMLElement>(".rounded-xl")!;
const toasts = () =>
  viewStores()
    .toasts.getState()
    .toasts.map((t) => [t.kind, t.title, t.detail]);

beforeEach(() => {
  setUpView();
  viewStores().app.setState({
    update,
    page: "models",
    settings: settings({
      spokenLanguages: ["de"],
      engineMode: "local",
      modelId: "whisper-base",
      useGpu: true,
      accelerator: "auto",
    }),
  });
  viewStores().models.setState({ models: builtinCatalog(true), loaded: true });
  withStatus("whisper-base", { kind: "ready" });
});
afterEach(() => {
  update.mockClear();
});

describe("a model row", () => {
  it.each<[string, UiModelStatus, boolean, string[]]>([
    ["Whisper Small", { kind: "notDownloaded" }, false, ["Download"]],
    ["Whisper Small", { kind: "corrupt" }, false, ["Download again"]],
    ["Whisper Small", { kind: "ready" }, false, ["Use", "Delete model"]],
    ["Whisper Base", { kind: "ready" }, true, ["Delete model"]],
    ["Whisper Small", { kind: "downloading", downloaded: 1, total: 2 }, false, ["Cancel download"]],
  ])("of %s in %j (in use: %s) offers %j", async (name, status, inUse, buttons) => {
    show();
    await settle();
    act(() => withStatus(name === "Whisper Base" ? "whisper-base" : "whisper-small-q8_0", status));
    const row = card(name);
    expect(
      within(row)
        .getAllByRole("button")
        .map((b) => b.textContent || b.getAttribute("aria-label")),
    ).toEqual(buttons);
    expect(within(row).queryByText("In use") !== null).toBe(inUse);
  });

  it.each<[UiModelStatus, string[]]>([
    [{ kind: "notDownloaded" }, ["Selected", "Not downloaded"]],
    [{ kind: "downloading", downloaded: 1, total: 4 }, ["Selected"]],
    [{ kind: "corrupt" }, ["Selected", "Damaged"]],
  ])("does not call the selected model in %j in use", async (status, badges) => {
    show();
    await settle();
    act(() => withStatus("whisper-base", status));
    const row = card("Whisper Base");
    expect(within(row).queryByText("In use")).toBeNull();
    for (const badge of badges) expect(within(row).getByText(badge)).toBeTruthy();
  });

  it("calls each command and leaves the row to the core's events", async () => {
    const { api } = show();
    await settle();
    fireEvent.click(within(card("Whisper Small")).getByRole("button", { name: "Download" }));
    expect(api.downloadModel).toHaveBeenCalledWith("whisper-small-q8_0");
    expect(within(card("Whisper Small")).getByRole("button", { name: "Download" })).toBeTruthy();
    act(() => withStatus("whisper-small-q8_0", { kind: "downloading", downloaded: 12_345_678, total: 482_468_385 }));
    const row = card("Whisper Small");
    expect(
      within(row).getByRole("progressbar", { name: "Downloading Whisper Small" }).getAttribute("aria-valuenow"),
    ).toBe("3");
    expect(within(row).getByText("12 MB of 482 MB")).toBeTruthy();
    fireEvent.click(within(row).getByRole("button", { name: "Cancel download" }));
    expect(api.cancelDownload).toHaveBeenCalledWith("whisper-small-q8_0");
    fireEvent.click(within(card("Whisper Base")).getByRole("button", { name: "Delete model" }));
    expect(api.deleteModel).toHaveBeenCalledWith("whisper-base");
    act(() => withStatus("whisper-small-q8_0", { kind: "ready" }));
    fireEvent.click(within(card("Whisper Small")).getByRole("button", { name: "Use" }));
    expect(update).toHaveBeenCalledWith({ modelId: "whisper-small-q8_0", engineMode: "local" });
  });

  it("slides an unknown total, and sizes the catalog in decimal units", async () => {
    show();
    await settle();
    act(() => withStatus("whisper-small-q8_0", { kind: "downloading", downloaded: 5, total: 0 }));
    expect(within(card("Whisper Small")).getByRole("progressbar").getAttribute("aria-valuenow")).toBeNull();
    expect(within(card("Cohere Transcribe")).getByText(/^1\.7 GB · /)).toBeTruthy();
    expect(within(card("Qwen3-ASR 0.6B")).getByText(/^879 MB · /)).toBeTruthy();
  });

  it.each<[string, string, UiModelStatus, keyof PageApi, string]>([
    ["Download", "Whisper Small", { kind: "notDownloaded" }, "downloadModel", "Could not start the download"],
    [
      "Cancel download",
      "Whisper Small",
      { kind: "downloading", downloaded: 0, total: 9 },
      "cancelDownload",
      "Could not cancel the download",
    ],
    ["Delete model", "Whisper Base", { kind: "ready" }, "deleteModel", "Could not delete the model"],
  ])("a refused %s shows the core's text", async (button, name, status, method, title) => {
    show({ [method]: () => Promise.reject("i/o error: Permission denied (os error 13)") });
    await settle();
    act(() => withStatus(name === "Whisper Base" ? "whisper-base" : "whisper-small-q8_0", status));
    fireEvent.click(within(card(name)).getByRole("button", { name: button }));
    await settle();
    expect(toasts()).toEqual([["error", title, "i/o error: Permission denied (os error 13)"]]);
  });
});

describe("the sections", () => {
  it("recommends for the spoken languages and lists the rest once", async () => {
    show();
    await settle();
    const forYou = screen.getByRole("region", { name: "Recommended for you" });
    expect(within(forYou).getByText("Best fit for German.")).toBeTruthy();
    expect(
      within(forYou)
        .getAllByRole("heading", { level: 3 })
        .map((h) => h.textContent),
    ).toEqual(["Parakeet TDT 0.6B v3"]);
    expect(within(forYou).getByText("Recommended")).toBeTruthy();
    const all = screen.getByRole("region", { name: "All models" });
    expect(within(all).getAllByRole("heading", { level: 3 })).toHaveLength(13);
    expect(screen.queryByRole("region", { name: "Your models" })).toBeNull();
  });

  it("shows a model from outside by its name as text", async () => {
    const custom: UiModel = {
      ...builtinCatalog(false)[0]!,
      id: "custom-x",
      name: "<img src=x onerror=alert(1)>",
      isCustom: true,
      license: "MIT",
    };
    viewStores().models.setState({ models: [...builtinCatalog(false), custom], loaded: true });
    const { container } = show();
    await settle();
    const yours = screen.getByRole("region", { name: "Your models" });
    expect(within(yours).getByRole("heading", { name: "<img src=x onerror=alert(1)>" })).toBeTruthy();
    expect(within(yours).getByText("Custom")).toBeTruthy();
    expect(within(yours).queryByText(/Licence/)).toBeNull();
    expect(container.querySelector("img")).toBeNull();
  });

  it("waits for the model list", () => {
    viewStores().models.setState({ loaded: false });
    show();
    expect(screen.queryByRole("region", { name: "All models" })).toBeNull();
  });
});

describe("cloud mode", () => {
  it("is switched off without a key, with the way to add one", async () => {
    show({ hasApiKey: async () => false });
    const toggle = screen.getByRole("switch", { name: "Cloud mode with Gemini" });
    expect(toggle).toHaveProperty("disabled", false);
    await settle();
    expect(toggle).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "Add a Gemini key first" }));
    expect(viewStores().app.getState()).toMatchObject({ page: "settings", settingsTab: "cloud" });
  });

  it("marks the cloud in use, and no local model", async () => {
    viewStores().app.setState({ settings: settings({ engineMode: "gemini", modelId: "whisper-base" }) });
    show();
    await settle();
    expect(screen.getAllByText("In use")).toHaveLength(1);
    expect(within(card("Whisper Base")).getByRole("button", { name: "Use" })).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: "Cloud mode with Gemini" }));
    expect(update).toHaveBeenCalledWith({ engineMode: "local" });
    expect(within(card("Whisper Base")).getByText("In use")).toBeTruthy();
  });
});

describe("importing a model", () => {
  it.each([
    [
      async () => ({ ...builtinCatalog(false)[0]!, name: "ggml-large-v3" }),
      [["success", "ggml-large-v3 added", undefined]],
    ],
    [
      () => Promise.reject("invalid model file /m/x.gguf: not a whisper.cpp ggml model"),
      [["error", "Could not import the model", "invalid model file /m/x.gguf: not a whisper.cpp ggml model"]],
    ],
  ])("says how it went", async (importCustomModel, said) => {
    const pickFile = vi.fn(async () => "/m/x.gguf");
    show({ pickFile, importCustomModel: importCustomModel as PageApi["importCustomModel"] });
    fireEvent.click(screen.getByRole("button", { name: "Import model" }));
    await settle();
    expect(pickFile).toHaveBeenCalledWith("model");
    expect(toasts()).toEqual(said);
  });

  it("does nothing when no file was chosen", async () => {
    const importCustomModel = vi.fn();
    show({ pickFile: async () => null, importCustomModel });
    fireEvent.click(screen.getByRole("button", { name: "Import model" }));
    await settle();
    expect([importCustomModel.mock.calls, toasts()]).toEqual([[], []]);
  });
});

describe("the processor choice", () => {
  it("offers the devices and asks again after each change, keeping the newest answer", async () => {
    const answers: ReturnType<typeof deferred<UiAcceleratorInfo>>[] = [];
    show({
      getAcceleratorInfo: () => {
        const answer = deferred<UiAcceleratorInfo>();
        answers.push(answer);
        return answer.promise;
      },
    });
    const select = screen.getByRole("combobox", { name: "Run Whisper models on" });
    expect(
      within(select)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["Automatic", "Processor (CPU)"]);
    fireEvent.change(select, { target: { value: "cpu" } });
    expect(update).toHaveBeenCalledWith({ accelerator: "cpu" });
    expect(answers).toHaveLength(2);
    await act(async () => answers[1]!.resolve({ ...GPUS, using: null }));
    await act(async () => answers[0]!.resolve(GPUS));
    expect(screen.getByText("Now using Processor (CPU).")).toBeTruthy();
    expect(
      within(select)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["Automatic", "Processor (CPU)", "Radeon RX 7600", "Intel UHD 770 (integrated)"]);
  });

  it("says when there is no graphics card, and shows the processor while graphics are off", async () => {
    viewStores().app.setState({ settings: settings({ useGpu: false, accelerator: "gpu:0" }) });
    show({ getAcceleratorInfo: async () => ({ devices: [], using: null }) });
    await settle();
    expect(screen.getByText("No supported graphics card found. Models run on the processor.")).toBeTruthy();
    expect(screen.getByRole("combobox", { name: "Run Whisper models on" })).toHaveProperty("value", "cpu");
  });
});
