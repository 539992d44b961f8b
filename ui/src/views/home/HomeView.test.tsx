import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PageApi } from "../../bridge/page-api";
import type {
  RecordingStatus,
  UiHistoryEntry,
  UiHistoryPage,
  UiModel,
  UiModelStatus,
  UiStats,
} from "../../bridge/types";
import { LEVEL_COUNT } from "../../stores/recording-store";
import { deferred, settings } from "../../test/fake-api";
import { appInfo, currentView, renderView, setUpView, viewStores } from "../view-test-support";
import { HomeView } from "./HomeView";
import { ringScale } from "./home-rules";

const NOW = new Date(2024, 4, 6, 15, 0).getTime();
const INFO = appInfo({ dataDir: "/d", gpuName: "Radeon RX 7600" });

function entry(id: number, fields: Partial<UiHistoryEntry> = {}): UiHistoryEntry {
  return {
    id,
    createdAt: NOW - id * 60_000,
    text: `entry ${id}`,
    rawText: null,
    durationMs: 4_000,
    language: "en",
    engine: "local",
    model: "whisper-base",
    starred: false,
    hasAudio: true,
    ...fields,
  };
}

const stats = (wordsToday: number): UiStats => ({
  wordsToday,
  dictationsToday: 3,
  minutesSavedToday: 2,
  wordsTotal: 99_999,
});
const model = { id: "whisper-base", name: "Whisper Base", status: { kind: "ready" } } as UiModel;

function show(overrides: Partial<PageApi> = {}) {
  const view = currentView();
  view.answer({
    getStats: async () => stats(1_234),
    listHistory: async () => ({ entries: [entry(1, { starred: true }), entry(2)], total: 2 }),
    ...overrides,
  });
  return { ...view, ...renderView(<HomeView />) };
}

const settle = () => act(async () => {});
const status = (state: RecordingStatus["state"], fields: Partial<RecordingStatus> = {}) =>
  act(() =>
    viewStores()
      .recording.getState()
      .apply({ state, startedAt: null, error: null, ...fields }),
  );

