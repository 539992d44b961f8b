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
#include <mutex>
#include <ostream>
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

// A whisper.cpp ggml file in the legacy layout with made-up weights: the tensors
// whisper.cpp asks for by name, shape and type, so that its loader accepts the file.
struct WhisperFileLayout {
    // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
    // n_text_state, n_text_head, n_text_layer, n_mels, ftype (1: F16 weights)
    std::array<std::int32_t, 11> hparams { 100, 8, 8, 1, 1, 8, 8, 1, 1, 4, 1 };
    std::int32_t n_fft = 201;
    std::int32_t tokens = 10;
    int tensors = -1;           // fewer than the model needs, to leave some out
    std::size_t exact_size = 0; // appends a last tensor that brings the file to this size
};

inline std::string make_whisper_file(const WhisperFileLayout& layout = {})
{
    std::string bytes;
    auto put = [&](std::int32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
    };
    const auto& h = layout.hparams;
    put(0x67676D6C);
    for (auto value : h)
        put(value);
    put(h[9]);
    put(layout.n_fft);
    bytes.append(static_cast<std::size_t>(h[9]) * static_cast<std::size_t>(layout.n_fft) * 4, '\0');
    put(layout.tokens);
    for (std::int32_t i = 0; i < layout.tokens; ++i) {
        std::string token = "tok" + std::to_string(i);
        put(static_cast<std::int32_t>(token.size()));
        bytes += token;
    }

    constexpr std::int32_t kF32 = 0, kF16 = 1, kI8 = 24;
    struct Tensor {
        std::string name;
        std::int32_t type;
        std::vector<std::int32_t> ne;
    };
    const std::int32_t state = h[2], wide = 4 * h[2];
    std::vector<Tensor> tensors {
        { "encoder.positional_embedding", kF32, { state, h[1] } },
        { "encoder.conv1.weight", kF16, { 3, h[9], state } },
        { "encoder.conv1.bias", kF32, { 1, state } },
        { "encoder.conv2.weight", kF16, { 3, state, state } },
        { "encoder.conv2.bias", kF32, { 1, state } },
        { "encoder.ln_post.weight", kF32, { state } },
        { "encoder.ln_post.bias", kF32, { state } },
        { "decoder.positional_embedding", kF32, { state, h[5] } },
        { "decoder.token_embedding.weight", kF16, { state, h[0] } },
        { "decoder.ln.weight", kF32, { state } },
        { "decoder.ln.bias", kF32, { state } },
    };
    auto block = [&](const std::string& prefix, bool cross) {
        std::vector<std::string> attentions { "attn" };
        if (cross)
            attentions.push_back("cross_attn");
        tensors.push_back({ prefix + "mlp_ln.weight", kF32, { state } });
        tensors.push_back({ prefix + "mlp_ln.bias", kF32, { state } });
        tensors.push_back({ prefix + "mlp.0.weight", kF16, { state, wide } });
        tensors.push_back({ prefix + "mlp.0.bias", kF32, { wide } });
        tensors.push_back({ prefix + "mlp.2.weight", kF16, { wide, state } });
        tensors.push_back({ prefix + "mlp.2.bias", kF32, { state } });
        for (const auto& attention : attentions) {
            tensors.push_back({ prefix + attention + "_ln.weight", kF32, { state } });
            tensors.push_back({ prefix + attention + "_ln.bias", kF32, { state } });
            tensors.push_back({ prefix + attention + ".query.weight", kF16, { state, state } });
            tensors.push_back({ prefix + attention + ".query.bias", kF32, { state } });
            tensors.push_back({ prefix + attention + ".key.weight", kF16, { state, state } });
            tensors.push_back({ prefix + attention + ".value.weight", kF16, { state, state } });
            tensors.push_back({ prefix + attention + ".value.bias", kF32, { state } });
            tensors.push_back({ prefix + attention + ".out.weight", kF16, { state, state } });
            tensors.push_back({ prefix + attention + ".out.bias", kF32, { state } });
        }
    };
    for (std::int32_t i = 0; i < h[4]; ++i)
        block("encoder.blocks." + std::to_string(i) + ".", false);
    for (std::int32_t i = 0; i < h[8]; ++i)
        block("decoder.blocks." + std::to_string(i) + ".", true);
    if (layout.tensors >= 0)
        tensors.resize(static_cast<std::size_t>(layout.tensors));

    auto write_tensor = [&](const Tensor& tensor) {
        put(static_cast<std::int32_t>(tensor.ne.size()));
        put(static_cast<std::int32_t>(tensor.name.size()));
        put(tensor.type);
        std::size_t elements = 1;
        for (auto extent : tensor.ne) {
            put(extent);
            elements *= static_cast<std::size_t>(extent);
        }
        bytes += tensor.name;
        // Small values: whisper.cpp's loader does not look at them.
        bytes.append(elements * (tensor.type == kF32 ? 4 : tensor.type == kF16 ? 2 : 1), '\x01');
    };
    for (const auto& tensor : tensors)
        write_tensor(tensor);
    if (layout.exact_size > 0) {
        std::string name = "padding";
        auto extent = static_cast<std::int32_t>(layout.exact_size - bytes.size() - 16 - name.size());
        write_tensor({ name, kI8, { extent } });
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
        return m_changed.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return !m_calls.empty() && m_calls.back().first >= bytes; });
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
