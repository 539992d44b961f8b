#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::desktop {

inline constexpr std::string_view kAssetScheme = "asset";

enum class Recursive { No, Yes };

// The folders whose files the asset:// scheme may serve (recordings, for <audio>).
// It only grows; a request is served only when the file, with every symlink
// resolved, lies inside an allowed folder.
class AssetScope {
public:
    void allow_directory(const std::filesystem::path&, Recursive);

    // The resolved file when `path` is inside the scope and is a regular file.
    std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) const;

private:
    struct Allowed {
        std::filesystem::path folder; // canonical
        Recursive recursive;
    };
    mutable std::mutex m_mutex;
    std::vector<Allowed> m_allowed;
};

// The address under which the page loads a local file through the scope.
std::string asset_url(const std::filesystem::path&);

// The file path an asset:// request names (its URL path, still percent-encoded).
std::filesystem::path asset_request_path(std::string_view url_path);

struct ByteRange {
    std::uint64_t first;
    std::uint64_t last; // inclusive
};

enum class RangeParse { Whole, Partial, Unsatisfiable };

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range of a file of `size` bytes.
// Anything this does not understand (several ranges, other units) gives the whole
// file, as HTTP allows.
RangeParse parse_byte_range(std::string_view header, std::uint64_t size, ByteRange& range);

} // namespace tobrin::desktop
