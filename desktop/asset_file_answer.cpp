/*
 * Turns a request for a local file into a status, headers and a body stream. answer_asset_file has
 * the scope resolve the path, opens the file, takes its size from the open stream, fits the range
 * to that size and caps it, then seeks and wraps the stream so that it ends with the range. The
 * size must be known before the range is parsed, and the cap applied before Content-Range is
 * written. Refusals and failures go through memory_answer, whose body needs no file.
 */
#include "desktop/asset_file_answer.h"

#include "desktop/asset_server.h"
#include "desktop/bounded_input_stream.h"

#include "tobrin-base/ascii_case.h"
#include "tobrin-base/log.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <array>

namespace tobrin::desktop {

namespace {

constexpr std::string_view kLogTarget = "tobrin_desktop";

// Pages fetch these across origins (app:// to asset://): only our own may read them.
std::pair<std::string, std::string> cors_header()
{
    return { "Access-Control-Allow-Origin", std::string(kAppOrigin) };
}

} // namespace

void InputStreamUnref::operator()(_GInputStream* stream) const
{
    if (stream)
        g_object_unref(stream);
}

std::string media_type_of(const std::filesystem::path& file)
{
    // extension() keeps the dot, so the table's keys have one too. Lowercasing makes "TAKE.WAV"
    // match ".wav".
    std::string extension = base::to_ascii_lowercase(file.extension().string());
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes { {
        { ".wav", "audio/wav" },
        { ".mp3", "audio/mpeg" },
        { ".ogg", "audio/ogg" },
        { ".oga", "audio/ogg" },
        { ".flac", "audio/flac" },
        { ".m4a", "audio/mp4" },
        { ".webm", "audio/webm" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".webp", "image/webp" },
    } };
    for (const auto& [known, type] : kTypes)
        if (extension == known)
            return std::string(type);
    return "application/octet-stream";
}

AssetFileAnswer memory_answer(int status, std::string content_type, std::string body,
                              std::vector<std::pair<std::string, std::string>> headers)
{
    // The GBytes points into this string without copying it, so the string lives on the heap and
    // is deleted by the free function once the last reference to the bytes goes.
    auto* held = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, held);
    AssetFileAnswer answer;
    answer.status = status;
    answer.content_type = std::move(content_type);
    answer.headers = std::move(headers);
    answer.length = g_bytes_get_size(bytes);
    answer.body.reset(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference to the bytes; this drops the one from their creation.
    g_bytes_unref(bytes);
    return answer;
}

AssetFileAnswer answer_asset_file(const AssetScope& scope, const std::filesystem::path& requested,
                                  std::optional<std::string_view> range_header)
{
    auto file = scope.resolve(requested);
    if (!file) {
        TOBRIN_LOG_WARN(kLogTarget, "asset protocol: refused {}", requested.string());
        // With the CORS header the page learns it was refused, not a network error.
        return memory_answer(403, "text/plain", "forbidden", { cors_header() });
    }
    GFile* gfile = g_file_new_for_path(file->c_str());
    GFileInputStream* opened = g_file_read(gfile, nullptr, nullptr);
    g_object_unref(gfile);
    // Asking the open stream rather than the path ties the size to the very file that will be
    // read.
    GFileInfo* info = opened ? g_file_input_stream_query_info(opened, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr)
                             : nullptr;
    if (!info) {
        if (opened)
            g_object_unref(opened);
        return memory_answer(404, "text/plain", "not found", { cors_header() });
    }
    InputStreamHandle stream(G_INPUT_STREAM(opened));
    auto size = static_cast<std::uint64_t>(std::max<goffset>(0, g_file_info_get_size(info)));
    g_object_unref(info);

    // Exposed, or a page fetching across origins could not learn the file's size.
    std::vector<std::pair<std::string, std::string>> headers { { "Accept-Ranges", "bytes" },
                                                               cors_header(),
                                                               { "Access-Control-Expose-Headers", "Content-Range" } };
    ByteRange range { 0, size == 0 ? 0 : size - 1 };
    RangeParse parsed = range_header ? parse_byte_range(*range_header, size, range) : RangeParse::Whole;
    if (parsed == RangeParse::Unsatisfiable) {
        headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
        return memory_answer(416, "text/plain", "", std::move(headers));
    }
    // An empty file has range 0 to 0, which the formula would count as one byte.
    std::uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
    if (parsed == RangeParse::Partial) {
        // A whole-file answer is not capped. For "bytes=0-" on 10000000 bytes, length falls from
        // 10000000 to 4194304 and last becomes 4194303, so Content-Range names what is really
        // sent.
        length = std::min(length, kMaxRangeBytes);
        range.last = range.first + length - 1;
        headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, size));
    }
    if (range.first > 0
        && !g_seekable_seek(G_SEEKABLE(stream.get()), static_cast<goffset>(range.first), G_SEEK_SET, nullptr, nullptr))
        return memory_answer(404, "text/plain", "not found", { cors_header() });

    AssetFileAnswer answer;
    answer.status = parsed == RangeParse::Partial ? 206 : 200;
    // The type follows the resolved name: a link "a.wav" that points to "b.mp3" gives audio/mpeg.
    answer.content_type = media_type_of(*file);
    answer.headers = std::move(headers);
    answer.length = length;
    // The bounded stream takes its own reference, so the file stays open when `stream` releases
    // its one on return.
    answer.body.reset(bounded_input_stream_new(stream.get(), length));
    return answer;
}

} // namespace tobrin::desktop
