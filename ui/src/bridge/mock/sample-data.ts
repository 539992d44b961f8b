import type { GpuInfo, UiHistoryEntry, UiInputDevice, UiLogEntry, UiModel, UiSettings } from "../types";

export const SAMPLE_VERSION = "0.1.0";
export const SAMPLE_MODEL_ID = "whisper-large-v3-turbo";

export const SAMPLE_SENTENCE = {
  en: "Let's move the design review to Thursday afternoon and send the notes to the whole team.",
  ar: "لننقل مراجعة التصميم إلى يوم الخميس بعد الظهر ونرسل الملاحظات إلى الفريق كله.",
};

export function sampleSettings(): UiSettings {
  return {
    schemaVersion: 1,
    shortcut: { kind: "modifier", key: "LeftCtrl" },
    activationMode: "holdLock",
    profiles: [
      {
        name: "Arabic",
        shortcut: { kind: "modifier", key: "RightAlt" },
        spokenLanguages: ["ar"],
        engineMode: "local",
        modelId: null,
        cleanupPromptId: null,
      },
    ],
    pasteLastShortcut: null,
    holdDelayMs: 600,
    lockKey: "Shift",
    cancelKey: "Escape",
    microphoneId: null,
    otherAudio: "keep",
    keepMicReady: true,
    soundsEnabled: true,
    soundVolume: 0.6,
    customSounds: { start: null, stop: null, cancel: null },
    spokenLanguages: ["en", "ar"],
    translateToEnglish: false,
    engineMode: "local",
    modelId: SAMPLE_MODEL_ID,
    useGpu: true,
    accelerator: "auto",
    chineseScript: "none",
    modelIdleUnloadMin: 10,
    insertMode: "paste",
    trailingSpace: true,
    autoSubmit: "none",
    pasteKey: "ctrlV",
    afterCommandEnabled: false,
    afterCommand: "",
    overlayPosition: "bottom",
    overlayStyle: "live",
    theme: "system",
    uiLanguage: "system",
    startAtLogin: true,
    startHidden: false,
    showTrayIcon: true,
    checkUpdates: true,
    historyLimit: 500,
    keepAudio: true,
    customWords: ["Tobrin", "Renko", "Kubernetes", "Wolt Labs"],
    replacements: [{ from: "wolt labs", to: "Wolt Labs" }],
    snippets: [{ trigger: "my address", text: "12 Harbour Street\nPort Ellen" }],
    removeFillers: true,
    cleanup: {
      enabled: false,
      provider: "gemini",
      model: "gemini-flash-latest",
      baseUrl: "",
      activePromptId: "tidy",
      prompts: [
        { id: "tidy", name: "Tidy", prompt: "Fix punctuation and obvious mistakes. Change nothing else." },
        { id: "email", name: "Email", prompt: "Rewrite the text as a short, friendly email." },
        { id: "bullets", name: "Bullet points", prompt: "Turn the text into a list of short bullet points." },
      ],
    },
    geminiModel: "gemini-flash-latest",
    onboardingDone: true,
    debugMode: false,
    lastSeenVersion: SAMPLE_VERSION,
  };
}

type ModelSeed = Omit<UiModel, "status" | "isCustom" | "translates" | "attribution"> &
  Partial<Pick<UiModel, "translates" | "attribution">>;

const MODEL_SEEDS: ModelSeed[] = [
  {
    id: "whisper-base",
    name: "Whisper Base",
    family: "whisper",
    backend: "whisper",
    languages: ["multi"],
    sizeMb: 148,
    accuracy: 2,
    speed: 5,
    recommendedFor: [],
    license: "MIT",
    streaming: false,
    translates: true,
  },
  {
    id: SAMPLE_MODEL_ID,
    name: "Whisper Large v3 Turbo",
    family: "whisper",
    backend: "whisper",
    languages: ["multi"],
    sizeMb: 1624,
    accuracy: 5,
    speed: 3,
    recommendedFor: ["ar", "he", "fa", "ur", "hi"],
    license: "MIT",
    streaming: false,
    translates: true,
  },
  {
    id: "parakeet-tdt-0.6b-v3",
    name: "Parakeet TDT 0.6B v3",
    family: "parakeet",
    backend: "sherpa",
    languages: ["en", "de", "es", "fr", "it", "nl", "pl", "pt", "ru", "uk", "cs", "sv", "da", "fi", "ro", "el"],
    sizeMb: 671,
    accuracy: 4,
    speed: 5,
    recommendedFor: ["en", "de", "es", "fr", "it"],
    license: "CC-BY-4.0",
    streaming: false,
  },
  {
    id: "moonshine-base-en",
    name: "Moonshine Base",
    family: "moonshine",
    backend: "sherpa",
    languages: ["en"],
    sizeMb: 274,
    accuracy: 3,
    speed: 5,
    recommendedFor: [],
    license: "MIT",
    streaming: false,
  },
  {
    id: "sensevoice-small",
    name: "SenseVoice Small",
    family: "sensevoice",
    backend: "sherpa",
    languages: ["zh", "yue", "en", "ja", "ko"],
    sizeMb: 239,
    accuracy: 4,
    speed: 5,
    recommendedFor: ["zh", "yue", "ja", "ko"],
    license: "FunASR Model License",
    streaming: false,
  },
  {
    id: "canary-1b-flash",
    name: "Canary 1B Flash",
    family: "canary",
    backend: "sherpa",
    languages: ["en", "de", "es", "fr"],
    sizeMb: 983,
    accuracy: 5,
    speed: 3,
    recommendedFor: [],
    license: "CC-BY-4.0",
    streaming: false,
    translates: true,
  },
  {
    id: "qwen3-asr-0.6b",
    name: "Qwen3 ASR 0.6B",
    family: "qwen3asr",
    backend: "sherpa",
    languages: ["multi"],
    sizeMb: 1210,
    accuracy: 4,
    speed: 3,
    recommendedFor: ["zh"],
    license: "Apache-2.0",
    streaming: false,
  },
  {
    id: "nemotron-streaming-en",
    name: "Nemotron Streaming",
    family: "nemotron",
    backend: "sherpa",
    languages: ["en"],
    sizeMb: 612,
    accuracy: 4,
    speed: 4,
    recommendedFor: ["en"],
    license: "NVIDIA Open Model License",
    streaming: true,
  },
];

