import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PageApi } from "../page-api";
import type { KeyDiagnosticEvent, Notice, RecordingStatus, UiTrigger } from "../types";
import { createMockApi, type MockOptions } from "./mock-api";

let keys: EventTarget;

function mock(options: MockOptions = {}) {
  keys = new EventTarget();
  const api = createMockApi({ keyTarget: keys, ...options });
  const states: RecordingStatus[] = [];
  const notices: Notice[] = [];
  const live: { text: string; final: boolean }[] = [];
  const history = vi.fn();
  api.onRecordingState((s) => states.push(s));
  api.onNotice((n) => notices.push(n));
  api.onLiveText((l) => live.push(l));
  api.onHistoryChanged(history);
  return { api, states, notices, live, history, stateWords: () => states.map((s) => s.state) };
}

function press(code: string, type: "keydown" | "keyup" = "keydown", repeat = false) {
  keys.dispatchEvent(new KeyboardEvent(type, { code, key: code, repeat }));
}
const tap = (code: string) => {
  press(code);
  press(code, "keyup");
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2024, 4, 6, 15, 0));
});
afterEach(() => vi.useRealTimers());

describe("a dictation", () => {
  it("listens, shows live text, and stores what was said", async () => {
    const { api, stateWords, live, notices, history } = mock();
    const done = vi.fn();
    api.onTranscriptionDone(done);
    await api.startRecording();
    expect(stateWords()).toEqual(["listening"]);
    vi.advanceTimersByTime(320 * 3);
    expect(live.at(-1)).toEqual({ text: "Let's move the", final: false });
    vi.advanceTimersByTime(5_000 - 960);
    await api.stopRecording();
    expect(stateWords()).toEqual(["listening", "transcribing"]);
    vi.advanceTimersByTime(1_100);
    expect(stateWords().at(-1)).toBe("idle");
    const entry = done.mock.calls[0]![0];
    expect(entry).toMatchObject({
      durationMs: 5_000,
      engine: "local",
      model: "whisper-large-v3-turbo",
      hasAudio: true,
    });
    expect(live.at(-1)).toEqual({ text: entry.text, final: true });
    expect(history).toHaveBeenCalledTimes(1);
    expect(notices).toEqual([{ kind: "success", code: "inserted" }]);
    const page = await api.listHistory({});
    expect(page.entries[0]).toEqual(entry);
  });

  it("fails with no_model when no ready model is chosen, then returns to idle", async () => {
    const { api, states, notices } = mock({ empty: true });
    await api.startRecording();
    expect(states).toEqual([{ state: "error", startedAt: null, error: "no_model" }]);
    expect(notices).toEqual([{ kind: "error", code: "no_model" }]);
    vi.advanceTimersByTime(2_499);
    expect(states).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(states.at(-1)!.state).toBe("idle");
  });

  it("drops a transcription that is cancelled", async () => {
    const { api, stateWords, history, live } = mock();
    await api.startRecording();
    await api.stopRecording();
    await api.cancelRecording();
    vi.advanceTimersByTime(5_000);
    expect(stateWords()).toEqual(["listening", "transcribing", "idle"]);
    expect(history).not.toHaveBeenCalled();
    expect(live.at(-1)).toEqual({ text: "", final: true });
  });

  it("reports copied in copy mode", async () => {
    const { api, notices } = mock();
    await api.updateSettings({ insertMode: "copy" });
    await api.startRecording();
    await api.stopRecording();
    vi.advanceTimersByTime(1_100);
    expect(notices.at(-1)).toEqual({ kind: "success", code: "copied" });
  });

  it("runs its delays faster with a higher speed", async () => {
    const { api, stateWords } = mock({ speed: 10 });
    await api.startRecording();
    await api.stopRecording();
    vi.advanceTimersByTime(110);
    expect(stateWords().at(-1)).toBe("idle");
  });
});

