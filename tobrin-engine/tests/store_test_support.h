#pragma once

// What the model store's tests share: a model host on the loopback interface,
// generated model files and archives, and engine slots that record their calls.

#include "tobrin-engine/store.h"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <ostream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tobrin::engine {

inline void PrintTo(const DownloadOutcome& outcome, std::ostream* out)
{
    static constexpr const char* kKinds[] = { "Done", "Cancelled", "Failure" };
    *out << kKinds[static_cast<int>(outcome.kind)] << "(" << outcome.message << ")";
}

} // namespace tobrin::engine

namespace tobrin::engine::test {

inline std::string make_bytes(std::size_t size, unsigned seed = 1)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

inline std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

struct SeenRequest {
    std::string path;
    std::string range;
    std::string user_agent;
    std::string accept;
};

// A cpp-httplib server on 127.0.0.1 with one behaviour per path; unknown paths
// answer 404. Bodies that should stall wait at a gate the test opens.
class ModelHost {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    ModelHost()
    {
        m_server.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            Handler handler;
            {
                std::lock_guard lock(m_mutex);
                m_seen.push_back({ request.path, request.get_header_value("Range"),
                                   request.get_header_value("User-Agent"), request.get_header_value("Accept") });
                if (auto found = m_handlers.find(request.path); found != m_handlers.end())
                    handler = found->second;
            }
            if (handler)
                handler(request, response);
            else
                response.status = 404;
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            throw std::runtime_error("cannot bind the model host");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() does nothing until the accept loop runs; a host stopped before that
        // would never end. The socket listens already, so this is a short wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_server.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    ~ModelHost()
    {
        open_gate();
        m_server.stop();
        m_thread.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string url(const std::string& path) const { return base() + path; }

    void on(const std::string& path, Handler handler)
    {
        std::lock_guard lock(m_mutex);
        m_handlers[path] = std::move(handler);
    }

    // The body as a plain file: cpp-httplib answers a Range request with 206.
    void serve(const std::string& path, std::string body)
    {
        on(path, [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/octet-stream");
        });
    }

    // Announces the whole body's length, sends `first` bytes, then waits at the gate
    // before sending the rest (or, with `die`, drops the connection instead).
    void serve_stalling(const std::string& path, std::string body, std::size_t first, bool die = false)
    {
        on(path, [this, body = std::move(body), first, die](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                body.size(), "application/octet-stream",
                [this, body, first, die](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset < first)
                        return sink.write(body.data() + offset, first - offset);
                    if (die)
                        return false;
                    wait_for_gate();
                    return sink.write(body.data() + offset, body.size() - offset);
                });
        });
    }

    std::vector<SeenRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

    void open_gate()
    {
        {
            std::lock_guard lock(m_mutex);
            m_gate_open = true;
        }
        m_gate.notify_all();
    }

private:
    void wait_for_gate()
    {
        std::unique_lock lock(m_mutex);
        m_gate.wait_for(lock, std::chrono::seconds(30), [this] { return m_gate_open; });
    }

    httplib::Server m_server;
    int m_port { 0 };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_gate;
    bool m_gate_open { false };
    std::map<std::string, Handler> m_handlers;
    std::vector<SeenRequest> m_seen;
};

struct ArchiveEntry {
    enum class Kind { File, Folder, Symlink, Hardlink };
    std::string name;
    std::string content; // data of a file, target of a link
    Kind kind { Kind::File };
};

// A bzip2-compressed pax tar archive written with libarchive.
inline std::string make_tar_bz2(const std::vector<ArchiveEntry>& entries, bool compress = true)
{
    std::string output;
    archive* writer = archive_write_new();
    if (compress)
        archive_write_add_filter_bzip2(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_open(
        writer, &output, nullptr,
        [](archive*, void* client, const void* data, std::size_t size) -> la_ssize_t {
            static_cast<std::string*>(client)->append(static_cast<const char*>(data), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_perm(entry, 0644);
        switch (item.kind) {
        case ArchiveEntry::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
            break;
        case ArchiveEntry::Kind::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case ArchiveEntry::Kind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.content.c_str());
            break;
        case ArchiveEntry::Kind::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.content.c_str());
            break;
        }
        archive_write_header(writer, entry);
        if (item.kind == ArchiveEntry::Kind::File)
            archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return output;
}

// Engine slots that only remember which models they were asked to unload, and what
// the models folder held at that moment.
class RecordingSlots final : public EngineSlots {
public:
    void unload_model(std::string_view id) override
    {
        std::lock_guard lock(m_mutex);
        m_unloaded.emplace_back(id);
    }
    std::vector<std::string> unloaded() const
    {
        std::lock_guard lock(m_mutex);
        return m_unloaded;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_unloaded;
};

// The layout of a whisper.cpp ggml file with small made-up weights: what the
// import's checks walk through, not a model whisper.cpp could use.
struct WhisperFileSpec {
    // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
    // n_text_state, n_text_head, n_text_layer, n_mels, ftype
    std::array<std::int32_t, 11> hparams { 100, 8, 8, 1, 1, 8, 8, 1, 1, 4, 1 };
    std::int32_t n_fft = 201;
    std::int32_t tokens = 10;
    int tensors = -1;           // -1: as many as the layers call for
    std::size_t exact_size = 0; // pads the last tensor to give the file this size
};

inline std::string make_whisper_file(const WhisperFileSpec& spec = {})
{
    std::string bytes;
    auto put = [&](std::int32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
    };
    put(0x67676D6C);
    for (auto value : spec.hparams)
        put(value);
    put(spec.hparams[9]);
    put(spec.n_fft);
    bytes.append(static_cast<std::size_t>(spec.hparams[9]) * static_cast<std::size_t>(spec.n_fft) * 4, '\0');
    put(spec.tokens);
    for (std::int32_t i = 0; i < spec.tokens; ++i) {
        std::string token = "tok" + std::to_string(i);
        put(static_cast<std::int32_t>(token.size()));
        bytes += token;
    }
    int count = spec.tensors >= 0 ? spec.tensors : 11 + 15 * spec.hparams[4] + 24 * spec.hparams[8];
    for (int i = 0; i < count; ++i) {
        std::string name = "tensor." + std::to_string(i);
        bool last = i + 1 == count;
        std::size_t header = 16 + name.size();
        std::int32_t elements = 4;
        std::int32_t type = 0; // F32
        if (last && spec.exact_size > 0) {
            type = 24; // I8: one byte an element, so any size can be reached
            elements = static_cast<std::int32_t>(spec.exact_size - bytes.size() - header);
        }
        put(1);
        put(static_cast<std::int32_t>(name.size()));
        put(type);
        put(elements);
        bytes += name;
        bytes.append(static_cast<std::size_t>(elements) * (type == 0 ? 4 : 1), '\x01');
    }
    return bytes;
}

// Every progress call of a download, for the test thread to wait on.
class ProgressLog {
public:
    DownloadProgressCallback callback()
    {
        return [this](std::uint64_t downloaded, std::uint64_t total) {
            {
                std::lock_guard lock(m_mutex);
                m_calls.emplace_back(downloaded, total);
            }
            m_changed.notify_all();
        };
    }

    // True once a call reported at least `bytes`; false after a deadline far beyond
    // what any machine needs, so a hang fails the test instead of blocking the run.
    bool wait_for(std::uint64_t bytes)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return !m_calls.empty() && m_calls.back().first >= bytes;
        });
    }

    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_calls;
};

} // namespace tobrin::engine::test
