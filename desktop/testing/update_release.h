/*
 * Builds the parts of a signed release in memory and serves them over HTTP, so an update can be
 * run from download to installed tree. Data flows one way: release_layout() lists the members,
 * make_tarball() turns them into bytes, ReleaseKey signs exactly those bytes, and UpdateServer
 * hands them out under a path whose address url() gives. A tarball must therefore be finished
 * before it is signed and served unchanged afterwards. On the disk side, make_installation()
 * writes the tree to be updated and tree_contents() takes a snapshot of it to compare. The server
 * answers on its own threads, and one mutex guards the routes, hit counts and gate flags it shares
 * with the test.
 */
#pragma once

// What a test needs to publish a release: a minisign key pair made at run time (no
// secret key lives in the repository), minisign signatures written here with
// libsodium, tarballs written with libarchive (hostile ones too), an installation
// tree to update, and an update server on 127.0.0.1.

#include "desktop/update_manifest.h"
#include "tobrin-base/testing/temp_folder.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <httplib.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tobrin::testing {

inline std::string to_base64(const void* data, std::size_t length)
{
    // The encoded length counts a terminating zero: 3 bytes give 5 here, 4 characters and the
    // zero, which the resize below takes off again.
    std::string text(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), static_cast<const unsigned char*>(data), length,
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating zero
    return text;
}

// Takes the length from the view, so binary strings with zero bytes in them are encoded whole.
inline std::string to_base64(std::string_view text)
{
    return to_base64(text.data(), text.size());
}

// The trusted comment a release is signed with: minisign's own fields, then the
// version and platform the updater holds the package to.
inline std::string release_comment(std::string_view version, std::string_view platform = desktop::update_platform_key())
{
    // The fields are separated by tabs and the version appears twice: "0.2.0" gives
    // file:tobrin-0.2.0.tar.gz and version:0.2.0. The timestamp is fixed, so equal arguments give
    // an equal comment.
    return fmt::format("timestamp:1700000000\tfile:tobrin-{}.tar.gz\tversion:{}\tplatform:{}", version, version,
                       platform);
}

// An Ed25519 key pair in minisign's form, made for one test.
class ReleaseKey {
public:
    ReleaseKey()
    {
        // Has to come before the key and random calls. A negative result alone means failure;
        // libsodium returns 1 when it is already initialised, as with a second key in the same
        // program.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium could not start");
        crypto_sign_keypair(m_public.data(), m_secret.data());
        randombytes_buf(m_key_id.data(), m_key_id.size());
    }

    // base64("Ed" + key id + public key): the line of a ".pub" file.
    std::string public_key_line() const
    {
        // 2 + 8 + 32 = 42 bytes, which become 56 base64 characters without padding. The key id is
        // the same one sign() writes, which lets a verifier match a signature to its key.
        std::string bytes = "Ed";
        bytes.append(reinterpret_cast<const char*>(m_key_id.data()), m_key_id.size());
        bytes.append(reinterpret_cast<const char*>(m_public.data()), m_public.size());
        return to_base64(bytes);
    }

    std::string public_key_file() const
    {
        return "untrusted comment: minisign public key\n" + public_key_line() + "\n";
    }

    // The ".sig" file minisign writes for `data` (pre-hashed), with the trusted comment
    // of a release (release_comment) or any other.
    std::string sign(std::string_view data, std::string trusted_comment = release_comment("0.2.0")) const
    {
        // The signature covers the 64-byte BLAKE2b hash of the data, not the data itself; that is
        // what "pre-hashed" means in minisign.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest {};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        std::array<unsigned char, crypto_sign_BYTES> signature {};
        crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), m_secret.data());
        // The second signature covers the raw 64 signature bytes followed by the comment text,
        // without the "trusted comment: " prefix. This binds the comment to this one signature:
        // changing either the comment or the signature makes the second check fail.
        std::string signed_comment(reinterpret_cast<const char*>(signature.data()), signature.size());
        signed_comment += trusted_comment;
        std::array<unsigned char, crypto_sign_BYTES> global {};
        crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                             signed_comment.size(), m_secret.data());
        // Capital "ED" marks a pre-hashed signature, while the public key keeps "Ed" in both
        // cases. With the key id and signature the line is 2 + 8 + 64 = 74 bytes, or 100 base64
        // characters.
        std::string line = "ED";
        line.append(reinterpret_cast<const char*>(m_key_id.data()), m_key_id.size());
        line.append(reinterpret_cast<const char*>(signature.data()), signature.size());
        // Four lines: untrusted comment, signature, trusted comment, second signature. A line
        // break inside trusted_comment would shift the lines after it.
        return "untrusted comment: signature from minisign secret key\n" + to_base64(line)
               + "\ntrusted comment: " + trusted_comment + "\n" + to_base64(global.data(), global.size()) + "\n";
    }

    // The form release tools put into a manifest: the ".sig" file in base64.
    std::string sign_base64(std::string_view data, std::string trusted_comment = release_comment("0.2.0")) const
    {
        // Encodes the complete text, comments and line breaks included, so the signature lines
        // inside end up in base64 twice.
        return to_base64(sign(data, std::move(trusted_comment)));
    }

