/**
 * The libraries, run times and font the built program uses, with their licences
 * (names and licences are not translated). Kept in step with scripts/setup and
 * the build files: a library added there gets its row here. What the installation
 * carries of these is listed in assets/licenses/components.json under the same names
 * and licences, from which the installed notices file is written.
 */
export const LIBRARY_CREDITS: readonly { name: string; licence: string }[] = [
  { name: "whisper.cpp and ggml", licence: "MIT" },
  { name: "sherpa-onnx", licence: "Apache-2.0" },
  { name: "ONNX Runtime", licence: "MIT" },
  { name: "Silero VAD", licence: "MIT" },
  { name: "SQLite", licence: "Public domain" },
  { name: "curl", licence: "curl" },
  { name: "OpenSSL", licence: "Apache-2.0" },
  { name: "nlohmann/json", licence: "MIT" },
  { name: "{fmt}", licence: "MIT" },
  { name: "libarchive", licence: "BSD-2-Clause" },
  { name: "Brotli", licence: "MIT" },
  { name: "FFmpeg", licence: "LGPL-2.1+ / GPL-2.0+" },
  { name: "SoX Resampler", licence: "LGPL-2.1+" },
  { name: "PulseAudio client library", licence: "LGPL-2.1+" },
  { name: "CLD2", licence: "Apache-2.0" },
  { name: "OpenCC", licence: "Apache-2.0" },
  { name: "ICU", licence: "Unicode-DFS-2016" },
  { name: "libsecret", licence: "LGPL-2.1+" },
  { name: "libsodium", licence: "ISC" },
  { name: "GTK and GLib", licence: "LGPL-2.1+" },
  { name: "WebKitGTK and libsoup", licence: "LGPL-2.1 / BSD-2-Clause" },
  { name: "Ayatana AppIndicator", licence: "LGPL-2.1 / LGPL-3.0" },
  { name: "Xlib, XInput and XTest", licence: "MIT" },
  { name: "React, i18next, Zustand and Lucide", licence: "MIT / ISC" },
  { name: "Inter", licence: "OFL-1.1" },
];

const CC_BY_4 = "https://creativecommons.org/licenses/by/4.0/";

/** One line per family of speech models in the catalog (English, not translated). */
export const MODEL_CREDITS: readonly string[] = [
  "Whisper models © OpenAI, MIT licence. ggml conversion by the whisper.cpp authors.",
  `Parakeet TDT 0.6B v2 and v3 by NVIDIA, licensed under CC BY 4.0 (${CC_BY_4}). Converted to ONNX and int8-quantised by the sherpa-onnx project.`,
  `Canary 180M Flash by NVIDIA, licensed under CC BY 4.0 (${CC_BY_4}). Converted to ONNX and int8-quantised by the sherpa-onnx project.`,
  "Nemotron 3.5 ASR Streaming by NVIDIA, licensed under the OpenMDW License 1.1. Converted to ONNX and int8-quantised by the sherpa-onnx project.",
  "Moonshine © Useful Sensors, MIT licence. ONNX export by sherpa-onnx.",
  "SenseVoice Small by Alibaba Tongyi Lab (FunAudioLLM), FunASR Model License 1.1. Commercial use is allowed with this attribution; the licence text comes with the model.",
  "Qwen3-ASR © Alibaba Cloud (Qwen team), Apache License 2.0. ONNX export by sherpa-onnx.",
  "Cohere Transcribe © Cohere, Apache License 2.0. ONNX export and int8 quantisation by sherpa-onnx.",
  "PengChengStarling streaming ASR by Peng Cheng Laboratory, Apache License 2.0. ONNX export by sherpa-onnx.",
];

/** The maker's web site. */
export const MAKER_URL = "https://woltlabs.com";
