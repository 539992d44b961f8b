#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tobrin::engine {

enum class EngineErrorKind {
    UnknownModel,
    NotDownloaded,
    AlreadyDownloading,
    Cancelled,
    ChecksumMismatch,
    Network,
    InvalidModel,
    NoGpu,
    StreamingModel,
    NotStreaming,
    Transcription,
    Io,
    InvalidCatalog,
};

// The one error of the speech engine library. Its message is what the user reads,
// so every text is fixed; the values it carries are copies owned by the error.
class [[nodiscard]] EngineError {
public:
    static EngineError unknown_model(std::string id);
    static EngineError not_downloaded(std::string id);
    static EngineError already_downloading(std::string id);
    static EngineError cancelled();
    static EngineError checksum_mismatch(std::string file, std::string expected, std::string actual);
    static EngineError network(std::string text);
    static EngineError invalid_model(const std::filesystem::path& path, std::string reason);
    static EngineError no_gpu(std::uint64_t index);
    static EngineError streaming_model(std::string id);
    static EngineError not_streaming(std::string id);
    static EngineError transcription(std::string text);
    static EngineError io(std::error_code);
    // For I/O failures whose description does not come from an errno, such as a
    // library's own text for a damaged archive.
    static EngineError io(std::string description);
    // A model catalog that cannot be used; the reason names the entry at fault.
    static EngineError invalid_catalog(std::string reason);

    EngineErrorKind kind() const { return m_kind; }
    std::string_view message() const { return m_message; }

    // The model id, the transfer error text, the file of a checksum mismatch, the
    // path of an invalid model...: the first value the error carries.
    const std::string& detail() const { return m_subject; }

    bool operator==(const EngineError&) const = default;

private:
    EngineError(EngineErrorKind kind, std::string subject, std::string message);

    EngineErrorKind m_kind;
    std::string m_subject;
    std::string m_message;
};

// A path as the user should read it: invalid UTF-8 sequences become U+FFFD rather
// than disappearing.
std::string display_path(const std::filesystem::path&);

} // namespace tobrin::engine