export function sampleModels(empty: boolean): UiModel[] {
  return MODEL_SEEDS.map((seed) => ({
    ...seed,
    languages: [...seed.languages],
    recommendedFor: [...seed.recommendedFor],
    attribution: seed.attribution ?? `${seed.name} by its authors, ${seed.license}`,
    translates: seed.translates ?? false,
    isCustom: false,
    status: !empty && seed.id === SAMPLE_MODEL_ID ? { kind: "ready" } : { kind: "notDownloaded" },
  }));
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

const HISTORY_SEEDS: { ago: number; text: string; rawText?: string; language: string; durationMs: number }[] = [
  {
    ago: 6 * MINUTE,
    text: "Can you send me the slides before the call? I want to check the numbers on page four.",
    language: "en",
    durationMs: 5400,
  },
  { ago: 38 * MINUTE, text: "سأصل متأخرًا عشر دقائق، ابدؤوا الاجتماع من دوني.", language: "ar", durationMs: 4100 },
  {
    ago: 2 * HOUR,
    text: "Reminder: renew the domain and update the billing address.",
    language: "en",
    durationMs: 3900,
  },
  {
    ago: 5 * HOUR,
    text: "Thanks for the quick review. I have merged the changes and tagged the release.",
    rawText: "thanks for the quick review um I merged the changes and uh tagged the release",
    language: "en",
    durationMs: 6200,
  },
  { ago: 9 * HOUR, text: "هل يمكنك مراجعة العقد قبل يوم الأحد؟", language: "ar", durationMs: 2800 },
  {
    ago: 26 * HOUR,
    text: "Lunch on Friday works for me. Shall we try the new place near the station?",
    language: "en",
    durationMs: 4700,
  },
  {
    ago: 29 * HOUR,
    text: "The build is green again; the flaky test was waiting on a timer.",
    language: "en",
    durationMs: 4300,
  },
  { ago: 33 * HOUR, text: "شكرًا على المساعدة اليوم، أقدّر ذلك كثيرًا.", language: "ar", durationMs: 3100 },
  {
    ago: 46 * HOUR,
    text: "Draft the agenda: budget, hiring plan, and the office move.",
    language: "en",
    durationMs: 3600,
  },
  {
    ago: 50 * HOUR,
    text: "Call the dentist on Monday morning to move the appointment.",
    language: "en",
    durationMs: 2900,
  },
];

export function sampleHistory(now: number): UiHistoryEntry[] {
  const count = HISTORY_SEEDS.length;
  return HISTORY_SEEDS.map((seed, index) => ({
    id: count - index,
    createdAt: now - seed.ago,
    text: seed.text,
    rawText: seed.rawText ?? null,
    durationMs: seed.durationMs,
    language: seed.language,
    engine: "local" as const,
    model: SAMPLE_MODEL_ID,
    starred: index === 2 || index === 6,
    // Every third entry has no recording, so views show both forms.
    hasAudio: index % 3 !== 2,
  }));
}

export function sampleInputDevices(): UiInputDevice[] {
  return [
    { id: "pulse:alsa_input.pci-0000_00_1f.3.analog-stereo", name: "Built-in Microphone", isDefault: true },
    { id: "pulse:alsa_input.usb-Rode_NT-USB-00.analog-stereo", name: "RØDE NT-USB", isDefault: false },
    { id: "pulse:bluez_input.headset", name: "Headset Microphone", isDefault: false },
  ];
}

export function sampleGpus(): GpuInfo[] {
  return [
    { index: 0, name: "NVIDIA GeForce RTX 4060", integrated: false },
    { index: 1, name: "Intel UHD Graphics 770", integrated: true },
  ];
}

export function sampleLogs(now: number): UiLogEntry[] {
  const lines: [string, string, string][] = [
    ["info", "tobrin_lib", "Tobrin 0.1.0 starting"],
    ["info", "tobrin_lib::dictation", "microphone opened: Built-in Microphone (48000 Hz, 2 channels)"],
    ["debug", "tobrin_hotkeys::listener", "shortcut 1 state idle -> pendingHold"],
    ["debug", "tobrin_hotkeys::listener", "shortcut 1 state pendingHold -> recording"],
    ["info", "tobrin_lib::dictation", "recording stopped after 5.4 s"],
    ["info", "tobrin_lib::dictation", "transcribed 5.4 s with whisper-large-v3-turbo in 412 ms"],
    ["warn", "tobrin_lib::commands", "notice insert_failed keyboard input: target window closed"],
    ["error", "tobrin_lib::commands", "download failed: network error: connection reset\nretry from the models page"],
  ];
  return lines.map(([level, target, message], index) => ({
    ts: now - 60_000 + index * 7_000,
    level,
    target,
    message,
  }));
}
