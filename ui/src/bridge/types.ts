// The records the native core sends and takes, in the camelCase form of the page.
// Field order follows the core's JSON so that a record printed in a test or a log
// reads the same on both sides.

export type ModifierName =
  "LeftCtrl" | "RightCtrl" | "LeftAlt" | "RightAlt" | "LeftShift" | "RightShift" | "LeftMeta" | "RightMeta" | "Fn";

export type UiTrigger = { kind: "modifier"; key: string } | { kind: "combo"; mods: string[]; key: string };

export type ActivationMode = "holdLock" | "toggle" | "holdOnly";
export type CancelKey = "Escape" | "Backspace" | "F12";
export type OtherAudio = "keep" | "pause" | "mute";
export type EngineMode = "local" | "gemini";
export type ChineseScript = "none" | "simplified" | "traditional" | "traditionalTw" | "traditionalHk";
export type InsertMode = "paste" | "type" | "copy";
export type AutoSubmit = "none" | "enter" | "ctrlEnter" | "shiftEnter";
export type PasteKey = "ctrlV" | "shiftInsert" | "ctrlShiftV";
export type OverlayPosition = "bottom" | "top" | "hidden";
export type OverlayStyle = "live" | "compact";
export type ThemeSetting = "system" | "light" | "dark";
export type CloudProvider = "gemini" | "openai" | "anthropic" | "openaiCompatible";
export type SoundKind = "start" | "stop" | "cancel";
export type PermissionKind = "microphone" | "accessibility";

export interface UiProfile {
  name: string;
  shortcut: UiTrigger | null;
  spokenLanguages: string[];
  engineMode: EngineMode;
  modelId: string | null;
  cleanupPromptId: string | null;
}

export interface UiCustomSounds {
  start: string | null;
  stop: string | null;
  cancel: string | null;
}

export interface UiReplacement {
  from: string;
  to: string;
}

export interface UiSnippet {
  trigger: string;
  text: string;
}

export interface UiPrompt {
  id: string;
  name: string;
  prompt: string;
}

export interface UiCleanup {
  enabled: boolean;
  provider: CloudProvider;
  model: string;
  baseUrl: string;
  activePromptId: string;
  prompts: UiPrompt[];
}

export interface UiSettings {
  schemaVersion: number;
  shortcut: UiTrigger;
  activationMode: ActivationMode;
  profiles: UiProfile[];
  pasteLastShortcut: UiTrigger | null;
  holdDelayMs: number;
  lockKey: "Shift";
  cancelKey: CancelKey;
  microphoneId: string | null;
  otherAudio: OtherAudio;
  keepMicReady: boolean;
  soundsEnabled: boolean;
  soundVolume: number;
  customSounds: UiCustomSounds;
  spokenLanguages: string[];
  translateToEnglish: boolean;
  engineMode: EngineMode;
  modelId: string | null;
  useGpu: boolean;
  accelerator: string;
  chineseScript: ChineseScript;
  modelIdleUnloadMin: number;
  insertMode: InsertMode;
  trailingSpace: boolean;
  autoSubmit: AutoSubmit;
  pasteKey: PasteKey;
  afterCommandEnabled: boolean;
  afterCommand: string;
  overlayPosition: OverlayPosition;
  overlayStyle: OverlayStyle;
  theme: ThemeSetting;
  uiLanguage: string;
  startAtLogin: boolean;
  startHidden: boolean;
  showTrayIcon: boolean;
  checkUpdates: boolean;
  historyLimit: number;
  keepAudio: boolean;
  customWords: string[];
  replacements: UiReplacement[];
  snippets: UiSnippet[];
  removeFillers: boolean;
  cleanup: UiCleanup;
  geminiModel: string;
  onboardingDone: boolean;
  debugMode: boolean;
  lastSeenVersion: string | null;
}

export type SettingsPatch = Partial<UiSettings>;

export type RecordingState = "idle" | "listening" | "locked" | "transcribing" | "error";

export interface RecordingStatus {
  state: RecordingState;
  startedAt: number | null;
  error: string | null;
}

export type NoticeKind = "info" | "success" | "warning" | "error";

export interface Notice {
  kind: NoticeKind;
  code: string;
  detail?: string;
}

