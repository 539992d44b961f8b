/*
 * Holds the built-in model list as one JSON array embedded in the program, so the list is there
 * without reading a file or using the network. The function does no parsing: it hands out the raw
 * text, and parse_catalog turns such text into ModelInfo records and reports what is wrong with
 * it. A mistake in the text therefore compiles and only shows when it is parsed. Each record pairs
 * descriptive values with a single download. The whisper backend's records name a bare .bin file,
 * while the sherpa ones name a tar.bz2 marked as an archive to unpack.
 */
#include "tobrin-engine/catalog.h"

namespace tobrin::engine {

// The models Tobrin offers. Every file is verified against its digest after the
// download, whichever host serves it.
std::string_view builtin_catalog_json()
{
    // The raw literal ends only at its json delimiter, so quotes inside need no escaping, and its
    // static storage keeps the returned view valid for the whole process. Edits must keep ids
    // distinct and each rel_path a plain file name, here the last part of its url. A replaced
    // download changes sha256, size and size_mb together; size_mb is size in millions of bytes,
    // rounded, so 147951465 gives 148 and 250807309 gives 251. The archive and streaming keys are
    // left out when false, as write_model_info_json does. No language code is recommended by more
    // than one record.
    return R"json(
[
  {
    "id": "whisper-base",
    "name": "Whisper Base",
    "family": "whisper",
    "backend": "whisper",
    "languages": [
      "multi"
    ],
    "size_mb": 148,
    "files": [
      {
        "url": "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin",
        "sha256": "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe",
        "size": 147951465,
        "rel_path": "ggml-base.bin"
      }
    ],
    "accuracy": 2,
    "speed": 5,
    "recommended_for": [],
    "license": "MIT",
    "source": "https://huggingface.co/openai/whisper-base"
  },
  {
    "id": "whisper-small-q8_0",
    "name": "Whisper Small",
    "family": "whisper",
    "backend": "whisper",
    "languages": [
      "multi"
    ],
    "size_mb": 264,
    "files": [
      {
        "url": "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small-q8_0.bin",
        "sha256": "49c8fb02b65e6049d5fa6c04f81f53b867b5ec9540406812c643f177317f779f",
        "size": 264464607,
        "rel_path": "ggml-small-q8_0.bin"
      }
    ],
    "accuracy": 3,
    "speed": 4,
    "recommended_for": [],
    "license": "MIT",
    "source": "https://huggingface.co/openai/whisper-small"
  },
  {
    "id": "whisper-medium-q5_0",
    "name": "Whisper Medium",
    "family": "whisper",
    "backend": "whisper",
    "languages": [
      "multi"
    ],
    "size_mb": 539,
    "files": [
      {
        "url": "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-medium-q5_0.bin",
        "sha256": "19fea4b380c3a618ec4723c3eef2eb785ffba0d0538cf43f8f235e7b3b34220f",
        "size": 539212467,
        "rel_path": "ggml-medium-q5_0.bin"
      }
    ],
    "accuracy": 4,
    "speed": 2,
    "recommended_for": [],
    "license": "MIT",
    "source": "https://huggingface.co/openai/whisper-medium"
  },
  {
    "id": "whisper-large-v3-turbo-q5_0",
    "name": "Whisper Large v3 Turbo",
    "family": "whisper",
    "backend": "whisper",
    "languages": [
      "multi"
    ],
    "size_mb": 574,
    "files": [
      {
        "url": "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin",
        "sha256": "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2",
        "size": 574041195,
        "rel_path": "ggml-large-v3-turbo-q5_0.bin"
      }
    ],
    "accuracy": 4,
    "speed": 3,
    "recommended_for": [
      "ar"
    ],
    "license": "MIT",
    "source": "https://huggingface.co/openai/whisper-large-v3-turbo"
  },
  {
    "id": "whisper-large-v3-q5_0",
    "name": "Whisper Large v3",
    "family": "whisper",
    "backend": "whisper",
    "languages": [
      "multi"
    ],
    "size_mb": 1081,
    "files": [
      {
        "url": "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-q5_0.bin",
        "sha256": "d75795ecff3f83b5faa89d1900604ad8c780abd5739fae406de19f23ecd98ad1",
        "size": 1081140203,
        "rel_path": "ggml-large-v3-q5_0.bin"
      }
    ],
    "accuracy": 5,
    "speed": 1,
    "recommended_for": [],
    "license": "MIT",
    "source": "https://huggingface.co/openai/whisper-large-v3"
  },
  {
    "id": "parakeet-tdt-0.6b-v2-int8",
    "name": "Parakeet TDT 0.6B v2",
    "family": "parakeet",
    "backend": "sherpa",
    "languages": [
      "en"
    ],
    "size_mb": 482,
    "files": [
      {
        "url": "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8.tar.bz2",
        "sha256": "157c157bc51155e03e37d2466522a3a737dd9c72bb25f36eb18912964161e1ad",
        "size": 482468385,
        "rel_path": "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8.tar.bz2",
        "archive": true
      }
    ],
    "accuracy": 5,
    "speed": 5,
    "recommended_for": [
      "en"
    ],
    "license": "CC-BY-4.0",
    "source": "https://huggingface.co/nvidia/parakeet-tdt-0.6b-v2"
  },
  {
    "id": "parakeet-tdt-0.6b-v3-int8",
    "name": "Parakeet TDT 0.6B v3",
    "family": "parakeet",
    "backend": "sherpa",
    "languages": [
      "bg",
      "cs",
      "da",
      "de",
      "el",
      "en",
      "es",
      "et",
      "fi",
      "fr",
      "hr",
      "hu",
      "it",
      "lt",
      "lv",
      "mt",
      "nl",
      "pl",
      "pt",
      "ro",
      "ru",
      "sk",
      "sl",
      "sv",
      "uk"
    ],
    "size_mb": 487,
    "files": [
      {
        "url": "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2",
        "sha256": "5793d0fd397c5778d2cf2126994d58e9d56b1be7c04d13c7a15bb1b4eafb16bf",
        "size": 487170055,
        "rel_path": "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2",
        "archive": true
      }
    ],
    "accuracy": 4,
    "speed": 5,
    "recommended_for": [
      "bg",
      "cs",
      "da",
      "de",
      "el",
      "es",
      "et",
      "fi",
      "fr",
      "hr",
      "hu",
      "it",
      "lt",
      "lv",
      "mt",
      "nl",
      "pl",
      "pt",
      "ro",
      "ru",
      "sk",
      "sl",
      "sv",
      "uk"
    ],
    "license": "CC-BY-4.0",
    "source": "https://huggingface.co/nvidia/parakeet-tdt-0.6b-v3"
  },
  {
    "id": "moonshine-base-en-int8",
    "name": "Moonshine Base",
    "family": "moonshine",
    "backend": "sherpa",
    "languages": [
      "en"
    ],
    "size_mb": 251,
    "files": [
      {
        "url": "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-moonshine-base-en-int8.tar.bz2",
        "sha256": "21870cecaa2e44e4e2bf63e02d1072bed183ccd10284871353bd9d24dad14e5e",
        "size": 250807309,
        "rel_path": "sherpa-onnx-moonshine-base-en-int8.tar.bz2",
        "archive": true
      }
    ],
    "accuracy": 3,
    "speed": 5,
    "recommended_for": [],
    "license": "MIT",
    "source": "https://huggingface.co/UsefulSensors/moonshine"
  },
  {
    "id": "sense-voice-small-int8",
    "name": "SenseVoice Small",
    "family": "sense_voice",
    "backend": "sherpa",
    "languages": [
      "zh",
      "en",
      "ja",
      "ko",
      "yue"
    ],
    "size_mb": 163,
    "files": [
      {
        "url": "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17.tar.bz2",
        "sha256": "7d1efa2138a65b0b488df37f8b89e3d91a60676e416f515b952358d83dfd347e",
        "size": 163002883,
        "rel_path": "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17.tar.bz2",
        "archive": true
      }
    ],
    "accuracy": 3,
    "speed": 5,
    "recommended_for": [
      "zh",
      "yue",
      "ja",
      "ko"
    ],
    "license": "FunASR-Model-License-1.1",
    "source": "https://huggingface.co/FunAudioLLM/SenseVoiceSmall"
  },
  {
    "id": "streaming-zipformer-ar-en-8lang",
    "name": "Zipformer Streaming 8 languages",
    "family": "zipformer",
    "backend": "sherpa",
    "languages": [
      "ar",
      "en",
      "id",
      "ja",
      "ru",
      "th",
      "vi",
      "zh"
    ],
    "size_mb": 259,
    "files": [
      {
        "url": "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-streaming-zipformer-ar_en_id_ja_ru_th_vi_zh-2025-02-10.tar.bz2",
        "sha256": "28044b67324f7f831689f0a3761473dd2ade380e93aa53f1dbcd479ef71c40d4",
        "size": 258999581,
        "rel_path": "sherpa-onnx-streaming-zipformer-ar_en_id_ja_ru_th_vi_zh-2025-02-10.tar.bz2",
        "archive": true
      }
    ],
    "accuracy": 3,
    "speed": 5,
    "recommended_for": [],
    "license": "Apache-2.0",
    "source": "https://github.com/yangb05/PengChengStarling",
    "streaming": true
  },
  {
    "id": "nemotron-3.5-streaming-0.6b-560ms-int8",
    "name": "Nemotron 3.5 ASR Streaming",
    "family": "nemotron",
    "backend": "sherpa",
    "languages": [
      "en",
      "es",
      "de",
      "fr",
      "it",
      "ar",
      "ja",
      "ko",
      "pt",
      "ru",
      "hi",
      "zh",
      "vi",
      "he",
      "nl",
      "cs",
      "da",
      "pl",
      "no",
      "sv",
      "th",
      "tr",
      "bg",
      "el",
      "et",
      "fi",
      "hr",
      "hu",
      "lt",
      "lv",
      "ro",
      "sk",
      "uk",
      "mt",
      "sl"
    ],
    "size_mb": 475,
    "files": [
      {
        "url": "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11.tar.bz2",
        "sha256": "c6bf5e0df765f9d5b43bc9e0536d4b4b3e7d40bdf5ecf13e45f134c51c05ae3a",
        "size": 475271763,
        "rel_path": "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11.tar.bz2",
        "archive": true
      }
    ],
    "accuracy": 5,
    "speed": 4,
    "recommended_for": [],
    "license": "OpenMDW-1.1",
    "source": "https://huggingface.co/nvidia/nemotron-3.5-asr-streaming-0.6b",
    "streaming": true
  },
  {
    "id": "canary-180m-flash-int8",
    "name": "Canary 180M Flash",
    "family": "canary",
    "backend": "sherpa",
    "languages": [
      "en",
      "de",
      "es",
      "fr"
    ],
    "size_mb": 154,
    "files": [
      {
        "url": "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-nemo-canary-180m-flash-en-es-de-fr-int8.tar.bz2",
        "sha256": "7a38ed8b13f014ad632b09ff8d22e0c6f1359dd046af9235d281dfae841b9ab9",
        "size": 153692328,
        "rel_path": "sherpa-onnx-nemo-canary-180m-flash-en-es-de-fr-int8.tar.bz2",
        "archive": true
      }
    ],
    "accuracy": 4,
    "speed": 5,
    "recommended_for": [],
    "license": "CC-BY-4.0",
    "source": "https://huggingface.co/nvidia/canary-180m-flash"
  },
  {
    "id": "qwen3-asr-0.6b-int8",
    "name": "Qwen3-ASR 0.6B",
    "family": "qwen3_asr",
    "backend": "sherpa",
    "languages": [
      "zh",
      "en",
      "yue",
      "ar",
      "de",
      "fr",
      "es",
      "pt",
      "id",
      "it",
      "ko",
      "ru",
      "th",
      "vi",
      "ja",
      "tr",
      "hi",
      "ms",
      "nl",
      "sv",
      "da",
      "fi",
      "pl",
      "cs",
      "fil",
      "fa",
      "el",
      "hu",
      "mk",
      "ro"
    ],
    "size_mb": 879,
    "files": [
      {
        "url": "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25.tar.bz2",
        "sha256": "393f8a14e2f5fb96746aaab342997a40641001fbd5bf9592a080a8329178ee96",
        "size": 878702423,
        "rel_path": "sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25.tar.bz2",
        "archive": true
      }
    ],
    "accuracy": 3,
    "speed": 3,
    "recommended_for": [],
    "license": "Apache-2.0",
    "source": "https://huggingface.co/Qwen/Qwen3-ASR-0.6B"
  },
  {
    "id": "cohere-transcribe-int8",
    "name": "Cohere Transcribe",
    "family": "cohere_transcribe",
    "backend": "sherpa",
    "languages": [
      "ar",
      "de",
      "el",
      "en",
      "es",
      "fr",
      "it",
      "ja",
      "ko",
      "nl",
      "pl",
      "pt",
      "vi",
      "zh"
    ],
    "size_mb": 1700,
    "files": [
      {
        "url": "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-cohere-transcribe-14-lang-int8-2026-04-01.tar.bz2",
        "sha256": "bd582588d50685a795dcd2807ab77e11361b8312d96c53884682def45ab4206d",
        "size": 1699791751,
        "rel_path": "sherpa-onnx-cohere-transcribe-14-lang-int8-2026-04-01.tar.bz2",
        "archive": true
      }
    ],
    "accuracy": 5,
    "speed": 4,
    "recommended_for": [],
    "license": "Apache-2.0",
    "source": "https://huggingface.co/CohereLabs/cohere-transcribe-03-2026"
  }
]
)json";
}

} // namespace tobrin::engine
