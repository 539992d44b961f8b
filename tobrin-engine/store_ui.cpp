/*
 * Turns a catalog model and its install status into the row that the page shows, and writes rows
 * and single statuses as compact JSON. build_ui_model combines the catalog's fields with what the
 * store reports and with the hardware-dependent Arabic advice. Both writers share one status
 * helper, so a status has the same shape alone and inside a row. Nothing is kept between calls;
 * the results depend on the arguments and the store's answers.
 */
#include "tobrin-engine/store_ui.h"

#include "tobrin-base/json_text.h"
#include "tobrin-engine/catalog_json.h"
#include "tobrin-engine/store.h"

#include <algorithm>
#include <limits>

namespace tobrin::engine {

namespace {

// These three are compared with whole catalog ids. If an id changes in the catalog but not here,
// its model loses the Arabic recommendation without any error.
constexpr std::string_view kArabicOnDedicatedGpu = "whisper-large-v3-turbo-q5_0";
constexpr std::string_view kArabicWithoutDedicatedGpu = "cohere-transcribe-int8";
constexpr std::string_view kNemotron = "nemotron-3.5-streaming-0.6b-560ms-int8";

// These words are part of what the page receives, so changing one changes the page's data. A
// family without a case gets an empty word.
std::string_view page_family_word(ModelFamily family)
{
    switch (family) {
    case ModelFamily::Whisper: return "whisper";
    case ModelFamily::Parakeet: return "parakeet";
    case ModelFamily::Moonshine: return "moonshine";
    case ModelFamily::SenseVoice: return "sensevoice";
    case ModelFamily::Canary: return "canary";
    case ModelFamily::Qwen3Asr: return "qwen3asr";
    case ModelFamily::CohereTranscribe: return "cohere";
    case ModelFamily::Zipformer: return "zipformer";
    case ModelFamily::Nemotron: return "nemotron";
    }
    return {};
}

// Chosen by family alone, so all built-in models of a family share one text; that is why the
// Parakeet line names both v2 and v3.
std::string_view credit_line(ModelFamily family)
{
    switch (family) {
    case ModelFamily::Whisper:
        return "Whisper models by OpenAI, released under the MIT License; converted to the ggml format by the "
               "whisper.cpp authors.";
    case ModelFamily::Parakeet:
        return "Parakeet TDT 0.6B v2 and v3 by NVIDIA, licensed under CC BY 4.0 "
               "(https://creativecommons.org/licenses/by/4.0/); converted to ONNX with int8 quantisation by the "
               "sherpa-onnx project.";
    case ModelFamily::Moonshine:
        return "Moonshine by Useful Sensors, released under the MIT License; ONNX export by sherpa-onnx.";
    case ModelFamily::SenseVoice:
        return "SenseVoice Small by Alibaba Tongyi Lab (FunAudioLLM), under the FunASR Model License 1.1; "
               "commercial use is allowed with this attribution, and the licence text comes with the model.";
    case ModelFamily::Canary:
        return "Canary 180M Flash by NVIDIA, licensed under CC BY 4.0 (https://creativecommons.org/licenses/by/4.0/); "
               "converted to ONNX with int8 quantisation by the sherpa-onnx project.";
    case ModelFamily::Qwen3Asr:
        return "Qwen3-ASR by Alibaba Cloud (Qwen team), under the Apache License 2.0; ONNX export by sherpa-onnx.";
    case ModelFamily::CohereTranscribe:
        return "Cohere Transcribe by Cohere, under the Apache License 2.0; ONNX export with int8 quantisation by "
               "sherpa-onnx.";
    case ModelFamily::Zipformer:
        return "PengChengStarling streaming recognizer by Peng Cheng Laboratory, under the Apache License 2.0; "
               "ONNX export by sherpa-onnx.";
    case ModelFamily::Nemotron:
        return "Nemotron 3.5 ASR Streaming by NVIDIA, under the OpenMDW License 1.1; converted to ONNX with int8 "
               "quantisation by the sherpa-onnx project.";
    }
    return {};
}

bool list_contains(const std::vector<std::string>& list, std::string_view word)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

// The Arabic recommendation depends on the hardware: Whisper Turbo when a dedicated
// GPU carries it, Cohere Transcribe on the CPU; the streaming Nemotron always.
std::vector<std::string> adjusted_recommendations(std::vector<std::string> list, std::string_view id,
                                                  bool dedicated_gpu)
{
    // The catalog's own "ar" goes first, so it can return only through the rule below and never
    // twice. Whisper Turbo listed with "ar" ends up without it when there is no dedicated GPU, and
    // keeps it when there is one.
    std::erase(list, "ar");
    std::string_view arabic_choice = dedicated_gpu ? kArabicOnDedicatedGpu : kArabicWithoutDedicatedGpu;
    if (id == arabic_choice || id == kNemotron)
        list.emplace_back("ar");
    // Unlike "ar", "en" was not removed above, so the test prevents a second entry.
    if (id == kNemotron && !list_contains(list, "en"))
        list.emplace_back("en");
    return list;
}

std::uint64_t bytes_at_percent(float percent, std::uint64_t total)
{
    // Computed in double and cut to whole bytes: 37.5 percent of 574041195 is 215265448.125, which
    // is reported as 215265448.
    double bytes = static_cast<double>(percent) * static_cast<double>(total) / 100.0;
    // Written as a negation so that NaN, which fails every comparison, gives 0 together with zero
    // and negative values.
    if (!(bytes > 0))
        return 0;
    // The 64-bit maximum rounds up to 2^64 as a double, hence >= and not >. Converting a double of
    // that size to the integer type would be undefined.
    if (bytes >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

nlohmann::ordered_json status_json(const UiModelStatus& status)
{
    // Starts as JSON null and becomes an object with the first key. The byte counts are added only
    // for a download, so a finished model gives just {"kind":"ready"}.
    nlohmann::ordered_json value;
    switch (status.kind) {
    case UiModelStatusKind::NotDownloaded: value["kind"] = "notDownloaded"; break;
    case UiModelStatusKind::Downloading:
        value["kind"] = "downloading";
        value["downloaded"] = status.downloaded;
        value["total"] = status.total;
        break;
    case UiModelStatusKind::Ready: value["kind"] = "ready"; break;
    case UiModelStatusKind::Corrupt: value["kind"] = "corrupt"; break;
    }
    return value;
}

} // namespace

UiModelStatus ui_model_status(const ModelStatus& status, std::uint64_t total)
{
    switch (status.kind) {
    // Leaves the switch for the shared return below, which also serves a kind that no case names.
    case ModelStatusKind::NotDownloaded: break;
    case ModelStatusKind::Downloading:
        return { UiModelStatusKind::Downloading, bytes_at_percent(status.percent, total), total };
    case ModelStatusKind::Ready: return { UiModelStatusKind::Ready };
    case ModelStatusKind::Corrupt: return { UiModelStatusKind::Corrupt };
    }
    return { UiModelStatusKind::NotDownloaded };
}

UiModel build_ui_model(const ModelStore& store, const ModelInfo& model, bool dedicated_gpu)
{
    // Sums all files of the model, because the store's percent is applied to the model as a whole.
    std::uint64_t total = 0;
    for (const auto& file : model.files)
        total += file.size;
    // The id prefix decides the family word and the attribution: a record "custom-tiny" of the
    // Whisper family is shown as "custom" with no credit line. The is_custom flag comes from the
    // store instead, so the two need not agree.
    bool custom = model.id.starts_with("custom-");

    // Designated initializers have to follow the field order of UiModel. The translation flag
    // looks at the real family, even for a custom model: Whisper with "multi" in its languages
    // qualifies unless "turbo" appears in the id, so whisper-base could qualify but
    // whisper-large-v3-turbo-q5_0 can't.
    return UiModel {
        .id = model.id,
        .name = model.name,
        .family = std::string(custom ? "custom" : page_family_word(model.family)),
        .backend = std::string(backend_word(model.backend)),
        .languages = model.languages,
        .size_mb = model.size_mb,
        .accuracy = model.accuracy,
        .speed = model.speed,
        .recommended_for = adjusted_recommendations(model.recommended_for, model.id, dedicated_gpu),
        .license = model.license,
        .attribution = custom ? std::nullopt : std::optional<std::string>(credit_line(model.family)),
        .streaming = model.streaming,
        .translates = model.family == ModelFamily::Whisper && list_contains(model.languages, "multi")
                      && model.id.find("turbo") == std::string::npos,
        // The page drops the row of a custom model once it is deleted; every other row
        // stays and offers the download again.
        .is_custom = !store.offers_download(model),
        .status = ui_model_status(store.model_status(model.id), total),
    };
}

std::string write_ui_model_status_json(const UiModelStatus& status)
{
    return base::compact_json(status_json(status));
}

std::string write_ui_model_json(const UiModel& row)
{
    // An ordered object keeps its keys as inserted, so the order of these assignments is the order
    // in the output.
    nlohmann::ordered_json value;
    value["id"] = row.id;
    value["name"] = row.name;
    value["family"] = row.family;
    value["backend"] = row.backend;
    value["languages"] = row.languages;
    value["sizeMb"] = row.size_mb;
    // The JSON library treats the 8-bit ratings as integers, so a 4 is written as 4 and not as a
    // character.
    value["accuracy"] = row.accuracy;
    value["speed"] = row.speed;
    value["recommendedFor"] = row.recommended_for;
    value["license"] = row.license;
    // A missing attribution is written as null, so the key is present in every row.
    value["attribution"] = row.attribution ? nlohmann::ordered_json(*row.attribution) : nlohmann::ordered_json();
    value["streaming"] = row.streaming;
    value["translates"] = row.translates;
    value["isCustom"] = row.is_custom;
    value["status"] = status_json(row.status);
    return base::compact_json(value);
}

} // namespace tobrin::engine
