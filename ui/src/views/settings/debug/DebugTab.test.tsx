import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { KeyDiagnosticEvent, UiKeyDiagnosticStatus, UiLogEntry } from "../../../bridge/types";
import { appInfo, setUpView, toastTexts, renderView, viewStores } from "../../view-test-support";
import { DebugTab, levelWord, LOG_LIMIT } from "./DebugTab";
import { diagnosticReport, reportEventLine } from "./diagnostic-report";
import { MAX_EVENTS, STATUS_REFRESH_MS } from "./KeyboardDiagnostic";
import { utcTime } from "./utc-time";

afterEach(() => vi.useRealTimers());

const status = (fields: Partial<UiKeyDiagnosticStatus> = {}): UiKeyDiagnosticStatus => ({
  running: false,
  hookInstalled: true,
  keysSeen: 42,
  hotkeysDisabled: false,
  permission: true,
  shortcuts: [
    { shortcut: "1", state: "pendingHold", held: ["LeftCtrl"] },
    { shortcut: "pasteLast", state: "idle", held: [] },
  ],
  trigger: { kind: "combo", mods: ["LeftCtrl", "LeftAlt"], key: "Space" },
  holdDelayMs: 600,
  activationMode: "holdLock",
  recording: "idle",
  ...fields,
});

const key = (ts: number, fields: Partial<Extract<KeyDiagnosticEvent, { kind: "key" }>> = {}): KeyDiagnosticEvent => ({
  kind: "key",
  ts,
  key: "Ctrl",
  side: "left",
  down: true,
  injected: false,
  ...fields,
});

describe("times", () => {
  it.each([
    [0, "00:00:00.000"],
    [Date.UTC(2024, 4, 6, 9, 5, 7, 42), "09:05:07.042"],
    [-1, "23:59:59.999"],
    [8.64e15 + 1, "--:--:--.---"],
    [Number.NaN, "--:--:--.---"],
  ])("%d reads %s on the UTC clock", (ts, text) => {
    expect(utcTime(ts)).toBe(text);
  });
});

describe("the diagnostic report", () => {
  const now = Date.UTC(2024, 4, 6, 9, 5, 7, 42);
  const events: KeyDiagnosticEvent[] = [
    key(now - 2000),
    { kind: "shortcut", ts: now - 1400, event: "start", shortcut: "1" },
    key(now - 900, { key: "V", side: null, down: false, injected: true }),
  ];

  it("is plain English in a fixed form", () => {
    const report = diagnosticReport(
      appInfo({ version: "0.1.0", platform: "linux", portable: true }),
      status(),
      events,
      now,
    );
    expect(report).toBe(
      [
        "Tobrin keyboard diagnostic",
        "Version 0.1.0 (linux, portable)",
        "Time 2024-05-06T09:05:07.042Z",
        "Hook: installed, keys seen 42",
        "Shortcuts disabled by TOBRIN_NO_HOTKEYS: no",
        "Keyboard permission: yes",
        "Trigger: LeftCtrl+LeftAlt+Space (combo)",
        "Hold delay: 600 ms",
        "Activation: holdLock",
        "Recording: idle",
        "Listeners:",
        "  1: pendingHold, held: LeftCtrl",
        "  pasteLast: idle, held: none",
        "Events (3, oldest first):",
        "  09:05:05.042 key Ctrl left down",
        "  09:05:05.642 shortcut 1 start",
        "  09:05:06.142 key V - up injected",
      ].join("\n"),
    );
  });

  it("has its first three lines and the events part while the status is unknown", () => {
    const report = diagnosticReport(appInfo({ portable: false }), null, [], now);
    expect(report).toBe(
      [
        "Tobrin keyboard diagnostic",
        "Version 0.1.0 (linux)",
        "Time 2024-05-06T09:05:07.042Z",
        "Events (0, oldest first):",
      ].join("\n"),
    );
  });

  it("names a modifier trigger by its key and says when no listener runs", () => {
    const report = diagnosticReport(
      appInfo(),
      status({
        trigger: { kind: "modifier", key: "RightAlt" },
        shortcuts: [],
        hookInstalled: false,
        hotkeysDisabled: true,
      }),
      [],
      now,
    );
    expect(report).toContain("Hook: not installed, keys seen 42\nShortcuts disabled by TOBRIN_NO_HOTKEYS: yes");
    expect(report).toContain("Trigger: RightAlt (modifier)");
    expect(report).toContain("Listeners:\n  none running\nEvents");
    expect(reportEventLine(key(0, { side: "right" }))).toBe("00:00:00.000 key Ctrl right down");
  });
});

describe("the log box", () => {
  it.each([
    ["info", "INFO "],
    ["error", "ERROR"],
    ["fatal", "FATAL"],
  ])("writes %s as %j", (level, word) => {
    expect(levelWord(level)).toBe(word);
  });

  it("reads the last 500 entries on opening and on Refresh, keeping them when a read fails", async () => {
    const entries: UiLogEntry[] = [{ ts: 0, level: "warn", target: "tobrin_lib", message: "first line\nsecond line" }];
    const getLogs = vi.fn().mockResolvedValueOnce(entries).mockRejectedValueOnce("log file: permission denied");
    setUpView({ api: { getLogs, getKeyDiagnosticStatus: async () => status() } });
    renderView(<DebugTab />);
    await act(async () => {});
    expect(getLogs).toHaveBeenCalledWith(LOG_LIMIT);
    const line = screen.getByText(/first line/);
    expect(line.textContent).toBe("first line\nsecond line");
    expect(line.parentElement!.textContent).toBe("00:00:00.000 WARN  tobrin_lib first line\nsecond line");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Refresh" })));
    expect(getLogs).toHaveBeenCalledTimes(2);
    expect(screen.getByText(/first line/)).toBeTruthy();
  });
});

