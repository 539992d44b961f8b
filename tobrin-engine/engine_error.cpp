#include "tobrin-engine/engine_error.h"

#include <fmt/format.h>

namespace tobrin::engine {

namespace {

// Length of the valid UTF-8 sequence at the start of `text`, or the length of its
// longest invalid prefix negated (at least one byte), the way a lossy decoder
// replaces one maximal invalid subpart by one U+FFFD.
int utf8_sequence(std::string_view text)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= text.size())
            return -i;
        unsigned char next = byte(static_cast<std::size_t>(i));
        if (next < low || next > high)
            return -i;
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

} // namespace

bool is_valid_utf8(std::string_view text)
{
    while (!text.empty()) {
        int length = utf8_sequence(text);
        if (length < 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(length));
    }
    return true;
}

std::string lossy_utf8(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        int length = utf8_sequence(text);
        if (length > 0) {
            result.append(text.substr(0, static_cast<std::size_t>(length)));
            text.remove_prefix(static_cast<std::size_t>(length));
        } else {
            result.append("\xEF\xBF\xBD");
            text.remove_prefix(static_cast<std::size_t>(-length));
        }
    }
    return result;
}

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

EngineError::EngineError(EngineErrorKind kind, std::string subject, std::string message)
    : m_kind(kind)
    , m_subject(std::move(subject))
    , m_message(std::move(message))
{
}

EngineError EngineError::unknown_model(std::string id)
{
    auto message = fmt::format("unknown model id: {}", id);
    return { EngineErrorKind::UnknownModel, std::move(id), std::move(message) };
}

EngineError EngineError::not_downloaded(std::string id)
{
    auto message = fmt::format("model {} is not downloaded", id);
    return { EngineErrorKind::NotDownloaded, std::move(id), std::move(message) };
}

EngineError EngineError::already_downloading(std::string id)
{
    auto message = fmt::format("model {} is already downloading", id);
    return { EngineErrorKind::AlreadyDownloading, std::move(id), std::move(message) };
}

EngineError EngineError::cancelled() { return { EngineErrorKind::Cancelled, {}, "download cancelled" }; }

EngineError EngineError::checksum_mismatch(std::string file, std::string expected, std::string actual)
{
    auto message = fmt::format("checksum mismatch for {}: expected {}, got {}", file, expected, actual);
    return { EngineErrorKind::ChecksumMismatch, std::move(file), std::move(message) };
}

EngineError EngineError::network(std::string text)
{
    auto message = fmt::format("network error: {}", text);
    return { EngineErrorKind::Network, std::move(text), std::move(message) };
}

EngineError EngineError::invalid_model(const std::filesystem::path& path, std::string reason)
{
    auto shown = display_path(path);
    auto message = fmt::format("invalid model file {}: {}", shown, reason);
    return { EngineErrorKind::InvalidModel, std::move(shown), std::move(message) };
}

EngineError EngineError::no_gpu(std::uint64_t index)
{
    return { EngineErrorKind::NoGpu, std::to_string(index), fmt::format("no GPU with index {}", index) };
}

EngineError EngineError::streaming_model(std::string id)
{
    auto message = fmt::format("model {} is a streaming model; open it with load_streaming", id);
    return { EngineErrorKind::StreamingModel, std::move(id), std::move(message) };
}

EngineError EngineError::not_streaming(std::string id)
{
    auto message = fmt::format("model {} is not a streaming model; open it with load", id);
    return { EngineErrorKind::NotStreaming, std::move(id), std::move(message) };
}

EngineError EngineError::transcription(std::string text)
{
    auto message = fmt::format("transcription failed: {}", text);
    return { EngineErrorKind::Transcription, std::move(text), std::move(message) };
}

EngineError EngineError::io(std::error_code error) { return io(error.message()); }

EngineError EngineError::io(std::string description)
{
    auto message = fmt::format("i/o error: {}", description);
    return { EngineErrorKind::Io, std::move(description), std::move(message) };
}

EngineError EngineError::invalid_catalog(std::string reason)
{
    auto message = fmt::format("invalid model catalog: {}", reason);
    return { EngineErrorKind::InvalidCatalog, std::move(reason), std::move(message) };
}

} // namespace tobrin::engine
