import { describe, expect, it, vi } from "vitest";
import { createClientApi, EventNames, fileFilterFor, FILE_DROP_EVENT, type PageApi } from "./page-api";
import { EventHub, type Transport } from "./transport";

interface FakeTransport extends Transport {
  calls: { command: string; args: Record<string, unknown> }[];
  hub: EventHub;
  listeners(event: string): number;
}

function fakeTransport(
  answer: (command: string, args: Record<string, unknown>) => unknown = () => null,
): FakeTransport {
  const hub = new EventHub();
  const counts = new Map<string, number>();
  const transport: FakeTransport = {
    calls: [],
    hub,
    listeners: (event) => counts.get(event) ?? 0,
    invoke(command, args) {
      transport.calls.push({ command, args });
      try {
        return Promise.resolve(answer(command, args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      counts.set(event, (counts.get(event) ?? 0) + 1);
      const off = hub.listen(event, handler);
      return () => {
        counts.set(event, (counts.get(event) ?? 0) - 1);
        off();
      };
    },
    assetUrl: (path) => `asset://localhost/${encodeURIComponent(path)}`,
    mediaSrc: async (path) => `blob:tobrin/${encodeURIComponent(path)}`,
  };
  return transport;
}

type Call = [method: keyof PageApi, args: unknown[], command: string, sent: Record<string, unknown>];

const COMMANDS: Call[] = [
  ["getAppInfo", [], "get_app_info", {}],
  ["getSettings", [], "get_settings", {}],
  ["getPermissions", [], "get_permissions", {}],
  ["openDataFolder", [], "open_data_folder", {}],
  ["checkForUpdates", [], "check_for_updates", {}],
  ["installUpdate", [], "install_update", {}],
  ["getRecordingState", [], "get_recording_state", {}],
  ["startRecording", [], "start_recording", {}],
  ["stopRecording", [], "stop_recording", {}],
  ["cancelRecording", [], "cancel_recording", {}],
  ["captureShortcut", [], "capture_shortcut", {}],
  ["cancelCaptureShortcut", [], "cancel_capture_shortcut", {}],
  ["listInputDevices", [], "list_input_devices", {}],
  ["stopMicTest", [], "stop_mic_test", {}],
  ["getTrayStatus", [], "get_tray_status", {}],
  ["quitApp", [], "quit_app", {}],
  ["dismissWaylandNotice", [], "dismiss_wayland_notice", {}],
  ["playTestSound", [], "play_test_sound", {}],
  ["startKeyDiagnostic", [], "start_key_diagnostic", {}],
  ["stopKeyDiagnostic", [], "stop_key_diagnostic", {}],
  ["getKeyDiagnosticStatus", [], "get_key_diagnostic_status", {}],
  ["listModels", [], "list_models", {}],
  ["getAcceleratorInfo", [], "get_accelerator_info", {}],
  ["pasteLastDictation", [], "paste_last_dictation", {}],
  ["clearHistory", [], "clear_history", {}],
  ["getStats", [], "get_stats", {}],
  ["getMosslineStatus", [], "get_mossline_status", {}],
  ["uninstallMossline", [], "uninstall_mossline", {}],
  ["updateSettings", [{ theme: "dark" }], "update_settings", { patch: { theme: "dark" } }],
  ["requestPermission", ["microphone"], "request_permission", { kind: "microphone" }],
  ["getLogs", [200], "get_logs", { limit: 200 }],
  ["copyToClipboard", ["hi"], "copy_to_clipboard", { text: "hi" }],
  ["startMicTest", [null], "start_mic_test", { deviceId: null }],
  ["previewSound", ["stop"], "preview_sound", { kind: "stop" }],
  ["setCustomSound", ["start", "/a.wav"], "set_custom_sound", { kind: "start", path: "/a.wav" }],
  ["resetCustomSound", ["cancel"], "reset_custom_sound", { kind: "cancel" }],
  ["downloadModel", ["whisper-base"], "download_model", { id: "whisper-base" }],
  ["cancelDownload", ["whisper-base"], "cancel_download", { id: "whisper-base" }],
  ["deleteModel", ["whisper-base"], "delete_model", { id: "whisper-base" }],
  ["importCustomModel", ["/m.bin"], "import_custom_model", { path: "/m.bin" }],
  [
    "listHistory",
    [{ search: "x", starredOnly: true, limit: 10, offset: 20 }],
    "list_history",
    { query: { search: "x", starredOnly: true, limit: 10, offset: 20 } },
  ],
  ["setHistoryStarred", [7, true], "set_history_starred", { id: 7, starred: true }],
  ["deleteHistoryEntry", [7], "delete_history_entry", { id: 7 }],
  ["retryHistoryEntry", [7], "retry_history_entry", { id: 7 }],
  ["reinsertHistoryEntry", [7], "reinsert_history_entry", { id: 7 }],
  ["runPresetOnHistoryEntry", [7, "tidy"], "run_preset_on_history_entry", { id: 7, promptId: "tidy" }],
  ["historyAudioUrl", [7], "get_history_audio_path", { id: 7 }],
  ["transcribeFile", ["/a.mp3"], "transcribe_file", { path: "/a.mp3" }],
  ["testAfterCommand", ["echo"], "test_after_command", { command: "echo" }],
  ["setApiKey", ["openai", "sk"], "set_api_key", { provider: "openai", key: "sk" }],
  ["hasApiKey", ["gemini"], "has_api_key", { provider: "gemini" }],
  ["deleteApiKey", ["anthropic"], "delete_api_key", { provider: "anthropic" }],
  ["listCloudModels", ["openaiCompatible"], "list_cloud_models", { provider: "openaiCompatible" }],
  ["confirmMosslineRemoval", [false], "confirm_mossline_removal", { confirmed: false }],
];

describe("command methods", () => {
  it("cover the core's 54 commands once each", () => {
    expect(new Set(COMMANDS.map(([, , command]) => command)).size).toBe(54);
  });

  it.each(COMMANDS)("%s calls its command with the agreed argument object", async (method, args, command, sent) => {
    const transport = fakeTransport();
    const api = createClientApi(transport);
    await (api[method] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(transport.calls).toEqual([{ command, args: sent }]);
  });

  it("resolves to the core's value, and to nothing for commands without one", async () => {
    const api = createClientApi(fakeTransport((command) => (command === "get_stats" ? { wordsToday: 3 } : "ignored")));
    await expect(api.getStats()).resolves.toEqual({ wordsToday: 3 });
    await expect(api.startRecording()).resolves.toBeUndefined();
  });

  it("rejects with the core's exact text", async () => {
    const api = createClientApi(
      fakeTransport((_command, args) => {
        throw `unknown provider \`${String(args.provider)}\``;
      }),
    );
    await expect(api.hasApiKey("mistral" as never)).rejects.toBe("unknown provider `mistral`");
  });
});

describe("subscriptions", () => {
  it("hand the callback the payload or the part of it the method names", () => {
    const transport = fakeTransport();
    const api = createClientApi(transport);
    const levels: unknown[][] = [];
    const history: unknown[][] = [];
    const states: unknown[] = [];
    api.onAudioLevel((...a) => levels.push(a));
    api.onHistoryChanged((...a: unknown[]) => history.push(a));
    api.onRecordingState((s) => states.push(s));
    transport.hub.emit(EventNames.audioLevel, { level: 0.42 });
    transport.hub.emit(EventNames.historyChanged, { ignored: true });
    transport.hub.emit(EventNames.recordingState, { state: "listening", startedAt: 5, error: null });
    expect(levels).toEqual([[0.42]]);
    expect(history).toEqual([[]]);
    expect(states).toEqual([{ state: "listening", startedAt: 5, error: null }]);
  });

  it("leave no listener after unsubscribing, also right away or twice", () => {
    const transport = fakeTransport();
    const api = createClientApi(transport);
    const seen = vi.fn();
    const off = api.onNotice(seen);
    off();
    off();
    transport.hub.emit(EventNames.notice, { kind: "info", code: "x" });
    expect(seen).not.toHaveBeenCalled();
    expect(transport.listeners(EventNames.notice)).toBe(0);
  });

  it("stop a callback that unsubscribes another during the same event", () => {
    const transport = fakeTransport();
    const api = createClientApi(transport);
    const second = vi.fn();
    let offSecond = () => {};
    api.onLiveText(() => offSecond());
    offSecond = api.onLiveText(second);
    transport.hub.emit(EventNames.liveText, { text: "a", final: false });
    expect(second).not.toHaveBeenCalled();
  });

  it("report dropped files only for the drop itself", () => {
    const transport = fakeTransport();
    const api = createClientApi(transport);
    const drops = vi.fn();
    api.onFileDrop(drops);
    transport.hub.emit(FILE_DROP_EVENT, { type: "enter", paths: ["/a.wav"] });
    transport.hub.emit(FILE_DROP_EVENT, { type: "over", position: { x: 1, y: 2 } });
    transport.hub.emit(FILE_DROP_EVENT, { type: "drop", paths: ["/a.wav", "/b.mp3"] });
    transport.hub.emit(FILE_DROP_EVENT, { type: "leave" });
    expect(drops.mock.calls).toEqual([[["/a.wav", "/b.mp3"]]]);
  });
});

describe("framework operations", () => {
  it("turns a recording's path into a playable blob address, and no path into null", async () => {
    // WebKitGTK's <audio> cannot read asset: addresses; only the host's blob: ones play.
    const paths: Record<number, string | null> = { 1: "/data/recordings/a b.wav", 2: null, 3: "" };
    const transport = fakeTransport((_c, args) => paths[args.id as number]);
    const mediaSrc = vi.spyOn(transport, "mediaSrc");
    const api = createClientApi(transport);
    await expect(api.historyAudioUrl(1)).resolves.toBe("blob:tobrin/%2Fdata%2Frecordings%2Fa%20b.wav");
    await expect(api.historyAudioUrl(2)).resolves.toBeNull();
    await expect(api.historyAudioUrl(3)).resolves.toBeNull();
    expect(mediaSrc).toHaveBeenCalledTimes(1);
    await expect(api.mediaSrc("/x.wav")).resolves.toBe("blob:tobrin/%2Fx.wav");
  });

  it.each([
    [
      "audio",
      "Audio",
      ["wav", "mp3", "flac", "ogg", "oga", "opus", "m4a", "m4b", "mp4", "mov", "3gp", "3g2", "mj2", "aac"],
    ],
    ["sound", "Sound", ["wav", "mp3", "ogg", "flac"]],
    ["model", "Model", ["bin", "gguf"]],
    ["anything", "Model", ["bin", "gguf"]],
  ])("asks the dialog for one %s file", async (kind, name, extensions) => {
    const transport = fakeTransport(() => "/chosen");
    const api = createClientApi(transport);
    await expect(api.pickFile(kind)).resolves.toBe("/chosen");
    expect(transport.calls).toEqual([
      {
        command: "plugin:dialog|open",
        args: { multiple: false, directory: false, filters: [{ name, extensions }] },
      },
    ]);
    expect(Object.isFrozen(transport.calls[0]!.args)).toBe(true);
    expect(fileFilterFor(kind).name).toBe(name);
  });

  it("reads a cancelled dialog as null", async () => {
    const api = createClientApi(fakeTransport(() => null));
    await expect(api.pickFile("audio")).resolves.toBeNull();
  });

  it("opens addresses through the opener", async () => {
    const transport = fakeTransport();
    await createClientApi(transport).openUrl("https://example.org/");
    expect(transport.calls).toEqual([{ command: "plugin:opener|open_url", args: { url: "https://example.org/" } }]);
  });
});