describe("the keyboard diagnostic", () => {
  function setUp(overrides: Record<string, unknown> = {}) {
    const api = {
      getLogs: async () => [],
      getKeyDiagnosticStatus: vi.fn(async () => status()),
      startKeyDiagnostic: vi.fn(async () => {}),
      stopKeyDiagnostic: vi.fn(async () => {}),
      copyToClipboard: vi.fn(async (_text: string) => {}),
      ...overrides,
    };
    const fake = setUpView({ api });
    return { ...fake, api };
  }

  it("follows events and the status while running, keeping the newest 200 across runs", async () => {
    vi.useFakeTimers();
    const { api, emit } = setUp();
    renderView(<DebugTab />);
    await act(async () => {});
    expect(screen.getByText("Press Start, then hold your shortcut.")).toBeTruthy();
    expect(screen.getByText("Waiting for the hold")).toBeTruthy();
    expect(api.getKeyDiagnosticStatus).toHaveBeenCalledTimes(1);

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start" })));
    expect(api.startKeyDiagnostic).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Press keys to see them here.")).toBeTruthy();
    const asked = api.getKeyDiagnosticStatus.mock.calls.length;
    await act(async () => vi.advanceTimersByTime(STATUS_REFRESH_MS * 3));
    expect(api.getKeyDiagnosticStatus.mock.calls.length).toBe(asked + 3);

    act(() => {
      for (let i = 0; i < 150; i++) emit("key-diagnostic", key(i));
    });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Stop" })));
    expect(api.stopKeyDiagnostic).toHaveBeenCalledTimes(1);
    act(() => emit("key-diagnostic", key(999_999)));
    await act(async () => vi.advanceTimersByTime(STATUS_REFRESH_MS * 3));
    expect(api.getKeyDiagnosticStatus.mock.calls.length).toBe(asked + 3);

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start" })));
    act(() => {
      for (let i = 150; i < 260; i++) emit("key-diagnostic", key(i));
      emit("key-diagnostic", { kind: "shortcut", ts: 1_000, event: "lock", shortcut: "pasteLast" });
    });
    const box = screen.getByText("Shortcut Paste last dictation: lock", { exact: false }).closest("[aria-live]")!;
    expect(box.children).toHaveLength(MAX_EVENTS);
    // The oldest left are from the first run: 261 events less the 200 kept.
    expect(box.children[0]!.textContent).toBe(`${utcTime(61)} Ctrl left down`);
  });

  it("stops the diagnostic when the tab goes away", async () => {
    const { api } = setUp();
    const { unmount } = renderView(<DebugTab />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start" })));
    unmount();
    expect(api.stopKeyDiagnostic).toHaveBeenCalledTimes(1);
  });

  it("says why it could not start and returns to stopped", async () => {
    const { api } = setUp({ startKeyDiagnostic: vi.fn(() => Promise.reject("could not start the thread")) });
    renderView(<DebugTab />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start" })));
    expect(toastTexts()).toEqual([
      { kind: "error", title: "Could not start the keyboard diagnostic", detail: "could not start the thread" },
    ]);
    expect(screen.getByRole("button", { name: "Start" })).toBeTruthy();
    expect(api.stopKeyDiagnostic).toHaveBeenCalledTimes(1);
  });

  it("copies the report and says so", async () => {
    const { api } = setUp();
    renderView(<DebugTab />);
    await act(async () => {});
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy report" })));
    const text = api.copyToClipboard.mock.calls[0]![0];
    expect(text.split("\n").slice(0, 2)).toEqual(["Tobrin keyboard diagnostic", "Version 0.1.0 (linux)"]);
    expect(text).toContain("Trigger: LeftCtrl+LeftAlt+Space (combo)");
    expect(toastTexts()).toEqual([{ kind: "success", title: "Report copied" }]);
  });

  it("shows the status grid and the note when shortcuts are switched off", async () => {
    setUp({
      getKeyDiagnosticStatus: async () => status({ hotkeysDisabled: true, hookInstalled: false, shortcuts: [] }),
    });
    renderView(<DebugTab />);
    await act(async () => {});
    expect(screen.getByText("Shortcuts are turned off by TOBRIN_NO_HOTKEYS.")).toBeTruthy();
    expect(screen.getAllByText("Not running")).toHaveLength(2);
    expect(screen.getByText("None")).toBeTruthy();
  });

  it("offers the walkthrough again and hides the tools", async () => {
    const { updateSettings } = setUp();
    viewStores().app.setState({ settings: { ...viewStores().app.getState().settings!, debugMode: true } });
    renderView(<DebugTab />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Show walkthrough" })));
    expect(updateSettings).toHaveBeenLastCalledWith({ onboardingDone: false });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Hide" })));
    expect(updateSettings).toHaveBeenLastCalledWith({ debugMode: false });
  });
});
