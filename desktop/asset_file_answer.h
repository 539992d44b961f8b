#pragma once

#include "desktop/asset_scope.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _GInputStream;

namespace tobrin::desktop {

// A Range answer carries at most this much: <audio> asks again for the rest.
inline constexpr std::uint64_t kMaxRangeBytes = 4 * 1024 * 1024;

struct InputStreamUnref {
    void operator()(_GInputStream*) const;
};
using InputStreamHandle = std::unique_ptr<_GInputStream, InputStreamUnref>;

// What the asset:// scheme answers for one local file. The body is a stream over
// the file, positioned at the first byte and ending after `length` bytes: nothing
// of the file is read before the reader asks for it.
struct AssetFileAnswer {
    int status { 200 };
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    InputStreamHandle body;
    std::uint64_t length { 0 };
};

// Checks `requested` against the scope (403 outside it), opens the file (404 when
// it cannot be) and answers `range` (the request's Range header, if any) with
// 206 and Content-Range, or 416 when no byte of it exists. Touches the file
// system: call it off the main thread.
AssetFileAnswer answer_asset_file(const AssetScope&, const std::filesystem::path& requested,
                                  std::optional<std::string_view> range);

// A small answer held in memory (errors, generated text).
AssetFileAnswer memory_answer(int status, std::string content_type, std::string body,
                              std::vector<std::pair<std::string, std::string>> headers);

// The media type a page needs for <audio> and <img> from a file's extension.
std::string media_type_of(const std::filesystem::path&);

} // namespace tobrin::desktop
