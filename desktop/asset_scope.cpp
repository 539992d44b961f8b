/*
 * Decides which local files may be served, and translates between file paths, asset URLs and Range
 * headers. A request's URL path goes through asset_request_path to become a file path, which
 * resolve then checks against the folders added by allow_directory. The folder list is shared
 * between threads under a mutex, while the free functions keep no state.
 */
#include "desktop/asset_scope.h"

#include "desktop/asset_server.h"
#include "tobrin-base/percent_encoding.h"

#include <charconv>
#include <system_error>

namespace tobrin::desktop {

void AssetScope::allow_directory(const std::filesystem::path& folder, Recursive recursive)
{
    std::error_code error;
    // The weak form also accepts a folder that does not exist yet. The file system is consulted
    // before the lock is taken, so slow disks do not hold up resolve.
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error);
    if (error)
        return;
    std::lock_guard lock(m_mutex);
    m_allowed.push_back({ canonical, recursive });
}

std::optional<std::filesystem::path> AssetScope::resolve(const std::filesystem::path& path) const
{
    if (!path.is_absolute())
        return std::nullopt;
    std::error_code error;
    // canonical() resolves every symlink and "..": a link inside the folder that
    // points outside it is judged by where it points.
    auto file = std::filesystem::canonical(path, error);
    if (error || !std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    for (const auto& allowed : m_allowed) {
        // Comparing by components keeps siblings out: "/data/rec2/a.wav" relative to "/data/rec"
        // is "../rec2/a.wav", although the text begins alike.
        auto relative = file.lexically_relative(allowed.folder);
        if (relative.empty() || *relative.begin() == "..")
            continue;
        // A direct child has one component, such as "a.wav"; "old/a.wav" has two and needs a
        // recursive folder. On a mismatch the loop goes on, as a later entry may still allow the
        // file.
        if (allowed.recursive == Recursive::Yes || std::distance(relative.begin(), relative.end()) == 1)
            return file;
    }
    return std::nullopt;
}

std::string asset_url(const std::filesystem::path& path)
{
    return std::string(kAssetScheme) + "://localhost/" + base::percent_encode(path.string());
}

std::filesystem::path asset_request_path(std::string_view url_path)
{
    // The separator is removed before decoding, so "/%2Fdata%2Fa.wav" becomes "/data/a.wav" and
    // stays absolute, as resolve demands.
    if (url_path.starts_with('/'))
        url_path.remove_prefix(1);
    return std::filesystem::path(base::percent_decode(url_path));
}

// Writes `range` just when it returns Partial, so the caller's preset survives otherwise.
RangeParse parse_byte_range(std::string_view header, std::uint64_t size, ByteRange& range)
{
    constexpr std::string_view kUnit = "bytes=";
    if (!header.starts_with(kUnit) || header.find(',') != std::string_view::npos)
        return RangeParse::Whole;
    header.remove_prefix(kUnit.size());
    auto dash = header.find('-');
    if (dash == std::string_view::npos)
        return RangeParse::Whole;
    auto number = [](std::string_view text, std::uint64_t& value) {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be digits: trailing characters, an empty text or a number too large
        // for 64 bits all fail.
        return error == std::errc() && end == text.data() + text.size() && !text.empty();
    };
    std::string_view first_text = header.substr(0, dash);
    std::string_view last_text = header.substr(dash + 1);
    std::uint64_t first = 0, last = 0;
    if (first_text.empty()) { // the last n bytes
        if (!number(last_text, last))
            return RangeParse::Whole;
        if (last == 0 || size == 0)
            return RangeParse::Unsatisfiable;
        // With size 1000, "bytes=-300" gives 700 to 999, and "bytes=-2000" gives 0 to 999.
        range = { last >= size ? 0 : size - last, size - 1 };
        return RangeParse::Partial;
    }
    if (!number(first_text, first))
        return RangeParse::Whole;
    if (last_text.empty())
        last = size == 0 ? 0 : size - 1;
    else if (!number(last_text, last) || last < first)
        return RangeParse::Whole;
    if (first >= size)
        return RangeParse::Unsatisfiable;
    // An end past the file is cut back: "bytes=200-5000" of 1000 bytes gives 200 to 999.
    range = { first, std::min(last, size - 1) };
    return RangeParse::Partial;
}

} // namespace tobrin::desktop
