#include "desktop/app_impl.h"
#include "desktop/asset_server.h"

#include "tobrin-base/log.h"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <cctype>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrin::desktop {

namespace {

// A Range answer carries at most this much: <audio> asks again for the rest.
constexpr std::uint64_t kMaxRangeBytes = 4 * 1024 * 1024;

std::string media_type_of(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    for (auto& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::map<std::string, std::string> kTypes {
        { ".wav", "audio/wav" },  { ".mp3", "audio/mpeg" }, { ".ogg", "audio/ogg" },   { ".oga", "audio/ogg" },
        { ".flac", "audio/flac" }, { ".m4a", "audio/mp4" }, { ".webm", "audio/webm" }, { ".png", "image/png" },
        { ".jpg", "image/jpeg" }, { ".jpeg", "image/jpeg" }, { ".webp", "image/webp" },
    };
    auto found = kTypes.find(extension);
    return found == kTypes.end() ? "application/octet-stream" : found->second;
}

void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                           std::string body, const std::vector<std::pair<std::string, std::string>>& headers)
{
    auto* held = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers)
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve_app(WebKitURISchemeRequest* request, gpointer data)
{
    auto* self = static_cast<App::Impl*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    g_object_ref(request);
    // Decompressing the largest script takes milliseconds: off the main thread.
    auto loop = self->loop;
    bool queued = self->pool.spawn([self, loop, request, path] {
        auto response = serve_app_request(self->config.assets, self->config.content_security_policy, path);
        loop->post([request, response = std::move(response)]() mutable {
            std::vector<std::pair<std::string, std::string>> headers;
            if (response.content_security_policy)
                headers.emplace_back("Content-Security-Policy", *response.content_security_policy);
            finish_scheme_request(request, response.status, response.content_type, std::move(response.body), headers);
            g_object_unref(request);
        });
    });
    if (!queued)
        g_object_unref(request);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data)
{
    auto* self = static_cast<App::Impl*>(data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    auto requested = asset_request_path(raw_path ? raw_path : "");
    auto file = self->scope.resolve(requested);
    if (!file) {
        TOBRIN_LOG_WARN(kAppLogTarget, "asset protocol: refused {}", requested.string());
        // With the CORS header the page learns it was refused, not a network error.
        finish_scheme_request(request, 403, "text/plain", "forbidden",
                              { { "Access-Control-Allow-Origin", std::string(kAppOrigin) } });
        return;
    }
    int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        finish_scheme_request(request, 404, "text/plain", "not found",
                              { { "Access-Control-Allow-Origin", std::string(kAppOrigin) } });
        return;
    }
    auto size = static_cast<std::uint64_t>(info.st_size);
    const char* range_header = nullptr;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
        range_header = soup_message_headers_get_one(headers, "Range");
    ByteRange range {};
    RangeParse parsed = range_header ? parse_byte_range(range_header, size, range) : RangeParse::Whole;
    // Pages fetch these across origins (app:// to asset://): only our own may read them.
    std::vector<std::pair<std::string, std::string>> headers { { "Accept-Ranges", "bytes" },
                                                               { "Access-Control-Allow-Origin", std::string(kAppOrigin) } };
    if (parsed == RangeParse::Unsatisfiable) {
        ::close(fd);
        headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
        finish_scheme_request(request, 416, "text/plain", "", headers);
        return;
    }
    if (parsed == RangeParse::Whole) {
        range = { 0, size == 0 ? 0 : size - 1 };
    }
    std::uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
    int status = parsed == RangeParse::Partial ? 206 : 200;
    if (status == 206 && length > kMaxRangeBytes) {
        length = kMaxRangeBytes;
        range.last = range.first + length - 1;
    }
    std::string body(length, '\0');
    std::uint64_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd, body.data() + done, length - done, static_cast<off_t>(range.first + done));
        if (got <= 0)
            break;
        done += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    body.resize(done);
    if (status == 206)
        headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.first + done - 1, size));
    finish_scheme_request(request, status, media_type_of(*file), std::move(body), headers);
}

} // namespace

void App::Impl::register_schemes()
{
    webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), &serve_app, this, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), &serve_asset, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (std::string_view scheme : { kAppScheme, kAssetScheme }) {
        std::string name(scheme);
        // Without both, crossorigin module scripts and media from our schemes do not load.
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
}

} // namespace tobrin::desktop