private:
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> m_public {};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> m_secret {};
    std::array<unsigned char, 8> m_key_id {};
};

// One entry of a tarball. release_layout() fills it by position, so the order of the fields
// matters; the defaults let a plain file be written as just a name and its data.
struct TarMember {
    enum class Type { File, Folder, Symlink, Hardlink, Fifo };
    std::string name;
    std::string data {};
    Type type { Type::File };
    std::string link {}; // target of a link
    unsigned mode { 0644 };
};

enum class TarCompression { None, Gzip, Xz };

// Returns the whole archive as a string. Names and link targets go to libarchive as given, with no
// check here, so a member may point outside the folder it is unpacked in. Members are written in
// the order of the vector, which decides what an unpacker meets first.
inline std::string make_tarball(const std::vector<TarMember>& members,
                                TarCompression compression = TarCompression::Gzip)
{
    std::string out;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    if (compression == TarCompression::Gzip)
        archive_write_add_filter_gzip(writer);
    else if (compression == TarCompression::Xz)
        archive_write_add_filter_xz(writer);
    // Keeps the last block from being padded to the full block size.
    archive_write_set_bytes_in_last_block(writer, 1);
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* context, const void* buffer, size_t length) -> la_ssize_t {
            // libarchive hands over its output piece by piece; returning the full length tells it
            // that everything was taken.
            static_cast<std::string*>(context)->append(static_cast<const char*>(buffer), length);
            return static_cast<la_ssize_t>(length);
        },
        nullptr);
    for (const auto& member : members) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.name.c_str());
        archive_entry_set_perm(entry, member.mode);
        switch (member.type) {
        case TarMember::Type::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size belongs to the header, so it has to be set before the header is written and
            // must match the data that follows.
            archive_entry_set_size(entry, static_cast<la_int64_t>(member.data.size()));
            break;
        case TarMember::Type::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case TarMember::Type::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, member.link.c_str());
            break;
        case TarMember::Type::Hardlink:
            // A hard link is a regular file entry with a link target. It carries no content:
            // `data` is written for the File type alone.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, member.link.c_str());
            break;
        case TarMember::Type::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        archive_write_header(writer, entry);
        if (member.type == TarMember::Type::File && !member.data.empty())
            archive_write_data(writer, member.data.data(), member.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// The installed layout of a release whose program file holds `program_text`.
inline std::vector<TarMember> release_layout(const std::string& program_text)
{
    using Type = TarMember::Type;
    // Link targets are relative to the folder of the link: share/tobrin/runtime with
    // "../../lib/tobrin" leads to lib/tobrin at the root of the tree. Both files with
    // `program_text` in them change with it, so two releases can be told apart by content.
    return {
        { "bin/", "", Type::Folder, "", 0755 },
        { "bin/tobrin", program_text, Type::File, "", 0755 },
        { "lib/tobrin/libonnxruntime.so.1", "library " + program_text },
        { "lib/tobrin/libonnxruntime.so", "", Type::Symlink, "libonnxruntime.so.1" },
        { "share/tobrin/sounds/start.wav", "RIFF" },
        { "share/tobrin/runtime", "", Type::Symlink, "../../lib/tobrin" },
    };
}

// An installation of the program in `root`: "<root>/bin/tobrin" holding `program_text`.
inline std::filesystem::path make_installation(const std::filesystem::path& root, const std::string& program_text)
{
    write_text(root / "bin" / "tobrin", program_text);
    std::filesystem::permissions(root / "bin" / "tobrin", std::filesystem::perms(0755));
    // A regular file here, whereas release_layout() has a link of this name, so a snapshot shows
    // the difference between the two layouts even for the same `program_text`.
    write_text(root / "lib" / "tobrin" / "libonnxruntime.so", "library " + program_text);
    write_text(root / "share" / "tobrin" / "sounds" / "start.wav", "RIFF");
    return root / "bin" / "tobrin";
}

// Every path below `folder` with its content ("-> target" for a link, "/" for a
// folder): compares a tree before and after.
inline std::map<std::string, std::string> tree_contents(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> contents;
    // With the error code, a folder that does not exist gives an empty map instead of an
    // exception.
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::string name = it->path().lexically_relative(folder).string();
        // Links are tested first because is_directory() follows them: a link to a folder would
        // otherwise be recorded as "/". The iterator does not descend into linked folders, so
        // their content is not listed a second time.
        if (it->is_symlink())
            contents[name] = "-> " + std::filesystem::read_symlink(it->path()).string();
        else if (it->is_directory())
            contents[name] = "/";
        else
            contents[name] = read_text(it->path());
    }
    return contents;
}

