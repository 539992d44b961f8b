#include "tobrin-engine/store.h"

#include "tobrin-base/ascii_case.h"
#include "tobrin-engine/store_archive.h"
#include "tobrin-engine/store_io.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tobrin::engine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUserAgent = "Tobrin/0.1.0 (Wolt Labs)";
constexpr long kBodyBlock = 256 * 1024;
constexpr long kMaxRedirects = 10;

using detail::last_error;

std::string_view reason_phrase(long code)
{
    switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
    }
}

std::string status_text(long code)
{
    auto reason = reason_phrase(code);
    return reason.empty() ? std::to_string(code) : fmt::format("{} {}", code, reason);
}

void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Loopback addresses never go through a proxy; the user's own exceptions stay.
std::string no_proxy_list()
{
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : { "no_proxy", "NO_PROXY" }) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            list += ",";
            list += value;
            break;
        }
    }
    return list;
}

// One file's transfer into its ".part" file: decides from the status whether to
// append or start over, streams the body to disk and keeps the counts.
class Transfer {
public:
    Transfer(CURL* curl, const std::string& address, const std::filesystem::path& part, std::uint64_t size,
             std::uint64_t done, std::uint64_t have, DownloadProgress& progress,
             const std::function<void(std::uint64_t)>& report, std::chrono::milliseconds read_timeout)
        : m_curl(curl)
        , m_address(address)
        , m_part(part)
        , m_size(size)
        , m_done(done)
        , m_have(have)
        , m_progress(progress)
        , m_report(report)
        , m_read_timeout(read_timeout)
    {
    }
    ~Transfer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Gives the bytes of the file now in `part`.
    std::expected<std::uint64_t, EngineError> run()
    {
        char error_text[CURL_ERROR_SIZE] = "";
        curl_easy_setopt(m_curl, CURLOPT_URL, m_address.c_str());
        std::string range = fmt::format("{}-", m_have);
        curl_easy_setopt(m_curl, CURLOPT_RANGE, m_have > 0 ? range.c_str() : nullptr);
        curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &Transfer::on_tick);
        curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
        m_last_activity = Clock::now();

        CURLcode result = curl_easy_perform(m_curl);
        curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, nullptr);
        if (m_error)
            return std::unexpected(*m_error);
        // A body that ends early with a known length is an incomplete download, which
        // the size check reports and the next attempt continues.
        if (result != CURLE_OK && result != CURLE_PARTIAL_FILE) {
            std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
            return std::unexpected(EngineError::network(std::move(text)));
        }
        if (!m_started && !start())
            return std::unexpected(*m_error);
        if (::fsync(m_fd) != 0)
            return std::unexpected(EngineError::io(last_error()));
        int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            return std::unexpected(EngineError::io(last_error()));
        return m_have;
    }

private:
    bool fail(EngineError error)
    {
        m_error = std::move(error);
        return false;
    }

    // The response head is in: 206 continues the partial file, any other success
    // starts it over, everything else fails without touching it.
    bool start()
    {
        m_started = true;
        long status = 0;
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
        int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
        if (status == 206 && m_have > 0) {
            flags |= O_APPEND;
        } else if (status >= 200 && status <= 299) {
            m_have = 0;
            flags |= O_TRUNC;
        } else {
            return fail(EngineError::network(fmt::format("{}: HTTP {}", m_address, status_text(status))));
        }
        m_fd = ::open(m_part.c_str(), flags, 0644);
        if (m_fd < 0)
            return fail(EngineError::io(last_error()));
        m_report(m_done + m_have);
        return true;
    }

    bool take(const char* data, std::size_t count)
    {
        if (!m_started && !start())
            return false;
        if (m_progress.cancelled.load())
            return fail(EngineError::cancelled());
        m_last_activity = Clock::now();
        m_have += count;
        if (m_have > m_size) {
            ::close(std::exchange(m_fd, -1));
            if (::unlink(m_part.c_str()) != 0)
                return fail(EngineError::io(last_error()));
            return fail(EngineError::network(fmt::format("{}: more data than expected", m_address)));
        }
        if (!detail::write_all(m_fd, data, count))
            return fail(EngineError::io(last_error()));
        m_report(m_done + m_have);
        return true;
    }

    static std::size_t on_body(char* data, std::size_t, std::size_t count, void* self)
    {
        return static_cast<Transfer*>(self)->take(data, count) ? count : 0;
    }

    static std::size_t on_header(char*, std::size_t, std::size_t count, void* self)
    {
        static_cast<Transfer*>(self)->m_last_activity = Clock::now();
        return count;
    }

    // Runs about once a second even while nothing arrives, so a cancel or a stalled
    // server is noticed without waiting for the next block.
    static int on_tick(void* opaque, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* self = static_cast<Transfer*>(opaque);
        if (self->m_progress.cancelled.load()) {
            self->fail(EngineError::cancelled());
            return 1;
        }
        if (Clock::now() - self->m_last_activity > self->m_read_timeout) {
            auto seconds = std::chrono::duration<double>(self->m_read_timeout).count();
            self->fail(EngineError::network(fmt::format("{}: no data from the server for {} s", self->m_address, seconds)));
            return 1;
        }
        return 0;
    }

    CURL* m_curl;
    const std::string& m_address;
    const std::filesystem::path& m_part;
    std::uint64_t m_size;
    std::uint64_t m_done;
    std::uint64_t m_have;
    DownloadProgress& m_progress;
    const std::function<void(std::uint64_t)>& m_report;
    std::chrono::milliseconds m_read_timeout;
    Clock::time_point m_last_activity {};
    bool m_started { false };
    int m_fd { -1 };
    std::optional<EngineError> m_error;
};

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

