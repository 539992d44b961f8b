/*
 * Fetches a model's files over HTTP, verifies them and marks the model ready.
 * ModelStore::run_download takes the files in catalog order: each one is streamed by a Transfer
 * into a ".part" file, hashed, renamed to its final name and, if it is an archive, unpacked; the
 * marker is written after the last. What lies on disk is the only memory between attempts, so the
 * size of a ".part" file decides where the next one resumes. Progress and cancellation are shared
 * with other threads through the atomics of DownloadProgress.
 */
#include "tobrin-engine/store.h"

#include "tobrin-base/ascii_case.h"
#include "tobrin-base/http.h"
#include "tobrin-base/private_folders.h"
#include "tobrin-engine/store_archive.h"
#include "tobrin-engine/store_io.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tobrin::engine {

namespace {

constexpr std::string_view kUserAgent = "Tobrin/0.1.0 (Wolt Labs)";
constexpr std::size_t kBodyBlock = 256 * 1024;
constexpr int kMaxRedirects = 10;

using detail::last_error;

// Gives an empty view for a code not listed, which status_text relies on.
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

// 404 gives "404 Not Found"; a code without a phrase, such as 599, gives just "599".
std::string status_text(long code)
{
    auto reason = reason_phrase(code);
    return reason.empty() ? std::to_string(code) : fmt::format("{} {}", code, reason);
}

// Loopback addresses never go through a proxy; the user's own exceptions stay.
std::string no_proxy_list()
{
    // The first variable that is not empty wins and the other is ignored; an empty no_proxy counts
    // as unset, so NO_PROXY is still read.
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

// The download configuration of the HTTP client: one client per download, its
// connection kept from one file of the model to the next.
base::HttpClientConfig download_client_config(const ModelStoreOptions& options)
{
    // The read timeout is not set here: Transfer::run passes it with each request as the stall
    // limit.
    base::HttpClientConfig config;
    config.user_agent = std::string(kUserAgent);
    config.log_target = "tobrin_engine::download";
    config.connect_timeout = options.connect_timeout;
    config.max_idle_transfers = 1;
    config.max_redirects = kMaxRedirects;
    config.receive_buffer = kBodyBlock;
    config.no_proxy = no_proxy_list();
    return config;
}

// One file's transfer into its ".part" file: decides from the status whether to
// append or start over, streams the body to disk and keeps the counts.
class Transfer {
public:
    // `address`, `part`, `progress` and `report` are kept as references and must outlive the
    // transfer. `done` counts the bytes of the model's earlier files, `have` those already in this
    // file's ".part", so their sum is the progress of the whole model.
    Transfer(base::HttpClient& client, const std::string& address, const std::filesystem::path& part,
             std::uint64_t size, std::uint64_t done, std::uint64_t have, DownloadProgress& progress,
             const std::function<void(std::uint64_t)>& report, std::chrono::milliseconds read_timeout)
        : m_client(client)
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
    // Covers the ways out on which run() has not closed the file itself; m_fd is -1 once someone
    // else has.
    ~Transfer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Gives the bytes of the file now in `part`.
    std::expected<std::uint64_t, EngineError> run()
    {
        base::HttpRequest request;
        request.url = m_address;
        // Only a wish: start() learns from the status whether the server honoured it.
        request.resume_from = m_have;
        // Bounds the wait for the head and for each piece of the body; a large model
        // on a slow line may take hours, so there is no limit on the whole.
        request.stall_limit = m_read_timeout;
        // The callbacks stop the transfer by returning false, and each does so through fail(), so
        // m_error then holds the reason.
        base::HttpReceiver receiver;
        receiver.on_head = [this](const base::HttpHead& head) { return start(head); };
        receiver.on_body = [this](std::string_view piece) { return take(piece); };
        receiver.keep_going = [this] {
            if (!m_progress.cancelled.load())
                return true;
            return fail(EngineError::cancelled());
        };

        auto sent = m_client.send(request, receiver);
        // Comes before the look at `sent`, so that a cancel or a disk error is reported as itself
        // and not as an interrupted transfer.
        if (m_error)
            return std::unexpected(*m_error);
        // A body that ends early with a known length is an incomplete download, which
        // the size check reports and the next attempt continues.
        if (!sent && sent.error().kind != base::HttpFailureKind::CutOff) {
            if (sent.error().kind == base::HttpFailureKind::Stalled)
                return std::unexpected(EngineError::network(fmt::format("{}: {}", m_address, sent.error().text)));
            return std::unexpected(EngineError::network(std::move(sent.error().text)));
        }
        // Without a response head start() never ran and no file is open, so the fsync below would
        // have nothing to work on.
        if (!m_started)
            return std::unexpected(EngineError::network(fmt::format("{}: the server sent no answer", m_address)));
        // The data must reach the disk before run_download renames the file, because a later
        // attempt accepts a finished name by its size alone, without hashing it again.
        if (::fsync(m_fd) != 0)
            return std::unexpected(EngineError::io(last_error()));
        // The descriptor is given up before close is called, so the destructor does not close it a
        // second time when close reports an error.
        int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            return std::unexpected(EngineError::io(last_error()));
        return m_have;
    }

private:
    // Returns false in every case, so a callback can record the error and stop the transfer in one
    // statement.
    bool fail(EngineError error)
    {
        m_error = std::move(error);
        return false;
    }

    // The response head is in: 206 continues the partial file, any other success
    // starts it over, everything else fails without touching it. A file the server
    // announces as longer than the catalog's is not the one listed, and fails before
    // a byte of it is fetched.
    bool start(const base::HttpHead& head)
    {
        m_started = true;
        long status = head.status;
        int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
        // With 400 of 1000 bytes on disk, a 206 appends from byte 400, while a 200 sends the whole
        // file, so the count returns to 0 and the file is truncated. A 206 with nothing on disk
        // takes the second branch too.
        if (status == 206 && m_have > 0) {
            flags |= O_APPEND;
        } else if (status >= 200 && status <= 299) {
            m_have = 0;
            flags |= O_TRUNC;
        } else {
            return fail(EngineError::network(fmt::format("{}: HTTP {}", m_address, status_text(status))));
        }
        // When the server names no complete length, the running count in take() is what catches an
        // oversized file. ENOENT is fine here, since a first attempt has not created the ".part"
        // file yet.
        if (head.complete_length && *head.complete_length > m_size) {
            if (::unlink(m_part.c_str()) != 0 && errno != ENOENT)
                return fail(EngineError::io(last_error()));
            return fail(EngineError::network(fmt::format("{}: more data than expected", m_address)));
        }
        // The user's alone, as every file of the data folder: the models folder may be
        // one the user named and shares.
        m_fd = ::open(m_part.c_str(), flags, 0600);
        if (m_fd < 0)
            return fail(EngineError::io(last_error()));
        // Reported before any body arrives, so a resume shows at once. With 1000 bytes of earlier
        // files and 400 on disk, this gives 1400 after a 206 and falls back to 1000 after a
        // restart.
        m_report(m_done + m_have);
        return true;
    }

    bool take(std::string_view piece)
    {
        // Tested before the piece is written, so the ".part" file ends at the previous piece and
        // can be resumed.
        if (m_progress.cancelled.load())
            return fail(EngineError::cancelled());
        // Counted before the write. If the write fails, the count is ahead of the file, which does
        // no harm: run() returns the error and the next attempt takes the size from disk.
        m_have += piece.size();
        // With 900 of 1000 bytes present, a piece of 200 makes 1100. The piece is not written, and
        // the file goes as well, since what it holds cannot be the start of the listed file.
        if (m_have > m_size) {
            ::close(std::exchange(m_fd, -1));
            if (::unlink(m_part.c_str()) != 0)
                return fail(EngineError::io(last_error()));
            return fail(EngineError::network(fmt::format("{}: more data than expected", m_address)));
        }
        if (!detail::write_all(m_fd, piece.data(), piece.size()))
            return fail(EngineError::io(last_error()));
        m_report(m_done + m_have);
        return true;
    }

    base::HttpClient& m_client;
    const std::string& m_address;
    const std::filesystem::path& m_part;
    std::uint64_t m_size;
    std::uint64_t m_done;
    // Starts as the size of the ".part" file, is settled by start() and grows in take(); run()
    // returns it.
    std::uint64_t m_have;
    DownloadProgress& m_progress;
    const std::function<void(std::uint64_t)>& m_report;
    std::chrono::milliseconds m_read_timeout;
    bool m_started { false };
    int m_fd { -1 };
    // The first thing run() looks at after the transfer; empty as long as no callback has failed.
    std::optional<EngineError> m_error;
};

// Follows links, and gives nothing for any failed stat, not only for a missing file; `regular` is
// then left as the caller set it.
std::optional<std::uint64_t> file_size(const std::filesystem::path& path, bool& regular)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    regular = S_ISREG(info.st_mode);
    return static_cast<std::uint64_t>(info.st_size);
}

} // namespace

