#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::desktop {

// One file of the page: its request path ("/assets/main.js"; case matters) and one
// complete brotli stream of its content.
struct EmbeddedAsset {
    std::string_view key;
    std::span<const std::uint8_t> stored;
};

// The script hashes a page adds to the global list ('sha256-...' source texts).
struct PageScriptHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

// A constant table of files, as written by the asset generator. Rows are sorted by
// key so that a look-up is an exact-match binary search.
class EmbeddedAssets {
public:
    EmbeddedAssets() = default;
    EmbeddedAssets(std::span<const EmbeddedAsset> rows, std::span<const std::string_view> global_script_hashes,
                   std::span<const PageScriptHashes> page_script_hashes);

    // The decompressed content of the row whose key equals `key` exactly; nothing
    // for an absent key and for a stream that does not decompress. Every call
    // decompresses again into a buffer of the caller's own.
    std::optional<std::string> get(std::string_view key) const;

    std::span<const EmbeddedAsset> list() const { return m_rows; }

    // The global hashes, then the page's own (if it has any).
    std::vector<std::string> script_hashes(std::string_view page) const;

private:
    std::vector<EmbeddedAsset> m_rows;
    std::span<const std::string_view> m_global_hashes;
    std::span<const PageScriptHashes> m_page_hashes;
};

// One whole brotli stream decoded; nothing when it is damaged, truncated, or
// followed by extra bytes.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

} // namespace tobrin::desktop