std::unique_ptr<CURL, CurlFree> make_client(const ModelStoreOptions& options, const std::string& no_proxy)
{
    init_curl_once();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl)
        return curl;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kBodyBlock);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, no_proxy.c_str());
    return curl;
}

std::optional<std::uint64_t> file_size(const std::filesystem::path& path, bool& regular)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    regular = S_ISREG(info.st_mode);
    return static_cast<std::uint64_t>(info.st_size);
}

} // namespace

std::expected<void, EngineError> ModelStore::run_download(const ModelInfo& model, DownloadProgress& progress,
                                                          const DownloadProgressCallback& callback)
{
    std::function<void(std::uint64_t)> report = [&](std::uint64_t downloaded) {
        progress.downloaded = downloaded;
        if (callback)
            callback(downloaded, progress.total);
    };
    if (check_ready_marker(model.id).kind == ModelStatusKind::Ready) {
        report(progress.total);
        return {};
    }

    auto folder = model_folder(model.id);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(EngineError::io(error));
    // From here on the model is not ready until every file is back in place.
    std::filesystem::remove(folder / kReadyMarkerName, error);

    std::string no_proxy = no_proxy_list();
    auto client = make_client(m_options, no_proxy);
    if (!client)
        return std::unexpected(EngineError::network("the HTTP client could not be created"));
    auto base = model_base();
    std::uint64_t done = 0;
    std::vector<InstalledFile> installed;

    for (const auto& file : model.files) {
        auto path = folder / file.rel_path;
        bool regular = false;
        auto present = file_size(path, regular);
        if (present && *present != file.size) {
            if (!std::filesystem::remove(path, error))
                return std::unexpected(EngineError::io(error));
            present.reset();
        }
        // A finished file of the right size from an earlier attempt is kept as it is.
        if (!present || !regular) {
            std::string address = base ? fmt::format("{}/{}/{}", *base, model.id, file.rel_path) : file.url;
            auto part = path;
            part += ".part";
            bool part_regular = false;
            std::uint64_t have = file_size(part, part_regular).value_or(0);
            if (have > file.size) {
                if (!std::filesystem::remove(part, error))
                    return std::unexpected(EngineError::io(error));
                have = 0;
            }
            if (have != file.size) {
                Transfer transfer(client.get(), address, part, file.size, done, have, progress, report,
                                  m_options.read_timeout);
                auto received = transfer.run();
                if (!received)
                    return std::unexpected(received.error());
                have = *received;
            }
            if (have != file.size)
                return std::unexpected(EngineError::network(
                    fmt::format("{}: incomplete download ({} of {} bytes)", address, have, file.size)));
            auto digest = sha256_file(part, &progress.cancelled);
            if (!digest)
                return std::unexpected(digest.error());
            if (!base::equals_ignoring_ascii_case(*digest, file.sha256)) {
                if (!std::filesystem::remove(part, error))
                    return std::unexpected(EngineError::io(error));
                return std::unexpected(EngineError::checksum_mismatch(file.rel_path, file.sha256, *digest));
            }
            std::filesystem::rename(part, path, error);
            if (error)
                return std::unexpected(EngineError::io(error));
        }
        done += file.size;
        report(done);

        if (file.archive) {
            auto unpacked = extract_model_archive(path, folder, progress.cancelled);
            if (!unpacked)
                return std::unexpected(unpacked.error());
            installed.insert(installed.end(), unpacked->begin(), unpacked->end());
            if (!std::filesystem::remove(path, error))
                return std::unexpected(EngineError::io(error));
        } else {
            installed.push_back({ file.rel_path, file.size });
        }
    }
    return write_ready_marker(folder, installed);
}

} // namespace tobrin::engine