beforeEach(() => {
  setUpView({ info: INFO, models: [model] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the level ring", () => {
  it.each([
    ["silence", [0, 0, 0, 0], 1],
    ["the loudest of the newest four", [0.2, 0.9, 0.1, 0.3], 1.198],
    ["a level beyond full scale, held at the edge", [0, 7, 0, 0], 1.22],
  ])("follows %s", (_name, newest, scale) => {
    const levels = [1, 1, ...new Array<number>(LEVEL_COUNT - 6).fill(0), ...newest];
    expect(ringScale(levels)).toBeCloseTo(scale, 10);
  });

  it("breathes behind the button only while recording", async () => {
    show();
    await settle();
    expect(screen.queryByTestId("level-ring")).toBeNull();
    await status("listening", { startedAt: NOW });
    act(() => [0.5, 0.25].forEach((level) => viewStores().recording.getState().pushLevel(level)));
    expect(screen.getByTestId("level-ring").style.transform).toBe("scale(1.11)");
  });
});

describe("the talk button", () => {
  it.each<[RecordingStatus["state"], string, "startRecording" | "stopRecording" | null]>([
    ["idle", "Start dictation", "startRecording"],
    ["error", "Start dictation", "startRecording"],
    ["listening", "Stop and type", "stopRecording"],
    ["locked", "Stop and type", "stopRecording"],
    ["transcribing", "Transcribing", null],
  ])("in %s is named %s and calls %s", async (state, name, command) => {
    const startRecording = vi.fn(async () => {});
    const stopRecording = vi.fn(async () => {});
    show({ startRecording, stopRecording });
    await status(state, { startedAt: state === "listening" || state === "locked" ? NOW : null });
    fireEvent.click(screen.getByRole("button", { name }));
    expect({ start: startRecording.mock.calls.length, stop: stopRecording.mock.calls.length }).toEqual({
      start: command === "startRecording" ? 1 : 0,
      stop: command === "stopRecording" ? 1 : 0,
    });
    // The face waits for the core's event, not for the command's answer.
    expect(viewStores().recording.getState().state).toBe(state);
  });

  it("says what went wrong, and counts the time while recording", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(NOW);
    show();
    await status("error", { error: "mic_unavailable" });
    expect(screen.getByText("Microphone not available")).toBeTruthy();
    await status("locked", { startedAt: NOW - 61_000 });
    expect(screen.getByText("Listening, locked")).toBeTruthy();
    expect(screen.getByText("1:01")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(screen.getByText("1:02")).toBeTruthy();
  });
});

describe("the engine chip", () => {
  it.each([
    ["Gemini · gemini-2.5-flash", { engineMode: "gemini" as const, geminiModel: "gemini-2.5-flash" }, INFO],
    ["Whisper Base · GPU", { useGpu: true, modelId: "whisper-base" }, INFO],
    ["Whisper Base · CPU", { useGpu: true, modelId: "whisper-base" }, { ...INFO, gpuName: null }],
    ["Whisper Base · CPU", { useGpu: false, modelId: "whisper-base" }, INFO],
    ["No model selected", { modelId: "gone" }, INFO],
  ])("reads %s with %j and opens the models", async (text, fields, info) => {
    viewStores().app.setState({ settings: settings({ engineMode: "local", ...fields }), info });
    show();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: text }));
    expect(viewStores().app.getState().page).toBe("models");
  });

  it.each<[UiModelStatus, string, string | null]>([
    [{ kind: "downloading", downloaded: 21, total: 50 }, "Whisper Base · Downloading 42%", null],
    [{ kind: "notDownloaded" }, "Whisper Base · Not downloaded", "Download it on the Models page"],
    [{ kind: "corrupt" }, "Whisper Base · Damaged", "Download it on the Models page"],
  ])("does not pass a model in %j off as ready to use", async (modelStatus, text, hint) => {
    viewStores().app.setState({ settings: settings({ engineMode: "local", modelId: "whisper-base", useGpu: false }) });
    viewStores().models.setState({ models: [{ ...model, status: modelStatus }] });
    show();
    await settle();
    expect(screen.getByRole("button", { name: text }).getAttribute("title")).toBe(hint);
  });

  it("follows the download of the model in use until it is ready", async () => {
    viewStores().app.setState({ settings: settings({ engineMode: "local", modelId: "whisper-base", useGpu: false }) });
    viewStores().models.setState({ models: [{ ...model, status: { kind: "notDownloaded" } }] });
    const { emit } = show();
    viewStores().models.getState().follow();
    await settle();
    act(() => emit("model-download-progress", { id: "whisper-base", downloaded: 1, total: 4 }));
    expect(screen.getByRole("button", { name: "Whisper Base · Downloading 25%" })).toBeTruthy();
    act(() => emit("model-status-changed", { id: "whisper-base", status: { kind: "ready" } }));
    expect(screen.getByRole("button", { name: "Whisper Base · CPU" })).toBeTruthy();
  });
});

describe("today and the recent dictations", () => {
  it("shows the numbers and the compact rows, and the way to all of them", async () => {
    const { container } = show();
    expect(screen.getAllByText("–")).toHaveLength(3);
    await settle();
    expect(screen.getByText("1,234")).toBeTruthy();
    expect(screen.getAllByRole("listitem")).toHaveLength(2);
    // The compact row: copy only, and a star in the line of a starred entry.
    expect(screen.getAllByRole("button", { name: "Copy" })).toHaveLength(2);
    expect(screen.queryByRole("button", { name: "Delete" })).toBeNull();
    expect(container.querySelectorAll("li svg.lucide-star")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "See all" }));
    expect(viewStores().app.getState().page).toBe("history");
  });

  it("says so when there is nothing yet", async () => {
    show({ listHistory: async () => ({ entries: [], total: 0 }) });
    await settle();
    expect(screen.getByText("Nothing here yet")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "See all" })).toBeNull();
  });

  it("shows the newest reload when an older one answers after it", async () => {
    const pages: ReturnType<typeof deferred<UiHistoryPage>>[] = [];
    const listHistory = vi.fn(() => {
      const answer = deferred<UiHistoryPage>();
      pages.push(answer);
      return answer.promise;
    });
    let words = 0;
    const { emit } = show({ listHistory, getStats: async () => stats(++words * 1_000) });
    emit("history-changed");
    expect(listHistory.mock.calls).toEqual([[{ limit: 5 }], [{ limit: 5 }]]);
    await act(async () => pages[1]!.resolve({ entries: [entry(7, { text: "newer" })], total: 1 }));
    await act(async () => pages[0]!.resolve({ entries: [entry(8, { text: "older" })], total: 1 }));
    expect(screen.getByText("newer")).toBeTruthy();
    expect(screen.queryByText("older")).toBeNull();
    expect(screen.getByText("2,000")).toBeTruthy();
  });
});
