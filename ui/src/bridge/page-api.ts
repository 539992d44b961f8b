import type {
  CloudProvider,
  FileKind,
  KeyDiagnosticEvent,
  HistoryProgressPayload,
  LiveTextPayload,
  ModelProgressPayload,
  ModelStatusPayload,
  MosslineRemovalRequest,
  MosslineStatus,
  Notice,
  PermissionKind,
  RecordingStatus,
  SettingsPatch,
  SoundKind,
  UiAcceleratorInfo,
  UiAppInfo,
  UiCommandTestResult,
  UiHistoryEntry,
  UiHistoryPage,
  UiHistoryQuery,
  UiInputDevice,
  UiKeyDiagnosticStatus,
  UiLogEntry,
  UiModel,
  UiPermissions,
  UiSettings,
  UiStats,
  UiTrayStatus,
  UiTrigger,
  UiUpdateCheck,
} from "./types";
import type { Transport, Unlisten } from "./transport";

export type { Unlisten } from "./transport";

export const EventNames = {
  recordingState: "recording-state",
  audioLevel: "audio-level",
  liveText: "live-text",
  notice: "notice",
  transcriptionDone: "transcription-done",
  modelProgress: "model-download-progress",
  modelStatus: "model-status-changed",
  settingsChanged: "settings-changed",
  historyChanged: "history-changed",
  historyProgress: "history-progress",
  keyDiagnostic: "key-diagnostic",
  mosslineRemovalRequested: "mossline-removal-requested",
  trayStatus: "tray-status-changed",
} as const;

export type EventKey = keyof typeof EventNames;
export type EventName = (typeof EventNames)[EventKey];

/** The event the host sends when files are dropped on the main window's web view. */
export const FILE_DROP_EVENT = "tobrin://drag-drop";

export interface PageApi {
  // Commands without arguments.
  getAppInfo(): Promise<UiAppInfo>;
  getSettings(): Promise<UiSettings>;
  getPermissions(): Promise<UiPermissions>;
  openDataFolder(): Promise<void>;
  checkForUpdates(): Promise<UiUpdateCheck>;
  installUpdate(): Promise<void>;
  getRecordingState(): Promise<RecordingStatus>;
  startRecording(): Promise<void>;
  stopRecording(): Promise<void>;
  cancelRecording(): Promise<void>;
  captureShortcut(): Promise<UiTrigger | null>;
  cancelCaptureShortcut(): Promise<void>;
  listInputDevices(): Promise<UiInputDevice[]>;
  stopMicTest(): Promise<void>;
  getTrayStatus(): Promise<UiTrayStatus>;
  quitApp(): Promise<void>;
  dismissWaylandNotice(): Promise<void>;
  playTestSound(): Promise<void>;
  startKeyDiagnostic(): Promise<void>;
  stopKeyDiagnostic(): Promise<void>;
  getKeyDiagnosticStatus(): Promise<UiKeyDiagnosticStatus>;
  listModels(): Promise<UiModel[]>;
  getAcceleratorInfo(): Promise<UiAcceleratorInfo>;
  pasteLastDictation(): Promise<void>;
  clearHistory(): Promise<void>;
  getStats(): Promise<UiStats>;
  getMosslineStatus(): Promise<MosslineStatus>;
  uninstallMossline(): Promise<void>;

  // Commands with arguments.
  updateSettings(patch: SettingsPatch): Promise<UiSettings>;
  requestPermission(kind: PermissionKind): Promise<string>;
  getLogs(limit: number): Promise<UiLogEntry[]>;
  copyToClipboard(text: string): Promise<void>;
  startMicTest(deviceId: string | null): Promise<void>;
  previewSound(kind: SoundKind): Promise<void>;
  setCustomSound(kind: SoundKind, path: string): Promise<UiSettings>;
  resetCustomSound(kind: SoundKind): Promise<UiSettings>;
  downloadModel(id: string): Promise<void>;
  cancelDownload(id: string): Promise<void>;
  deleteModel(id: string): Promise<void>;
  importCustomModel(path: string): Promise<UiModel>;
  listHistory(query: UiHistoryQuery): Promise<UiHistoryPage>;
  setHistoryStarred(id: number, starred: boolean): Promise<void>;
  deleteHistoryEntry(id: number): Promise<void>;
  retryHistoryEntry(id: number): Promise<UiHistoryEntry>;
  reinsertHistoryEntry(id: number): Promise<void>;
  runPresetOnHistoryEntry(id: number, promptId: string): Promise<UiHistoryEntry>;
  /**
   * An address the page can play the entry's recording from, or null when it has
   * none. The caller owns the address: give it back with `releaseMediaUrl`.
   */
  historyAudioUrl(id: number): Promise<string | null>;
  transcribeFile(path: string): Promise<UiHistoryEntry>;
  testAfterCommand(command: string): Promise<UiCommandTestResult>;
  setApiKey(provider: CloudProvider, key: string): Promise<void>;
  hasApiKey(provider: CloudProvider): Promise<boolean>;
  deleteApiKey(provider: CloudProvider): Promise<void>;
  listCloudModels(provider: CloudProvider): Promise<string[]>;
  /** The user's answer to "mossline-removal-requested"; yes runs the uninstaller and waits for it. */
  confirmMosslineRemoval(confirmed: boolean): Promise<void>;

