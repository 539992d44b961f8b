#include "tobrin-engine/chinese_script.h"

#include "tobrin-base/log.h"
#include "tobrin-base/utf8.h"
#include "tobrin-engine/opencc_library.h"
#include "tobrin-engine/text_chars.h"

#include <array>
#include <exception>
#include <mutex>
#include <optional>

namespace tobrin::engine {

namespace {

constexpr std::string_view kLogTarget = "tobrin_engine::chinese_script";

// An OpenCC instance and the library's functions it is used through.
struct ChineseConverter {
    const OpenccApi* api { nullptr };
    opencc_t instance { nullptr };
};

struct ConverterSlot {
    std::once_flag once;
    std::optional<ChineseConverter> converter;
};

// Filled once per process and never emptied: a converter is shared read-only by every
// thread that converts, up to the end of the process.
std::array<ConverterSlot, 4>& converter_slots()
{
    static auto* slots = new std::array<ConverterSlot, 4>();
    return *slots;
}

const ChineseConverter* converter_for(ChineseScript script)
{
    auto& slot = converter_slots()[static_cast<std::size_t>(script)];
    std::call_once(slot.once, [&] {
        auto api = opencc_library();
        if (!api)
            return; // logged once by the library's opening
        const std::string config(chinese_script_config(script));
        // A bare file name is looked up in OpenCC's own data folder.
        opencc_t instance = (*api)->opencc_open(config.c_str());
        if (instance == reinterpret_cast<opencc_t>(-1) || instance == nullptr) {
            const char* why = (*api)->opencc_error();
            TOBRIN_LOG_WARN(kLogTarget, "Chinese converter {} could not be built: {}", config,
                            why != nullptr ? why : "no reason given");
            return;
        }
        slot.converter = ChineseConverter { *api, instance };
    });
    return slot.converter ? &*slot.converter : nullptr;
}

std::string convert_run(const ChineseConverter& converter, std::string_view run)
{
    try {
        if (char* converted = converter.api->opencc_convert_utf8(converter.instance, run.data(), run.size())) {
            std::string out(converted);
            converter.api->opencc_convert_utf8_free(converted);
            return out;
        }
        const char* why = converter.api->opencc_error();
        TOBRIN_LOG_WARN(kLogTarget, "Chinese conversion failed: {}", why != nullptr ? why : "no reason given");
    } catch (const std::exception& error) {
        TOBRIN_LOG_WARN(kLogTarget, "Chinese conversion failed: {}", error.what());
    } catch (...) {
        TOBRIN_LOG_WARN(kLogTarget, "Chinese conversion failed");
    }
    return std::string(run);
}

} // namespace

std::string_view chinese_script_config(ChineseScript script)
{
    switch (script) {
    case ChineseScript::Simplified: return "t2s.json";
    case ChineseScript::Traditional: return "s2t.json";
    case ChineseScript::TraditionalTaiwan: return "s2twp.json";
    case ChineseScript::TraditionalHongKong: return "s2hk.json";
    }
    return "s2t.json";
}

std::string convert_chinese_script(std::string_view text, ChineseScript script)
{
    const auto* converter = converter_for(script);
    if (!converter)
        return std::string(text);

    // OpenCC stops at a NUL byte and refuses a whole text over one ill-formed
    // sequence, which would drop or leave unconverted everything around it. It is
    // given the well-formed runs between such bytes; the bytes themselves stay.
    std::string out;
    out.reserve(text.size());
    std::size_t run_start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = base::next_code_point(text, pos);
        if (c != base::kIllFormed && c != 0)
            continue;
        if (start > run_start)
            out += convert_run(*converter, text.substr(run_start, start - run_start));
        out.append(text.substr(start, pos - start));
        run_start = pos;
    }
    if (text.size() > run_start)
        out += convert_run(*converter, text.substr(run_start));
    return out;
}

} // namespace tobrin::engine