// A cpp-httplib server on 127.0.0.1: fixed answers per path (404 otherwise), an answer
// cut off after some bytes, and an answer held at a gate until the test opens it.
class UpdateServer {
public:
    UpdateServer()
    {
        // Runs on the server's threads, possibly for several requests at once. The route is copied
        // under the lock and used after it is released, so a slow or gated answer blocks neither
        // other requests nor a test that changes routes.
        m_server.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            Route route;
            {
                std::lock_guard lock(m_mutex);
                // Counted before the lookup and before the gate, so requests answered with 404 and
                // those still held count too.
                ++m_hits[request.path];
                auto found = m_routes.find(request.path);
                if (found == m_routes.end()) {
                    response.status = 404;
                    return;
                }
                route = found->second;
            }
            if (route.kind == Route::Kind::Gated) {
                {
                    std::lock_guard lock(m_mutex);
                    // Set before waiting, so wait_for_gated_request() returns while the answer is
                    // still held. Once the gate opens, the request goes on to the plain answer at
                    // the end.
                    m_waiting = true;
                }
                m_changed.notify_all();
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_gate_open; });
            }
            if (route.kind == Route::Kind::CutOff) {
                auto body = route.body;
                auto keep = route.keep;
                // The provider is called after this handler has returned, hence the copies in its
                // capture. For a body of 1000 bytes and a `keep` of 300, the first call at offset
                // 0 writes 300 bytes and the next, at offset 300, returns false. `keep` has to be
                // below the body's size for the answer to be cut.
                response.set_content_provider(body.size(), "application/octet-stream",
                                              [body, keep](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                  if (offset >= keep)
                                                      return false; // drops the connection
                                                  return sink.write(body.data() + offset, keep - offset);
                                              });
                return;
            }
            response.status = route.status;
            response.set_content(route.body, route.type);
        });
        // Binding happens before the thread starts, so the port is known to url() and a failure is
        // thrown while there is no thread to join.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            throw std::runtime_error("cannot bind the update server");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits for the listening loop, so that a server destroyed right away is already running
        // when stop() is called.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_server.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    ~UpdateServer()
    {
        // The gate has to open first: a handler still waiting there would keep its server thread
        // busy and the join below would not return.
        open_gate();
        m_server.stop();
        m_thread.join();
    }
    // The handler and the thread hold `this`, so the object has to stay where it was made.
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    void serve(const std::string& path, std::string body, std::string type = "application/octet-stream",
               int status = 200)
    {
        set(path, { Route::Kind::Plain, std::move(body), std::move(type), status, 0 });
    }
    // Announces the whole length, sends `keep` bytes and drops the connection.
    void serve_cut_off(const std::string& path, std::string body, std::size_t keep)
    {
        set(path, { Route::Kind::CutOff, std::move(body), "application/octet-stream", 200, keep });
    }
    // Answers only once open_gate() is called.
    void serve_gated(const std::string& path, std::string body)
    {
        set(path, { Route::Kind::Gated, std::move(body), "application/octet-stream", 200, 0 });
    }

    // Waits until a gated request has arrived; false at the deadline.
    bool wait_for_gated_request(std::chrono::seconds deadline = std::chrono::seconds(30))
    {
        std::unique_lock lock(m_mutex);
        // The flag is not reset: after the first gated request, later calls return true at once.
        return m_changed.wait_for(lock, deadline, [this] { return m_waiting; });
    }
    void open_gate()
    {
        {
            std::lock_guard lock(m_mutex);
            // The gate stays open for good, so gated paths requested later are answered without
            // waiting.
            m_gate_open = true;
        }
        // Held handlers and wait_for_gated_request() share this condition variable; waking a
        // single waiter could pick one whose condition does not hold.
        m_changed.notify_all();
    }

    int hits(const std::string& path) const
    {
        std::lock_guard lock(m_mutex);
        // Looks up without inserting; a path nobody asked for counts 0.
        auto found = m_hits.find(path);
        return found == m_hits.end() ? 0 : found->second;
    }

private:
    struct Route {
        enum class Kind { Plain, CutOff, Gated };
        Kind kind { Kind::Plain };
        std::string body;
        std::string type;
        int status { 200 };
        // Read for CutOff routes alone; `status` and `type` are read for the other two kinds.
        std::size_t keep { 0 };
    };
    void set(const std::string& path, Route route)
    {
        std::lock_guard lock(m_mutex);
        // Replaces an earlier answer for the same path, also while the server runs; requests that
        // have already copied their route finish with the old one.
        m_routes[path] = std::move(route);
    }

    httplib::Server m_server;
    int m_port { 0 };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Route> m_routes;
    std::map<std::string, int> m_hits;
    bool m_waiting { false };
    bool m_gate_open { false };
};

} // namespace tobrin::testing
