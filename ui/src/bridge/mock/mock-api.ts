// An in-memory stand-in for the native core, used only when the page is opened in
// a plain browser. It keeps the same contract as the core (same records, same
// events, same failure texts where views depend on them) so every view can be
// shown and exercised without the desktop program.

import { EventNames, type PageApi } from "../page-api";
import { queryFlag, queryParam } from "../query";
import { EventHub, type Unlisten } from "../transport";
import type {
  CloudProvider,
  KeyDiagnosticEvent,
  Notice,
  RecordingState,
  RecordingStatus,
  ShortcutMachineState,
  SoundKind,
  UiHistoryEntry,
  UiModel,
  UiModelStatus,
  UiSettings,
  UiTrigger,
} from "../types";
import { comboMods, isAcceptableCapture, keyName, modifierFamily, modifierName, modifierSide } from "./mock-keys";
import {
  SAMPLE_SENTENCE,
  sampleGpus,
  sampleHistory,
  sampleInputDevices,
  sampleLogs,
  sampleModels,
  sampleSettings,
} from "./sample-data";
import { toneWav, wavUrl } from "./tone-wav";

export interface MockOptions {
  empty?: boolean;
  forceState?: RecordingState | null;
  platform?: string;
  onboarding?: boolean;
  keyboard?: boolean;
  portable?: boolean;
  updated?: boolean;
  /** Started by Mossline's hand-over: its removal waits for the user's answer. */
  handover?: boolean;
  speed?: number;
  /** Where key events are watched; the page's window unless a test gives its own. */
  keyTarget?: EventTarget;
}

const RECORDING_STATES: RecordingState[] = ["idle", "listening", "locked", "transcribing", "error"];
const PROVIDERS: CloudProvider[] = ["gemini", "openai", "anthropic", "openaiCompatible"];
const SOUND_KINDS: SoundKind[] = ["start", "stop", "cancel"];
const SOUND_EXTENSIONS = ["wav", "mp3", "ogg", "flac"];

const CLOUD_MODELS: Partial<Record<CloudProvider, string[]>> = {
  gemini: ["gemini-flash-latest", "gemini-2.5-flash", "gemini-2.5-pro"],
  openai: ["gpt-4.1-mini", "gpt-4.1", "gpt-4o-mini"],
  anthropic: ["claude-haiku-4-5", "claude-sonnet-4-5"],
};

const SAMPLE_FILES: Record<string, string> = {
  audio: "/home/you/Music/interview.mp3",
  sound: "/home/you/Sounds/soft-click.wav",
  model: "/home/you/Downloads/ggml-large-v3-q5_0.bin",
};

function forcedStateFromQuery(): RecordingState | null {
  const value = queryParam("state");
  return RECORDING_STATES.includes(value as RecordingState) ? (value as RecordingState) : null;
}

export function defaultMockOptions(): Required<Omit<MockOptions, "keyTarget">> {
  return {
    empty: queryFlag("empty"),
    forceState: forcedStateFromQuery(),
    platform: queryParam("platform") ?? "windows",
    onboarding: queryFlag("onboarding"),
    keyboard: true,
    portable: queryFlag("portable"),
    updated: queryFlag("updated"),
    handover: queryFlag("handover"),
    speed: 1,
  };
}

const clone = <T>(value: T): T => structuredClone(value);

function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

function wordCount(text: string): number {
  return text.split(/\s+/).filter(Boolean).length;
}

function localMidnight(ts: number): number {
  const day = new Date(ts);
  day.setHours(0, 0, 0, 0);
  return day.getTime();
}

function customModelId(fileName: string): string {
  const stem = fileName.replace(/\.[^.]*$/, "").replace(/^ggml-/, "");
  const slug = stem
    .toLowerCase()
    .replace(/[^a-z0-9_.]/g, "-")
    .replace(/^-+|-+$/g, "");
  return `custom-${slug}`;
}

