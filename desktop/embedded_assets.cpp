/*
 * Serves the page's files from compressed tables in memory, along with the script hashes a page
 * needs. The constructor copies the rows and orders them by key; get() relies on that order to
 * find a row, then has brotli_decompress() unpack it. Keys, compressed bytes and both hash lists
 * remain views, so the tables passed in must outlive the object.
 */
#include "desktop/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace tobrin::desktop {

EmbeddedAssets::EmbeddedAssets(std::span<const EmbeddedAsset> rows,
                               std::span<const std::string_view> global_script_hashes,
                               std::span<const PageScriptHashes> page_script_hashes)
    : m_rows(rows.begin(), rows.end())
    , m_global_hashes(global_script_hashes)
    , m_page_hashes(page_script_hashes)
{
    std::sort(m_rows.begin(), m_rows.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
}

std::optional<std::string> EmbeddedAssets::get(std::string_view key) const
{
    auto found = std::lower_bound(m_rows.begin(), m_rows.end(), key,
                                  [](const EmbeddedAsset& row, std::string_view wanted) { return row.key < wanted; });
    // lower_bound stops at the first key not below the wanted one: with "/a.js" and "/c.js"
    // stored, "/b.js" lands on "/c.js" and is turned down here.
    if (found == m_rows.end() || found->key != key)
        return std::nullopt;
    return brotli_decompress(found->stored);
}

std::vector<std::string> EmbeddedAssets::script_hashes(std::string_view page) const
{
    std::vector<std::string> hashes(m_global_hashes.begin(), m_global_hashes.end());
    for (const auto& entry : m_page_hashes)
        if (entry.page == page)
            hashes.insert(hashes.end(), entry.hashes.begin(), entry.hashes.end());
    return hashes;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream)
{
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder)
        return std::nullopt;
    std::string out;
    out.reserve(stream.size());
    std::array<std::uint8_t, 4096> staging {};
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The decoder pauses whenever staging is full and resumes from the advanced next_in, so 10000
    // bytes of content come out as 4096, 4096 and 1808, the last round leaving available_out at
    // 2288.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = staging.data();
        std::size_t available_out = staging.size();
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(staging.data()), staging.size() - available_out);
    }
    BrotliDecoderDestroyInstance(decoder);
    // NEEDS_MORE_INPUT with nothing left means the stream was cut short; bytes after
    // the end of the stream mean it is not the file we stored.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
        return std::nullopt;
    return out;
}

} // namespace tobrin::desktop