  // Event subscriptions.
  onRecordingState(callback: (status: RecordingStatus) => void): Unlisten;
  onAudioLevel(callback: (level: number) => void): Unlisten;
  onLiveText(callback: (payload: LiveTextPayload) => void): Unlisten;
  onNotice(callback: (notice: Notice) => void): Unlisten;
  onTranscriptionDone(callback: (entry: UiHistoryEntry) => void): Unlisten;
  onModelProgress(callback: (payload: ModelProgressPayload) => void): Unlisten;
  onModelStatus(callback: (payload: ModelStatusPayload) => void): Unlisten;
  onSettingsChanged(callback: (settings: UiSettings) => void): Unlisten;
  onHistoryChanged(callback: () => void): Unlisten;
  /** After each batch of clearing the history or of importing the earlier product's. */
  onHistoryProgress(callback: (payload: HistoryProgressPayload) => void): Unlisten;
  onKeyDiagnostic(callback: (event: KeyDiagnosticEvent) => void): Unlisten;
  onMosslineRemovalRequested(callback: (request: MosslineRemovalRequest) => void): Unlisten;
  /** Each time a tray comes or goes; `getTrayStatus` gives the state before the first. */
  onTrayStatus(callback: (status: UiTrayStatus) => void): Unlisten;

  // Operations of the desktop framework itself.
  openUrl(url: string): Promise<void>;
  /** A `blob:` address of a local file for `<audio>`; give it back with `releaseMediaUrl`. */
  mediaSrc(path: string): Promise<string>;
  pickFile(kind: FileKind | string): Promise<string | null>;
  onFileDrop(callback: (paths: string[]) => void): Unlisten;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

/**
 * The endings of the audio files the native decoder reads: its container list
 * (WAV, MP3, FLAC, Ogg, the MP4 family, ADTS AAC) and the usual names of their
 * files. The picker offers these and drops accept these, so neither lets through
 * a file the decoder refuses (WebM, for one) nor hides one it reads.
 */
export const AUDIO_FILE_EXTENSIONS: readonly string[] = [
  "wav",
  "mp3",
  "flac",
  "ogg",
  "oga",
  "opus",
  "m4a",
  "m4b",
  "mp4",
  "mov",
  "3gp",
  "3g2",
  "mj2",
  "aac",
];

const FILE_FILTERS: Record<string, FileFilter> = {
  audio: { name: "Audio", extensions: [...AUDIO_FILE_EXTENSIONS] },
  sound: { name: "Sound", extensions: ["wav", "mp3", "ogg", "flac"] },
  model: { name: "Model", extensions: ["bin", "gguf"] },
};

/** Any kind the dialog does not know asks for a model file. */
export function fileFilterFor(kind: string): FileFilter {
  return FILE_FILTERS[kind] ?? FILE_FILTERS.model!;
}

/** Builds the host client: each method is one command call or one event listener. */
export function createClientApi(transport: Transport): PageApi {
  const call = <T>(command: string, args: Record<string, unknown> = {}): Promise<T> =>
    transport.invoke(command, args) as Promise<T>;
  const nothing = (command: string, args: Record<string, unknown> = {}): Promise<void> =>
    transport.invoke(command, args).then(() => undefined);
  const on = <T>(event: string, callback: (payload: T) => void): Unlisten => {
    let active = true;
    const unlisten = transport.listen(event, (payload) => {
      if (active) callback(payload as T);
    });
    return () => {
      if (!active) return;
      active = false;
      unlisten();
    };
  };

  return {
    getAppInfo: () => call("get_app_info"),
    getSettings: () => call("get_settings"),
    getPermissions: () => call("get_permissions"),
    openDataFolder: () => nothing("open_data_folder"),
    checkForUpdates: () => call("check_for_updates"),
    installUpdate: () => nothing("install_update"),
    getRecordingState: () => call("get_recording_state"),
    startRecording: () => nothing("start_recording"),
    stopRecording: () => nothing("stop_recording"),
    cancelRecording: () => nothing("cancel_recording"),
    captureShortcut: () => call("capture_shortcut"),
    cancelCaptureShortcut: () => nothing("cancel_capture_shortcut"),
    listInputDevices: () => call("list_input_devices"),
    stopMicTest: () => nothing("stop_mic_test"),
    getTrayStatus: () => call("get_tray_status"),
    quitApp: () => nothing("quit_app"),
    dismissWaylandNotice: () => nothing("dismiss_wayland_notice"),
    playTestSound: () => nothing("play_test_sound"),
    startKeyDiagnostic: () => nothing("start_key_diagnostic"),
    stopKeyDiagnostic: () => nothing("stop_key_diagnostic"),
    getKeyDiagnosticStatus: () => call("get_key_diagnostic_status"),
    listModels: () => call("list_models"),
    getAcceleratorInfo: () => call("get_accelerator_info"),
    pasteLastDictation: () => nothing("paste_last_dictation"),
    clearHistory: () => nothing("clear_history"),
    getStats: () => call("get_stats"),
    getMosslineStatus: () => call("get_mossline_status"),
    uninstallMossline: () => nothing("uninstall_mossline"),

    updateSettings: (patch) => call("update_settings", { patch }),
    requestPermission: (kind) => call("request_permission", { kind }),
    getLogs: (limit) => call("get_logs", { limit }),
    copyToClipboard: (text) => nothing("copy_to_clipboard", { text }),
    startMicTest: (deviceId) => nothing("start_mic_test", { deviceId }),
    previewSound: (kind) => nothing("preview_sound", { kind }),
    setCustomSound: (kind, path) => call("set_custom_sound", { kind, path }),
    resetCustomSound: (kind) => call("reset_custom_sound", { kind }),
    downloadModel: (id) => nothing("download_model", { id }),
    cancelDownload: (id) => nothing("cancel_download", { id }),
    deleteModel: (id) => nothing("delete_model", { id }),
    importCustomModel: (path) => call("import_custom_model", { path }),
    listHistory: (query) => call("list_history", { query }),
    setHistoryStarred: (id, starred) => nothing("set_history_starred", { id, starred }),
    deleteHistoryEntry: (id) => nothing("delete_history_entry", { id }),
    retryHistoryEntry: (id) => call("retry_history_entry", { id }),
    reinsertHistoryEntry: (id) => nothing("reinsert_history_entry", { id }),
    runPresetOnHistoryEntry: (id, promptId) => call("run_preset_on_history_entry", { id, promptId }),
    historyAudioUrl: async (id) => {
      const path = await call<string | null>("get_history_audio_path", { id });
      return typeof path === "string" && path !== "" ? transport.mediaSrc(path) : null;
    },
    transcribeFile: (path) => call("transcribe_file", { path }),
    testAfterCommand: (command) => call("test_after_command", { command }),
    setApiKey: (provider, key) => nothing("set_api_key", { provider, key }),
    hasApiKey: (provider) => call("has_api_key", { provider }),
    deleteApiKey: (provider) => nothing("delete_api_key", { provider }),
    listCloudModels: (provider) => call("list_cloud_models", { provider }),
    confirmMosslineRemoval: (confirmed) => nothing("confirm_mossline_removal", { confirmed }),

    onRecordingState: (callback) => on(EventNames.recordingState, callback),
    onAudioLevel: (callback) => on<{ level: number }>(EventNames.audioLevel, (payload) => callback(payload.level)),
    onLiveText: (callback) => on(EventNames.liveText, callback),
    onNotice: (callback) => on(EventNames.notice, callback),
    onTranscriptionDone: (callback) => on(EventNames.transcriptionDone, callback),
    onModelProgress: (callback) => on(EventNames.modelProgress, callback),
    onModelStatus: (callback) => on(EventNames.modelStatus, callback),
    onSettingsChanged: (callback) => on(EventNames.settingsChanged, callback),
    onHistoryChanged: (callback) => on(EventNames.historyChanged, () => callback()),
    onHistoryProgress: (callback) => on(EventNames.historyProgress, callback),
    onKeyDiagnostic: (callback) => on(EventNames.keyDiagnostic, callback),
    onMosslineRemovalRequested: (callback) => on(EventNames.mosslineRemovalRequested, callback),
    onTrayStatus: (callback) => on(EventNames.trayStatus, callback),

    openUrl: (url) => nothing("plugin:opener|open_url", { url }),
    mediaSrc: (path) => transport.mediaSrc(path),
    pickFile: async (kind) => {
      const filter = fileFilterFor(kind);
      const options = Object.freeze({
        multiple: false,
        directory: false,
        filters: [Object.freeze({ name: filter.name, extensions: [...filter.extensions] })],
      });
      const chosen = await call<unknown>("plugin:dialog|open", options);
      return typeof chosen === "string" ? chosen : null;
    },
    onFileDrop: (callback) =>
      on<{ type?: string; paths?: unknown }>(FILE_DROP_EVENT, (payload) => {
        if (payload?.type !== "drop" || !Array.isArray(payload.paths)) return;
        callback(payload.paths.filter((p): p is string => typeof p === "string"));
      }),
  };
}
