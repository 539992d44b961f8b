import type { UiModel } from "../../bridge/types";

// The built-in catalog as the page receives it, reduced to what the models view
// reads. The Arabic recommendation is the native side's, and depends on whether a
// dedicated graphics card runs the models.
const NEMOTRON = "nemotron-3.5-streaming-0.6b-560ms-int8";

type Row = [
  id: string,
  name: string,
  languages: string[],
  sizeMb: number,
  accuracy: number,
  speed: number,
  recommendedFor: string[],
  streaming: boolean,
  license: string,
];

const ROWS: Row[] = [
  ["whisper-base", "Whisper Base", ["multi"], 148, 2, 5, [], false, "MIT"],
  ["whisper-small-q8_0", "Whisper Small", ["multi"], 264, 3, 4, [], false, "MIT"],
  ["whisper-medium-q5_0", "Whisper Medium", ["multi"], 539, 4, 2, [], false, "MIT"],
  ["whisper-large-v3-turbo-q5_0", "Whisper Large v3 Turbo", ["multi"], 574, 4, 3, ["ar"], false, "MIT"],
  ["whisper-large-v3-q5_0", "Whisper Large v3", ["multi"], 1081, 5, 1, [], false, "MIT"],
  ["parakeet-tdt-0.6b-v2-int8", "Parakeet TDT 0.6B v2", ["en"], 482, 5, 5, ["en"], false, "CC-BY-4.0"],
  ["parakeet-tdt-0.6b-v3-int8", "Parakeet TDT 0.6B v3", ["bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hr", "hu", "it", "lt", "lv", "mt", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "uk"], 487, 4, 5, ["bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hr", "hu", "it", "lt", "lv", "mt", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "uk"], false, "CC-BY-4.0"],
  ["moonshine-base-en-int8", "Moonshine Base", ["en"], 251, 3, 5, [], false, "MIT"],
  ["sense-voice-small-int8", "SenseVoice Small", ["zh", "en", "ja", "ko", "yue"], 163, 3, 5, ["zh", "yue", "ja", "ko"], false, "FunASR-Model-License-1.1"],
  ["streaming-zipformer-ar-en-8lang", "Zipformer Streaming 8 languages", ["ar", "en", "id", "ja", "ru", "th", "vi", "zh"], 259, 3, 5, [], true, "Apache-2.0"],
  ["nemotron-3.5-streaming-0.6b-560ms-int8", "Nemotron 3.5 ASR Streaming", ["en", "es", "de", "fr", "it", "ar", "ja", "ko", "pt", "ru", "hi", "zh", "vi", "he", "nl", "cs", "da", "pl", "no", "sv", "th", "tr", "bg", "el", "et", "fi", "hr", "hu", "lt", "lv", "ro", "sk", "uk", "mt", "sl"], 475, 5, 4, [], true, "OpenMDW-1.1"],
  ["canary-180m-flash-int8", "Canary 180M Flash", ["en", "de", "es", "fr"], 154, 4, 5, [], false, "CC-BY-4.0"],
  ["qwen3-asr-0.6b-int8", "Qwen3-ASR 0.6B", ["zh", "en", "yue", "ar", "de", "fr", "es", "pt", "id", "it", "ko", "ru", "th", "vi", "ja", "tr", "hi", "ms", "nl", "sv", "da", "fi", "pl", "cs", "fil", "fa", "el", "hu", "mk", "ro"], 879, 3, 3, [], false, "Apache-2.0"],
  ["cohere-transcribe-int8", "Cohere Transcribe", ["ar", "de", "el", "en", "es", "fr", "it", "ja", "ko", "nl", "pl", "pt", "vi", "zh"], 1700, 5, 4, [], false, "Apache-2.0"],
];

export function builtinCatalog(dedicatedGpu: boolean): UiModel[] {
  const arabicChoice = dedicatedGpu ? "whisper-large-v3-turbo-q5_0" : "cohere-transcribe-int8";
  return ROWS.map(([id, name, languages, sizeMb, accuracy, speed, listed, streaming, license]) => {
    const recommendedFor = listed.filter((code) => code !== "ar");
    if (id === arabicChoice || id === NEMOTRON) recommendedFor.push("ar");
    if (id === NEMOTRON && !recommendedFor.includes("en")) recommendedFor.push("en");
    return {
      id,
      name,
      family: id.split("-")[0]!,
      backend: id.startsWith("whisper") ? "whisper" : "sherpa",
      languages,
      sizeMb,
      accuracy,
      speed,
      recommendedFor,
      license,
      attribution: null,
      streaming,
      translates: false,
      isCustom: false,
      status: { kind: "notDownloaded" },
    };
  });
}