// Stops at the first error and leaves finished files and a usable ".part" file where they are, so
// calling it again continues the work.
std::expected<void, EngineError> ModelStore::run_download(const ModelInfo& model, DownloadProgress& progress,
                                                          const DownloadProgressCallback& callback)
{
    // Has to be a std::function and not a plain lambda: Transfer keeps a reference to it, and a
    // lambda would be converted into a temporary that is gone before run() is called.
    std::function<void(std::uint64_t)> report = [&](std::uint64_t downloaded) {
        progress.downloaded = downloaded;
        if (callback)
            callback(downloaded, progress.total);
    };
    // Reports the full total, so a listener sees a completed download although nothing was
    // fetched.
    if (check_ready_marker(model.id).kind == ModelStatusKind::Ready) {
        report(progress.total);
        return {};
    }

    auto folder = model_folder(model.id);
    std::error_code error = base::create_private_folders(folder);
    if (error)
        return std::unexpected(EngineError::io(error));
    // From here on the model is not ready until every file is back in place.
    std::filesystem::remove(folder / kReadyMarkerName, error);

    auto client = base::HttpClient::create(download_client_config(m_options));
    if (!client)
        return std::unexpected(
            EngineError::network(fmt::format("the HTTP client could not be created: {}", client.error().kind_text())));
    // Read once, so all files of the model come from the same place.
    auto base = model_base();
    std::uint64_t done = 0;
    // Becomes the marker's list. An archive is represented by the files unpacked from it, not by
    // itself, because it is deleted afterwards.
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
            // A configured base replaces the catalog's address completely, and the path is built
            // from the model's id and the file's relative path.
            std::string address = base ? fmt::format("{}/{}/{}", *base, model.id, file.rel_path) : file.url;
            auto part = path;
            part += ".part";
            bool part_regular = false;
            std::uint64_t have = file_size(part, part_regular).value_or(0);
            // Longer than the listed file, so it cannot be a beginning of it; the transfer starts
            // from 0.
            if (have > file.size) {
                if (!std::filesystem::remove(part, error))
                    return std::unexpected(EngineError::io(error));
                have = 0;
            }
            // A ".part" file of full size, left by an attempt that ended before the rename, needs
            // no request and goes straight to the hash.
            if (have != file.size) {
                Transfer transfer(**client, address, part, file.size, done, have, progress, report,
                                  m_options.read_timeout);
                auto received = transfer.run();
                if (!received)
                    return std::unexpected(received.error());
                have = *received;
            }
            // The short file stays: with 600 of 1000 bytes, the next attempt asks for the rest
            // from byte 600.
            if (have != file.size)
                return std::unexpected(EngineError::network(
                    fmt::format("{}: incomplete download ({} of {} bytes)", address, have, file.size)));
            // Hashes the whole file, including bytes from earlier attempts, so a resume that
            // joined two different versions is noticed.
            auto digest = sha256_file(part, &progress.cancelled);
            if (!digest)
                return std::unexpected(digest.error());
            // The file must go: at full size it would skip the transfer next time and fail this
            // same check again.
            if (!base::equals_ignoring_ascii_case(*digest, file.sha256)) {
                if (!std::filesystem::remove(part, error))
                    return std::unexpected(EngineError::io(error));
                return std::unexpected(EngineError::checksum_mismatch(file.rel_path, file.sha256, *digest));
            }
            // Both names are in one folder, so the file appears under its final name in a single
            // step, and only once its hash has matched.
            std::filesystem::rename(part, path, error);
            if (error)
                return std::unexpected(EngineError::io(error));
        }
        // Kept files count as well, so the total is reached even when little was fetched. Archives
        // count with their packed size.
        done += file.size;
        report(done);

        // Also runs for an archive kept from an earlier attempt, whose unpacking may not have
        // finished.
        if (file.archive) {
            auto unpacked = extract_model_archive(path, folder, progress.cancelled);
            if (!unpacked)
                return std::unexpected(unpacked.error());
            installed.insert(installed.end(), unpacked->begin(), unpacked->end());
            // Removed only after unpacking succeeded; after a failure it stays, and the next
            // attempt can unpack it without fetching it again.
            if (!std::filesystem::remove(path, error))
                return std::unexpected(EngineError::io(error));
        } else {
            installed.push_back({ file.rel_path, file.size });
        }
    }
    // Must stay the last step, since the marker declares every listed file to be in place.
    return write_ready_marker(folder, installed);
}

} // namespace tobrin::engine