export function createMockApi(options: MockOptions = {}): PageApi {
  const opts = { ...defaultMockOptions(), ...options };
  const speed = opts.speed > 0 ? opts.speed : 1;
  const hub = new EventHub();
  const emit = (event: string, payload?: unknown) => hub.emit(event, payload ?? null);
  const notice = (n: Notice) => emit(EventNames.notice, n);
  const after = (ms: number, fn: () => void) => setTimeout(fn, ms / speed);
  const every = (ms: number, fn: () => void) => setInterval(fn, ms / speed);
  const delay = (ms: number) => new Promise<void>((resolve) => after(ms, resolve));

  // ---- State --------------------------------------------------------------
  let settings: UiSettings = sampleSettings();
  if (opts.empty) settings.modelId = null;
  if (opts.onboarding) settings.onboardingDone = false;
  if (opts.updated) settings.lastSeenVersion = "0.0.9";
  if (queryFlag("debug")) settings.debugMode = true;
  const themeParam = queryParam("theme");
  if (themeParam === "light" || themeParam === "dark") settings.theme = themeParam;
  const langParam = queryParam("lang");
  if (langParam) settings.uiLanguage = langParam;

  let models: UiModel[] = sampleModels(opts.empty);
  let history: UiHistoryEntry[] = opts.empty ? [] : sampleHistory(Date.now());
  let nextEntryId = history.length + 1;
  const apiKeys = new Set<CloudProvider>(["gemini"]);
  const mossline = {
    installed: !opts.empty,
    imported: true,
    historyImported: 42,
    importedSettings: queryFlag("mossline") ? ["shortcut.trigger", "spoken_languages"] : [],
  };
  // The uninstaller the hand-over asks about, until the user answers.
  let removalRequest: string | null = opts.handover ? "/home/you/.local/lib/Mossline/mossline-uninstall" : null;
  const downloads = new Map<string, ReturnType<typeof setInterval>>();

  let status: RecordingStatus = { state: "idle", startedAt: null, error: null };
  let liveText = "";
  let liveWords = 0;
  let levelTimer: ReturnType<typeof setInterval> | null = null;
  let liveTimer: ReturnType<typeof setInterval> | null = null;
  let transcribeTimer: ReturnType<typeof setTimeout> | null = null;
  let errorTimer: ReturnType<typeof setTimeout> | null = null;

  const setStatus = (next: RecordingStatus) => {
    status = next;
    emit(EventNames.recordingState, { ...status });
  };
  const isActive = () => status.state === "listening" || status.state === "locked";
  const sentence = () => (settings.uiLanguage === "ar" ? SAMPLE_SENTENCE.ar : SAMPLE_SENTENCE.en);

  const startLevels = () => {
    if (levelTimer) return;
    let phase = 0;
    levelTimer = every(33, () => {
      phase += 0.33;
      const level = 0.45 + 0.3 * Math.sin(phase) + 0.2 * (Math.random() - 0.5);
      emit(EventNames.audioLevel, { level: Math.max(0, Math.min(1, level)) });
    });
  };
  const stopLevels = () => {
    if (!levelTimer) return;
    clearInterval(levelTimer);
    levelTimer = null;
    emit(EventNames.audioLevel, { level: 0 });
  };
  const startLive = (loop: boolean) => {
    liveText = "";
    liveWords = 0;
    liveTimer = every(320, () => {
      const words = sentence().split(" ");
      if (liveWords >= words.length) {
        if (!loop) return;
        liveWords = 0;
      }
      liveWords += 1;
      liveText = words.slice(0, liveWords).join(" ");
      emit(EventNames.liveText, { text: liveText, final: false });
    });
  };
  const stopLive = () => {
    if (liveTimer) clearInterval(liveTimer);
    liveTimer = null;
  };

  const selectedModelReady = () => models.some((m) => m.id === settings.modelId && m.status.kind === "ready");

  // ---- Recording ----------------------------------------------------------
  const forced = opts.forceState && opts.forceState !== "idle" ? opts.forceState : null;
  if (forced) {
    status = {
      state: forced,
      startedAt: Date.now() - 7_400,
      error: forced === "error" ? "mic_unavailable" : null,
    };
    if (forced === "listening" || forced === "locked") {
      startLevels();
      if (!queryFlag("nolive")) startLive(true);
    }
    every(400, () => {
      emit(EventNames.recordingState, { ...status });
      if (liveText) emit(EventNames.liveText, { text: liveText, final: false });
    });
    if (forced === "error") {
      after(300, () => notice({ kind: "error", code: "mic_unavailable" }));
    }
  }

  const startRecording = () => {
    if (forced || isActive() || status.state === "transcribing") return;
    if (errorTimer) clearTimeout(errorTimer);
    errorTimer = null;
    if (settings.engineMode === "local" && !selectedModelReady()) {
      setStatus({ state: "error", startedAt: null, error: "no_model" });
      notice({ kind: "error", code: "no_model" });
      errorTimer = after(2_500, () => {
        errorTimer = null;
        if (status.state === "error") setStatus({ state: "idle", startedAt: null, error: null });
      });
      return;
    }
    setStatus({ state: "listening", startedAt: Date.now(), error: null });
    startLevels();
    startLive(false);
    diagnosticShortcut("start");
  };

  const lockRecording = () => {
    if (status.state !== "listening") return;
    setStatus({ ...status, state: "locked" });
    diagnosticShortcut("lock");
  };

  const stopRecording = () => {
    if (forced || !isActive()) return;
    const startedAt = status.startedAt ?? Date.now();
    stopLive();
    stopLevels();
    diagnosticShortcut("stop");
    setStatus({ state: "transcribing", startedAt: null, error: null });
    const text = liveText || sentence();
    const durationMs = Date.now() - startedAt;
    transcribeTimer = after(1_100, () => {
      transcribeTimer = null;
      const entry: UiHistoryEntry = {
        id: nextEntryId++,
        createdAt: Date.now(),
        text,
        rawText: null,
        durationMs,
        language: settings.uiLanguage === "ar" ? "ar" : "en",
        engine: settings.engineMode,
        model: settings.engineMode === "gemini" ? settings.geminiModel : (settings.modelId ?? ""),
        starred: false,
        hasAudio: settings.keepAudio,
      };
      history = [entry, ...history];
      liveText = "";
      emit(EventNames.liveText, { text, final: true });
      emit(EventNames.transcriptionDone, clone(entry));
      emit(EventNames.historyChanged);
      setStatus({ state: "idle", startedAt: null, error: null });
      notice({ kind: "success", code: settings.insertMode === "copy" ? "copied" : "inserted" });
    });
  };

  const cancelRecording = () => {
    if (forced) return;
    stopLive();
    stopLevels();
    if (transcribeTimer) clearTimeout(transcribeTimer);
    transcribeTimer = null;
    if (isActive()) diagnosticShortcut("cancel");
    liveText = "";
    emit(EventNames.liveText, { text: "", final: true });
    setStatus({ state: "idle", startedAt: null, error: null });
  };

  // ---- Keyboard: shortcut simulation, key diagnostic, shortcut capture -----
  let diagnosticRunning = false;
  let keysSeen = 0;
  let machineState: ShortcutMachineState = "idle";
  const held = new Set<string>();
  let holdTimer: ReturnType<typeof setTimeout> | null = null;
  let holdingKey: string | null = null;

  function diagnosticShortcut(event: "start" | "lock" | "stop" | "cancel") {
    if (!diagnosticRunning) return;
    const message: KeyDiagnosticEvent = { kind: "shortcut", ts: Date.now(), event, shortcut: "1" };
    emit(EventNames.keyDiagnostic, message);
  }

  interface PendingCapture {
    resolve: (trigger: UiTrigger | null) => void;
    modifiersPressed: Set<string>;
    modifiersHeld: Set<string>;
    /** A non-modifier key went down since the modifiers were last all up. */
    otherKey: boolean;
  }
  let captures: PendingCapture[] = [];

  const modifierShortcutKeys = () => {
    const triggers = [settings.shortcut, ...settings.profiles.map((p) => p.shortcut)];
    return triggers.filter((t): t is UiTrigger => t?.kind === "modifier").map((t) => t.key);
  };

  const onCaptureKey = (event: KeyboardEvent, down: boolean) => {
    const modifier = modifierName(event.code);
    const finish = (trigger: UiTrigger | null) => {
      const pending = captures;
      captures = [];
      for (const capture of pending) capture.resolve(trigger);
    };
    for (const capture of captures) {
      if (modifier && down) {
        capture.modifiersPressed.add(modifier);
        capture.modifiersHeld.add(modifier);
      } else if (modifier && !down) {
        capture.modifiersHeld.delete(modifier);
        if (!capture.otherKey && capture.modifiersPressed.size === 1 && capture.modifiersPressed.has(modifier)) {
          finish({ kind: "modifier", key: modifier });
          return;
        }
        if (capture.modifiersHeld.size === 0) {
          capture.modifiersPressed.clear();
          capture.otherKey = false;
        }
      }
    }
    if (modifier || !down || captures.length === 0) return;
    event.preventDefault();
    const heldMods = captures[captures.length - 1]!.modifiersHeld;
    const key = keyName(event.code, event.key);
    if (key === "Escape" && heldMods.size === 0) {
      finish(null);
      return;
    }
    const trigger: UiTrigger = { kind: "combo", mods: comboMods(heldMods), key };
    if (isAcceptableCapture(trigger)) {
      finish(trigger);
    } else {
      // A key the shortcut rules refuse is ignored; the watching goes on.
      for (const capture of captures) capture.otherKey = true;
    }
  };

  const simulateShortcut = (event: KeyboardEvent, down: boolean) => {
    const modifier = modifierName(event.code);
    const shortcutKeys = modifierShortcutKeys();
    if (down) {
      if (modifier && shortcutKeys.includes(modifier)) {
        if (status.state === "locked") {
          stopRecording();
          machineState = "idle";
          return;
        }
        if (status.state === "idle" || status.state === "error") {
          holdingKey = modifier;
          machineState = "pendingHold";
          holdTimer = after(settings.holdDelayMs, () => {
            holdTimer = null;
            machineState = "recording";
            startRecording();
          });
        }
        return;
      }
      if (modifier && modifierFamily(modifier) === "Shift") {
        if (status.state === "listening") {
          lockRecording();
          machineState = "locked";
        } else if (status.state === "locked") {
          stopRecording();
          machineState = "idle";
        }
        return;
      }
      if (event.code === "Escape" && isActive()) {
        cancelRecording();
        machineState = holdingKey ? "waitRelease" : "idle";
        return;
      }
      if (holdTimer) {
        // Another key during the hold: it was an ordinary shortcut.
        clearTimeout(holdTimer);
        holdTimer = null;
        machineState = "shortcut";
      }
      return;
    }
    if (modifier && modifier === holdingKey) {
      holdingKey = null;
      if (holdTimer) {
        clearTimeout(holdTimer);
        holdTimer = null;
      } else if (status.state === "listening") {
        stopRecording();
      }
      if (status.state !== "locked") machineState = "idle";
    }
  };

  const onKey = (raw: Event) => {
    const event = raw as KeyboardEvent;
    const down = event.type === "keydown";
    if (down && event.repeat) return;
    if (captures.length > 0) {
      onCaptureKey(event, down);
      return;
    }
    if (!opts.keyboard) return;
    const modifier = modifierName(event.code);
    const name = modifier ? modifierFamily(modifier) : keyName(event.code, event.key);
    if (down) held.add(modifier ?? name);
    else held.delete(modifier ?? name);
    keysSeen += 1;
    if (diagnosticRunning) {
      const message: KeyDiagnosticEvent = {
        kind: "key",
        ts: Date.now(),
        key: name,
        side: modifier ? modifierSide(modifier) : null,
        down,
        injected: false,
      };
      emit(EventNames.keyDiagnostic, message);
    }
    simulateShortcut(event, down);
  };

  const keyTarget: EventTarget | undefined = opts.keyTarget ?? (typeof window !== "undefined" ? window : undefined);
  keyTarget?.addEventListener("keydown", onKey);
  keyTarget?.addEventListener("keyup", onKey);

  // ---- Models ---------------------------------------------------------------
  const setModelStatus = (id: string, next: UiModelStatus) => {
    models = models.map((m) => (m.id === id ? { ...m, status: next } : m));
    emit(EventNames.modelStatus, { id, status: next });
  };

  const stopDownload = (id: string) => {
    const timer = downloads.get(id);
    if (timer) clearInterval(timer);
    downloads.delete(id);
  };

  // ---- Helpers for commands -------------------------------------------------
  const findEntry = (id: number) => history.find((e) => e.id === id);
  const checkProvider = (provider: string): Promise<void> =>
    PROVIDERS.includes(provider as CloudProvider)
      ? Promise.resolve()
      : Promise.reject(`unknown provider \`${provider}\``);
  const checkSoundKind = (kind: string): Promise<void> =>
    SOUND_KINDS.includes(kind as SoundKind) ? Promise.resolve() : Promise.reject(`unknown sound \`${kind}\``);

  const updateSettings = async (patch: Partial<UiSettings>) => {
    settings = { ...settings, ...clone(patch) };
    const copy = clone(settings);
    emit(EventNames.settingsChanged, copy);
    return clone(settings);
  };

  const subscribe = <T>(event: string, callback: (payload: T) => void): Unlisten => {
    let active = true;
    const unlisten = hub.listen(event, (payload) => {
      if (active) callback(payload as T);
    });
    return () => {
      active = false;
      unlisten();
    };
  };

  const api: PageApi = {
    getAppInfo: async () => ({
      version: "0.1.0",
      platform: opts.platform,
      dataDir:
        opts.platform === "macos"
          ? "/Users/you/Library/Application Support/com.woltlabs.tobrin"
          : "/home/you/.local/share/com.woltlabs.tobrin",
      gpuName: sampleGpus()[0]!.name,
      portable: opts.portable,
      updates: true,
      waylandNotice: false,
    }),
    getSettings: async () => clone(settings),
    getPermissions: async () =>
      opts.platform === "macos"
        ? { microphone: "unknown", accessibility: "unknown" }
        : { microphone: "granted", accessibility: "granted" },
    openDataFolder: async () => {},
    getTrayStatus: async () => ({ hostPresent: true }),
    quitApp: async () => {},
    dismissWaylandNotice: async () => {},
    checkForUpdates: async () => {
      await delay(700);
      return { available: false, version: null, notes: null };
    },
    installUpdate: async () => {},
    getRecordingState: async () => ({ ...status }),
    startRecording: async () => startRecording(),
    stopRecording: async () => stopRecording(),
    cancelRecording: async () => cancelRecording(),
    captureShortcut: () =>
      new Promise<UiTrigger | null>((resolve) => {
        captures.push({ resolve, modifiersPressed: new Set(), modifiersHeld: new Set(), otherKey: false });
      }),
    cancelCaptureShortcut: async () => {
      const newest = captures.pop();
      newest?.resolve(null);
    },
    listInputDevices: async () => sampleInputDevices(),
    stopMicTest: async () => {
      if (status.state === "idle") stopLevels();
    },
    playTestSound: async () => {},
    startKeyDiagnostic: async () => {
      diagnosticRunning = true;
    },
    stopKeyDiagnostic: async () => {
      diagnosticRunning = false;
    },
    getKeyDiagnosticStatus: async () => ({
      running: diagnosticRunning,
      hookInstalled: true,
      keysSeen,
      hotkeysDisabled: false,
      permission: true,
      shortcuts: [
        { shortcut: "1", state: machineState, held: [...held] },
        ...settings.profiles.flatMap((profile, index) =>
          profile.shortcut ? [{ shortcut: String(index + 2), state: "idle" as const, held: [...held] }] : [],
        ),
      ],
      trigger: clone(settings.shortcut),
      holdDelayMs: settings.holdDelayMs,
      activationMode: settings.activationMode,
      recording: status.state,
    }),
    listModels: async () => clone(models),
    getAcceleratorInfo: async () => {
      const devices = sampleGpus();
      const firstDiscrete = devices.find((d) => !d.integrated) ?? null;
      let using = null;
      if (settings.useGpu && settings.accelerator !== "cpu") {
        const chosen = /^gpu:(\d+)$/.exec(settings.accelerator);
        using = chosen ? (devices.find((d) => d.index === Number(chosen[1])) ?? firstDiscrete) : firstDiscrete;
      }
      return { devices, using };
    },
    pasteLastDictation: async () => {
      if (history.length > 0) notice({ kind: "success", code: "inserted" });
    },
    clearHistory: async () => {
      history = [];
      emit(EventNames.historyChanged);
    },
    getStats: async () => {
      const today = localMidnight(Date.now());
      const todays = history.filter((e) => e.createdAt >= today);
      const wordsToday = todays.reduce((sum, e) => sum + wordCount(e.text), 0);
      const minutesToday = todays.reduce((sum, e) => sum + e.durationMs, 0) / 60_000;
      return {
        wordsToday,
        dictationsToday: todays.length,
        minutesSavedToday: Math.max(0, Math.round(wordsToday / 40 - minutesToday)),
        wordsTotal: history.reduce((sum, e) => sum + wordCount(e.text), 0),
      };
    },
    getMosslineStatus: async () => ({ ...mossline, canUninstall: mossline.installed }),
    uninstallMossline: async () => {
      if (!mossline.installed) throw "Mossline is not installed";
      await delay(800);
      mossline.installed = false;
    },

    updateSettings,
    requestPermission: async (kind) => {
      if (kind !== "microphone" && kind !== "accessibility") throw `unknown permission \`${String(kind)}\``;
      return "granted";
    },
    getLogs: async (limit) => {
      const all = sampleLogs(Date.now());
      const count = Math.min(5000, Math.max(1, Math.floor(limit)));
      return all.slice(-count);
    },
    copyToClipboard: async (text) => {
      try {
        await navigator.clipboard?.writeText(text);
      } catch {
        // A preview without clipboard access still behaves as if it copied.
      }
    },
    startMicTest: async () => {
      if (isActive()) return;
      startLevels();
    },
    previewSound: async (kind) => checkSoundKind(kind),
    setCustomSound: async (kind, path) => {
      await checkSoundKind(kind);
      const name = baseName(path);
      const extension = name.includes(".") ? name.split(".").pop()!.toLowerCase() : "";
      if (!SOUND_EXTENSIONS.includes(extension)) throw "unreadable";
      if (name.includes("big")) throw "too_large";
      if (name.includes("long")) throw "too_long";
      return updateSettings({ customSounds: { ...settings.customSounds, [kind]: name } });
    },
    resetCustomSound: async (kind) => {
      await checkSoundKind(kind);
      return updateSettings({ customSounds: { ...settings.customSounds, [kind]: null } });
    },
    downloadModel: async (id) => {
      const model = models.find((m) => m.id === id);
      if (!model || downloads.has(id)) return;
      const total = model.sizeMb * 1_000_000;
      let downloaded = 0;
      setModelStatus(id, { kind: "downloading", downloaded, total });
      emit(EventNames.modelProgress, { id, downloaded, total });
      downloads.set(
        id,
        every(150, () => {
          downloaded = Math.min(total, downloaded + Math.ceil(total / 60));
          models = models.map((m) => (m.id === id ? { ...m, status: { kind: "downloading", downloaded, total } } : m));
          emit(EventNames.modelProgress, { id, downloaded, total });
          if (downloaded >= total) {
            stopDownload(id);
            setModelStatus(id, { kind: "ready" });
          }
        }),
      );
    },
    cancelDownload: async (id) => {
      stopDownload(id);
      setModelStatus(id, { kind: "notDownloaded" });
    },
    deleteModel: async (id) => {
      stopDownload(id);
      const model = models.find((m) => m.id === id);
      if (model?.isCustom) models = models.filter((m) => m.id !== id);
      setModelStatus(id, { kind: "notDownloaded" });
      if (settings.modelId === id) await updateSettings({ modelId: null });
    },
    importCustomModel: async (path) => {
      const fileName = baseName(path);
      const id = customModelId(fileName);
      const model: UiModel = {
        id,
        name: fileName.replace(/\.[^.]*$/, ""),
        family: "custom",
        backend: "whisper",
        languages: ["multi"],
        sizeMb: 0,
        accuracy: 3,
        speed: 3,
        recommendedFor: [],
        license: "",
        attribution: null,
        streaming: false,
        translates: false,
        isCustom: true,
        status: { kind: "ready" },
      };
      models = [...models.filter((m) => m.id !== id), model];
      emit(EventNames.modelStatus, { id, status: { kind: "ready" } });
      return clone(model);
    },
    listHistory: async (query) => {
      const search = (query.search ?? "").trim().toLowerCase();
      const matches = history.filter(
        (e) =>
          (!query.starredOnly || e.starred) &&
          (!search || e.text.toLowerCase().includes(search) || (e.rawText ?? "").toLowerCase().includes(search)),
      );
      const offset = query.offset ?? 0;
      const limit = query.limit ?? 50;
      return { entries: clone(matches.slice(offset, offset + limit)), total: matches.length };
    },
    setHistoryStarred: async (id, starred) => {
      history = history.map((e) => (e.id === id ? { ...e, starred } : e));
      emit(EventNames.historyChanged);
    },
    deleteHistoryEntry: async (id) => {
      history = history.filter((e) => e.id !== id);
      emit(EventNames.historyChanged);
    },
    retryHistoryEntry: async (id) => {
      await delay(900);
      const entry = findEntry(id);
      if (!entry) throw `history entry ${id} not found`;
      emit(EventNames.historyChanged);
      return clone(entry);
    },
    reinsertHistoryEntry: async () => {
      notice({ kind: "success", code: "inserted" });
    },
    runPresetOnHistoryEntry: async (id, promptId) => {
      await delay(700);
      const entry = findEntry(id);
      if (!entry) throw `history entry ${id} not found`;
      const prompt = settings.cleanup.prompts.find((p) => p.id === promptId);
      if (!prompt) throw `unknown preset \`${promptId}\``;
      const rawText = entry.rawText ?? entry.text;
      const updated = { ...entry, rawText, text: `${rawText} (${prompt.name})` };
      history = history.map((e) => (e.id === id ? updated : e));
      emit(EventNames.historyChanged);
      return clone(updated);
    },
    historyAudioUrl: async (id) => {
      const entry = findEntry(id);
      // A new address each time: the caller owns it and revokes it, as with the host.
      return entry?.hasAudio ? wavUrl(toneWav(entry.durationMs)) : null;
    },
    transcribeFile: async (path) => {
      await delay(1_500);
      const entry: UiHistoryEntry = {
        id: nextEntryId++,
        createdAt: Date.now(),
        text: `This is the transcript of ${baseName(path)}. The speakers agreed on the plan and the next steps.`,
        rawText: null,
        durationMs: 42_000,
        language: "en",
        engine: settings.engineMode,
        model: settings.modelId ?? "",
        starred: false,
        hasAudio: true,
      };
      history = [entry, ...history];
      emit(EventNames.historyChanged);
      return clone(entry);
    },
    testAfterCommand: async (command) => {
      await delay(400);
      const failed = command.includes("fail");
      return {
        exitCode: failed ? 1 : 0,
        timedOut: false,
        durationMs: 37,
        stdout: failed ? "" : "Hello from Tobrin.\n",
        stderr: failed ? "command failed\n" : "",
      };
    },
    setApiKey: async (provider, key) => {
      await checkProvider(provider);
      if (key.trim()) apiKeys.add(provider);
      else apiKeys.delete(provider);
    },
    hasApiKey: async (provider) => {
      await checkProvider(provider);
      return apiKeys.has(provider);
    },
    deleteApiKey: async (provider) => {
      await checkProvider(provider);
      apiKeys.delete(provider);
    },
    confirmMosslineRemoval: async (confirmed) => {
      if (removalRequest === null) throw "no removal of Mossline is waiting for an answer";
      removalRequest = null;
      if (!confirmed) return;
      await delay(800);
      mossline.installed = false;
      notice({ kind: "success", code: "mossline_migrated" });
    },
    listCloudModels: async (provider) => {
      await checkProvider(provider);
      const list = CLOUD_MODELS[provider];
      if (!list) return [];
      await delay(300);
      return [...list];
    },

    onRecordingState: (callback) => subscribe(EventNames.recordingState, callback),
    onAudioLevel: (callback) =>
      subscribe<{ level: number }>(EventNames.audioLevel, (payload) => callback(payload.level)),
    onLiveText: (callback) => subscribe(EventNames.liveText, callback),
    onNotice: (callback) => subscribe(EventNames.notice, callback),
    onTranscriptionDone: (callback) => subscribe(EventNames.transcriptionDone, callback),
    onModelProgress: (callback) => subscribe(EventNames.modelProgress, callback),
    onModelStatus: (callback) => subscribe(EventNames.modelStatus, callback),
    onSettingsChanged: (callback) => subscribe(EventNames.settingsChanged, callback),
    onHistoryChanged: (callback) => subscribe(EventNames.historyChanged, () => callback()),
    onHistoryProgress: (callback) => subscribe(EventNames.historyProgress, callback),
    onKeyDiagnostic: (callback) => subscribe(EventNames.keyDiagnostic, callback),
    onTrayStatus: (callback) => subscribe(EventNames.trayStatus, callback),
    onMosslineRemovalRequested: (callback) => {
      const off = subscribe(EventNames.mosslineRemovalRequested, callback);
      // As the host does: asked 2 s after the page has loaded, while still unanswered.
      after(2_000, () => {
        if (removalRequest !== null) emit(EventNames.mosslineRemovalRequested, { uninstaller: removalRequest });
      });
      return off;
    },

    openUrl: async (url) => {
      window.open(url, "_blank", "noopener,noreferrer");
    },
    mediaSrc: async () => wavUrl(toneWav(2_000)),
    pickFile: async (kind) => SAMPLE_FILES[kind] ?? SAMPLE_FILES.model!,
    onFileDrop: (callback) => {
      if (typeof window === "undefined") return () => {};
      const over = (event: DragEvent) => event.preventDefault();
      const drop = (event: DragEvent) => {
        event.preventDefault();
        const files = [...(event.dataTransfer?.files ?? [])];
        if (files.length > 0) callback(files.map((f) => f.name));
      };
      window.addEventListener("dragover", over);
      window.addEventListener("drop", drop);
      return () => {
        window.removeEventListener("dragover", over);
        window.removeEventListener("drop", drop);
      };
    },
  };
  return api;
}