describe("a forced state", () => {
  it("holds the state, repeats it and ignores the recording commands", async () => {
    const { api, states } = mock({ forceState: "locked" });
    await expect(api.getRecordingState()).resolves.toEqual({
      state: "locked",
      startedAt: Date.now() - 7_400,
      error: null,
    });
    await api.stopRecording();
    await api.cancelRecording();
    vi.advanceTimersByTime(800);
    expect(states.map((s) => s.state)).toEqual(["locked", "locked"]);
  });

  it("reports the microphone failure of a forced error", async () => {
    const { api, notices } = mock({ forceState: "error" });
    await expect(api.getRecordingState()).resolves.toMatchObject({ state: "error", error: "mic_unavailable" });
    vi.advanceTimersByTime(300);
    expect(notices).toEqual([{ kind: "error", code: "mic_unavailable" }]);
  });
});

describe("keyboard simulation", () => {
  it("starts after the hold delay, locks with Shift and stops on the key again", async () => {
    const { api, stateWords } = mock();
    const diagnostic: KeyDiagnosticEvent[] = [];
    api.onKeyDiagnostic((e) => diagnostic.push(e));
    await api.startKeyDiagnostic();
    press("ControlLeft");
    press("ControlLeft", "keydown", true);
    vi.advanceTimersByTime(599);
    expect(stateWords()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(stateWords()).toEqual(["listening"]);
    tap("ShiftLeft");
    press("ControlLeft", "keyup");
    expect(stateWords()).toEqual(["listening", "locked"]);
    press("ControlLeft");
    expect(stateWords()).toEqual(["listening", "locked", "transcribing"]);
    const keysSeen = diagnostic.filter((e) => e.kind === "key");
    // Repeats are not reported; modifiers come with their side.
    expect(keysSeen[0]).toMatchObject({ key: "Ctrl", side: "left", down: true, injected: false });
    expect(keysSeen).toHaveLength(5);
    expect(diagnostic.filter((e) => e.kind === "shortcut").map((e) => (e as { event: string }).event)).toEqual([
      "start",
      "lock",
      "stop",
    ]);
  });

  it("treats a short tap as no dictation and Escape as a cancel", async () => {
    const { stateWords } = mock();
    press("ControlLeft");
    vi.advanceTimersByTime(300);
    press("ControlLeft", "keyup");
    vi.advanceTimersByTime(1_000);
    expect(stateWords()).toEqual([]);
    press("ControlLeft");
    vi.advanceTimersByTime(600);
    tap("Escape");
    expect(stateWords()).toEqual(["listening", "idle"]);
  });

  it("simulates nothing with the keyboard off", () => {
    const { stateWords } = mock({ keyboard: false });
    press("ControlLeft");
    vi.advanceTimersByTime(2_000);
    expect(stateWords()).toEqual([]);
  });
});

describe("shortcut capture", () => {
  it.each<[string, () => void, UiTrigger | null]>([
    ["a modifier alone", () => tap("AltRight"), { kind: "modifier", key: "RightAlt" }],
    [
      "a combination",
      () => {
        press("ShiftRight");
        press("ControlLeft");
        press("KeyK");
      },
      { kind: "combo", mods: ["LeftCtrl", "LeftShift"], key: "K" },
    ],
    ["Escape alone", () => tap("Escape"), null],
    [
      "a letter alone first, which the rules refuse, then F9",
      () => {
        tap("KeyA");
        tap("F9");
      },
      { kind: "combo", mods: [], key: "F9" },
    ],
    [
      "a modifier released after another key, then one alone",
      () => {
        press("ControlLeft");
        tap("KeyQ");
        press("ControlLeft", "keyup");
        tap("MetaLeft");
      },
      { kind: "combo", mods: ["LeftCtrl"], key: "Q" },
    ],
  ])("answers %s", async (_name, keysPressed, expected) => {
    const { api, stateWords } = mock();
    const captured = api.captureShortcut();
    keysPressed();
    await expect(captured).resolves.toEqual(expected);
    vi.advanceTimersByTime(2_000);
    expect(stateWords()).toEqual([]);
  });

  it("answers null when cancelled", async () => {
    const { api } = mock();
    const captured = api.captureShortcut();
    await api.cancelCaptureShortcut();
    await expect(captured).resolves.toBeNull();
  });
});

describe("history", () => {
  it("filters, pages and counts", async () => {
    const { api } = mock();
    const all = await api.listHistory({});
    expect(all.total).toBe(10);
    expect(all.entries.filter((e) => !e.hasAudio)).toHaveLength(3);
    const starred = await api.listHistory({ starredOnly: true });
    expect(starred.entries.every((e) => e.starred)).toBe(true);
    const search = await api.listHistory({ search: "THE", limit: 2, offset: 1 });
    expect(search.entries).toHaveLength(2);
    expect(search.total).toBeGreaterThan(2);
    expect(search.entries.every((e) => e.text.toLowerCase().includes("the"))).toBe(true);
  });

  it("runs a prompt on an entry and keeps the raw text", async () => {
    const { api, history } = mock();
    const [entry] = (await api.listHistory({ limit: 1 })).entries;
    const result = api.runPresetOnHistoryEntry(entry!.id, "email");
    vi.advanceTimersByTime(700);
    await expect(result).resolves.toMatchObject({ rawText: entry!.text, text: `${entry!.text} (Email)` });
    expect(history).toHaveBeenCalled();
    const missing = api.runPresetOnHistoryEntry(999, "email");
    const settled = expect(missing).rejects.toBe("history entry 999 not found");
    vi.advanceTimersByTime(700);
    await settled;
  });

  it("makes a short WAV for entries with a recording only", async () => {
    const { api } = mock();
    const { entries } = await api.listHistory({});
    const withAudio = entries.find((e) => e.hasAudio)!;
    const without = entries.find((e) => !e.hasAudio)!;
    const url = await api.historyAudioUrl(withAudio.id);
    expect(url).toMatch(/^(blob:|data:audio\/wav;base64,)/);
    await expect(api.historyAudioUrl(without.id)).resolves.toBeNull();
  });

  it("hands every caller an address of its own, as each revokes what it got", async () => {
    const saved = Object.getOwnPropertyDescriptor(URL, "createObjectURL");
    let made = 0;
    Object.defineProperty(URL, "createObjectURL", { configurable: true, value: () => `blob:preview/${++made}` });
    try {
      const { api } = mock();
      const { entries } = await api.listHistory({});
      const withAudio = entries.find((e) => e.hasAudio)!;
      expect([await api.historyAudioUrl(withAudio.id), await api.historyAudioUrl(withAudio.id)]).toEqual([
        "blob:preview/1",
        "blob:preview/2",
      ]);
    } finally {
      if (saved) Object.defineProperty(URL, "createObjectURL", saved);
      else delete (URL as { createObjectURL?: unknown }).createObjectURL;
    }
  });

  it("counts today's words with the core's formula", async () => {
    const { api } = mock();
    const stats = await api.getStats();
    const { entries } = await api.listHistory({});
    const today = new Date(2024, 4, 6).getTime();
    const todays = entries.filter((e) => e.createdAt >= today);
    expect(stats.dictationsToday).toBe(todays.length);
    expect(stats.wordsTotal).toBeGreaterThan(stats.wordsToday);
    expect(stats.minutesSavedToday).toBeGreaterThanOrEqual(0);
  });

  it("starts empty with the empty flag", async () => {
    const { api } = mock({ empty: true });
    await expect(api.listHistory({})).resolves.toEqual({ entries: [], total: 0 });
    await expect(api.getMosslineStatus()).resolves.toMatchObject({ installed: false, canUninstall: false });
  });
});

describe("models", () => {
  it("downloads with progress in 60 steps, then is ready", async () => {
    const { api } = mock();
    const progress: { downloaded: number; total: number }[] = [];
    const statuses: string[] = [];
    api.onModelProgress((p) => progress.push(p));
    api.onModelStatus((s) => statuses.push(s.status.kind));
    await api.downloadModel("whisper-base");
    await api.downloadModel("whisper-base");
    vi.advanceTimersByTime(150 * 60);
    expect(progress).toHaveLength(61);
    expect(progress.at(-1)).toEqual({ id: "whisper-base", downloaded: 148_000_000, total: 148_000_000 });
    expect(statuses).toEqual(["downloading", "ready"]);
    expect((await api.listModels()).find((m) => m.id === "whisper-base")!.status).toEqual({ kind: "ready" });
  });

  it("removes a deleted custom model and clears the selection", async () => {
    const { api } = mock();
    const settingsSeen = vi.fn();
    api.onSettingsChanged(settingsSeen);
    const model = await api.importCustomModel("/home/you/ggml-My Model.v2.bin");
    expect(model).toMatchObject({ id: "custom-my-model.v2", name: "ggml-My Model.v2", isCustom: true });
    await api.updateSettings({ modelId: model.id });
    await api.deleteModel(model.id);
    expect((await api.listModels()).some((m) => m.id === model.id)).toBe(false);
    expect((await api.getSettings()).modelId).toBeNull();
    expect(settingsSeen).toHaveBeenCalledTimes(2);
  });
});

describe("settings and keys", () => {
  it("merges a patch shallowly and sends the new settings", async () => {
    const { api } = mock();
    const seen = vi.fn();
    api.onSettingsChanged(seen);
    const next = await api.updateSettings({ theme: "dark" });
    expect(next.theme).toBe("dark");
    expect(seen).toHaveBeenCalledWith(next);
    next.theme = "light";
    expect((await api.getSettings()).theme).toBe("dark");
  });

  it.each([
    ["/s/too-long.wav", "too_long"],
    ["/s/big.mp3", "too_large"],
    ["/s/click.aiff", "unreadable"],
  ])("refuses the custom sound %s with %s", async (path, code) => {
    const { api } = mock();
    await expect(api.setCustomSound("start", path)).rejects.toBe(code);
  });

  it("takes a custom sound by its file name", async () => {
    const { api } = mock();
    const settings = await api.setCustomSound("stop", "C:\\Sounds\\Ding.OGG");
    expect(settings.customSounds).toEqual({ start: null, stop: "Ding.OGG", cancel: null });
  });

  it("keeps API keys per provider and refuses unknown providers", async () => {
    const { api } = mock();
    await expect(api.hasApiKey("gemini")).resolves.toBe(true);
    await api.setApiKey("openai", "  ");
    await expect(api.hasApiKey("openai")).resolves.toBe(false);
    await api.setApiKey("openai", "sk-1");
    await expect(api.hasApiKey("openai")).resolves.toBe(true);
    await expect(api.hasApiKey("mistral" as never)).rejects.toBe("unknown provider `mistral`");
  });
});

it("opens a preview with the query parameters", async () => {
  window.history.replaceState(null, "", "/?onboarding=1&updated=true&debug=1&theme=dark&lang=ar&platform=macos");
  try {
    const api: PageApi = createMockApi({ keyTarget: new EventTarget() });
    await expect(api.getSettings()).resolves.toMatchObject({
      onboardingDone: false,
      lastSeenVersion: "0.0.9",
      debugMode: true,
      theme: "dark",
      uiLanguage: "ar",
    });
    await expect(api.getPermissions()).resolves.toEqual({ microphone: "unknown", accessibility: "unknown" });
  } finally {
    window.history.replaceState(null, "", "/");
  }
});

describe("Mossline's hand-over", () => {
  it("asks 2 s after the page subscribes, and removes Mossline only on a yes", async () => {
    const { api, notices } = mock({ handover: true });
    const requests: unknown[] = [];
    api.onMosslineRemovalRequested((request) => requests.push(request));
    await vi.advanceTimersByTimeAsync(1_999);
    expect(requests).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests).toEqual([{ uninstaller: "/home/you/.local/lib/Mossline/mossline-uninstall" }]);

    const answered = api.confirmMosslineRemoval(true);
    await vi.advanceTimersByTimeAsync(800);
    await answered;
    expect(notices).toEqual([{ kind: "success", code: "mossline_migrated" }]);
    await expect(api.getMosslineStatus()).resolves.toMatchObject({ installed: false, canUninstall: false });
    await expect(api.confirmMosslineRemoval(true)).rejects.toBe("no removal of Mossline is waiting for an answer");
  });

  it("asks nothing without the flag", async () => {
    const { api } = mock();
    const requests: unknown[] = [];
    api.onMosslineRemovalRequested((request) => requests.push(request));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(requests).toEqual([]);
    await expect(api.confirmMosslineRemoval(false)).rejects.toBe("no removal of Mossline is waiting for an answer");
  });
});
