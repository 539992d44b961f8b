/*
 * Builds one EngineError through each named constructor and checks the kind and the exact message
 * it yields. Each table row holds a finished error next to its expected kind and text, and one
 * loop compares them. The second test looks at paths with bytes that are not UTF-8, which have to
 * become printable both inside a message and through display_path.
 */
#include "tobrin-engine/engine_error.h"

#include <gtest/gtest.h>

namespace tobrin::engine {
namespace {

TEST(EngineError, MessagesAreFixedTexts)
{
    struct Case {
        EngineError error;
        EngineErrorKind kind;
        std::string message;
    };
    // Arguments go into the text as given: "Whisper-Base" keeps its capitals, and the checksum row
    // keeps "ABC" beside "abd". The io row ends in the system's own wording for the error code.
    const Case cases[] = {
        { EngineError::unknown_model("Whisper-Base"), EngineErrorKind::UnknownModel, "unknown model id: Whisper-Base" },
        { EngineError::not_downloaded("whisper-base"), EngineErrorKind::NotDownloaded,
          "model whisper-base is not downloaded" },
        { EngineError::already_downloading("whisper-base"), EngineErrorKind::AlreadyDownloading,
          "model whisper-base is already downloading" },
        { EngineError::cancelled(), EngineErrorKind::Cancelled, "download cancelled" },
        { EngineError::checksum_mismatch("ggml-base.bin", "ABC", "abd"), EngineErrorKind::ChecksumMismatch,
          "checksum mismatch for ggml-base.bin: expected ABC, got abd" },
        { EngineError::network("http://h/x: HTTP 404 Not Found"), EngineErrorKind::Network,
          "network error: http://h/x: HTTP 404 Not Found" },
        { EngineError::invalid_model("/m/a.tar.bz2", "archive is empty"), EngineErrorKind::InvalidModel,
          "invalid model file /m/a.tar.bz2: archive is empty" },
        { EngineError::no_gpu(3), EngineErrorKind::NoGpu, "no GPU with index 3" },
        { EngineError::streaming_model("z"), EngineErrorKind::StreamingModel,
          "model z is a streaming model; open it with load_streaming" },
        { EngineError::not_streaming("whisper-base"), EngineErrorKind::NotStreaming,
          "model whisper-base is not a streaming model; open it with load" },
        { EngineError::transcription("decoder failed"), EngineErrorKind::Transcription,
          "transcription failed: decoder failed" },
        { EngineError::io(std::make_error_code(std::errc::no_such_file_or_directory)), EngineErrorKind::Io,
          "i/o error: No such file or directory" },
        { EngineError::invalid_catalog("catalog entry 2 has an unusable id"), EngineErrorKind::InvalidCatalog,
          "invalid model catalog: catalog entry 2 has an unusable id" },
    };
    for (const auto& c : cases) {
        // The message is streamed as a label, so a wrong kind names its row.
        EXPECT_EQ(c.error.kind(), c.kind) << c.message;
        EXPECT_EQ(c.error.message(), c.message);
    }
}

TEST(EngineError, InvalidModelPathShowsUnreadableBytesAsReplacementCharacters)
{
    // FF and FE can't begin or continue a UTF-8 character, so each becomes its own U+FFFD (EF BF
    // BD), two in all. E2 82 below is the start of one three-byte character, so it yields a single
    // one.
    auto error = EngineError::invalid_model(std::filesystem::path("/models/bad\xFF\xFEname.bin"), "file too small");
    EXPECT_EQ(error.message(), "invalid model file /models/bad\xEF\xBF\xBD\xEF\xBF\xBDname.bin: file too small");
    // A character cut in two is one replacement, as the store shows the same path.
    EXPECT_EQ(display_path("/models/cut\xE2\x82.bin"), "/models/cut\xEF\xBF\xBD.bin");
}

} // namespace
} // namespace tobrin::engine