export interface UiAppInfo {
  version: string;
  platform: string;
  dataDir: string;
  gpuName: string | null;
  portable: boolean;
  /** Whether this build can update itself: it has an update server and a key to verify releases. */
  updates: boolean;
  /** Whether the main window tells that this Wayland session reaches only X11 applications. */
  waylandNotice: boolean;
}

/** Whether a tray shows the program's icon and menu; without one the page offers Quit. */
export interface UiTrayStatus {
  hostPresent: boolean;
}

export interface UiPermissions {
  microphone: string;
  accessibility: string;
}

export interface UiInputDevice {
  id: string;
  name: string;
  isDefault: boolean;
}

export interface UiHistoryQuery {
  search?: string;
  starredOnly?: boolean;
  limit?: number;
  offset?: number;
}

export interface UiHistoryEntry {
  id: number;
  createdAt: number;
  text: string;
  rawText: string | null;
  durationMs: number;
  language: string | null;
  engine: "local" | "gemini";
  model: string;
  starred: boolean;
  hasAudio: boolean;
}

export interface UiHistoryPage {
  entries: UiHistoryEntry[];
  total: number;
}

export interface UiStats {
  wordsToday: number;
  dictationsToday: number;
  minutesSavedToday: number;
  wordsTotal: number;
}

export type UiModelStatus =
  | { kind: "notDownloaded" }
  | { kind: "downloading"; downloaded: number; total: number }
  | { kind: "ready" }
  | { kind: "corrupt" };

export interface UiModel {
  id: string;
  name: string;
  family: string;
  backend: "whisper" | "sherpa";
  languages: string[];
  /** Megabytes of 1,000,000 bytes. */
  sizeMb: number;
  accuracy: number;
  speed: number;
  recommendedFor: string[];
  license: string;
  attribution: string | null;
  streaming: boolean;
  translates: boolean;
  isCustom: boolean;
  status: UiModelStatus;
}

export interface GpuInfo {
  index: number;
  name: string;
  integrated: boolean;
}

export interface UiAcceleratorInfo {
  devices: GpuInfo[];
  using: GpuInfo | null;
}

export interface UiUpdateCheck {
  available: boolean;
  version: string | null;
  notes: string | null;
}

export interface UiCommandTestResult {
  exitCode: number | null;
  timedOut: boolean;
  durationMs: number;
  stdout: string;
  stderr: string;
}

export interface UiLogEntry {
  ts: number;
  level: string;
  target: string;
  message: string;
}

export type ShortcutMachineState =
  "idle" | "pendingHold" | "shortcut" | "recording" | "locked" | "toggled" | "waitRelease" | "paused";

export interface UiDiagnosticShortcut {
  shortcut: string;
  state: ShortcutMachineState;
  held: string[];
}

export interface UiKeyDiagnosticStatus {
  running: boolean;
  hookInstalled: boolean;
  keysSeen: number;
  hotkeysDisabled: boolean;
  permission: boolean;
  shortcuts: UiDiagnosticShortcut[];
  trigger: UiTrigger;
  holdDelayMs: number;
  activationMode: ActivationMode;
  recording: RecordingState;
}

export interface MosslineStatus {
  installed: boolean;
  imported: boolean;
  historyImported: number;
  importedSettings: string[];
  canUninstall: boolean;
}

/**
 * The payload of "mossline-removal-requested": Mossline handed over to Tobrin and may be
 * removed, if the user agrees. `uninstaller` is the program that would run.
 */
export interface MosslineRemovalRequest {
  uninstaller: string;
}

export interface LiveTextPayload {
  text: string;
  final: boolean;
}

/** A long change of the history made in batches: rows done of the rows there were. */
export interface HistoryProgressPayload {
  operation: "clear" | "import";
  done: number;
  total: number;
}

export interface ModelProgressPayload {
  id: string;
  downloaded: number;
  total: number;
}

export interface ModelStatusPayload {
  id: string;
  status: UiModelStatus;
}

export type ShortcutEventWord = "start" | "lock" | "stop" | "cancel";

export type KeyDiagnosticEvent =
  | {
      kind: "key";
      ts: number;
      key: string;
      side: "left" | "right" | null;
      down: boolean;
      injected: boolean;
    }
  | { kind: "shortcut"; ts: number; event: ShortcutEventWord; shortcut: string };

export type FileKind = "audio" | "sound" | "model";
