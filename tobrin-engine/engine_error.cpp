/*
 * Builds the errors of the engine library, each from a kind, a subject that `detail()` returns and
 * a finished message. Factories that take a string format the message first and move the string
 * into the subject afterwards. The constructor is private, so other code gets its new errors
 * through these factories.
 */
#include "tobrin-engine/engine_error.h"

#include "tobrin-base/utf8.h"

#include <fmt/format.h>

namespace tobrin::engine {

std::string display_path(const std::filesystem::path& path)
{
    // The result is for showing only: once bytes have been replaced, it may no longer open the
    // file.
    return base::utf8_lossy(path.native());
}

EngineError::EngineError(EngineErrorKind kind, std::string subject, std::string message)
    : m_kind(kind)
    , m_subject(std::move(subject))
    , m_message(std::move(message))
{
}

EngineError EngineError::unknown_model(std::string id)
{
    // Must stay a separate step before the return: the braces are evaluated left to right, so
    // formatting after the move would read an emptied id.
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

EngineError EngineError::cancelled()
{
    // No value to carry, so `detail()` is empty for this kind.
    return { EngineErrorKind::Cancelled, {}, "download cancelled" };
}

EngineError EngineError::checksum_mismatch(std::string file, std::string expected, std::string actual)
{
    // Only the file becomes the subject; the two checksums survive in the message alone.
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
    // Converted once, so subject and message show the same text even for a path with invalid
    // bytes.
    auto shown = display_path(path);
    auto message = fmt::format("invalid model file {}: {}", shown, reason);
    return { EngineErrorKind::InvalidModel, std::move(shown), std::move(message) };
}

EngineError EngineError::no_gpu(std::uint64_t index)
{
    // An integer is not moved from, so formatting inside the braces is fine here.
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

EngineError EngineError::io(std::error_code error)
{
    // Keeps the description but not the numeric code, and leaves kind and prefix to the string
    // overload.
    return io(error.message());
}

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
