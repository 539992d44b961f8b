#pragma once

#include "desktop/desktop_error.h"
#include "desktop/instance_client.h"
#include "desktop/main_loop.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tobrin::desktop {

// The way back to a process that handed its arguments over. Copies share one
// connection; it closes once an answer went or the last copy is gone, and the waiting
// process then ends. Sending is for any thread; only the first answer goes.
class InstanceReply {
public:
    void send(const InstanceAnswer&) const;

private:
    friend class SingleInstance;
    struct Connection;
    explicit InstanceReply(std::shared_ptr<Connection> connection)
        : m_connection(std::move(connection))
    {
    }
    std::shared_ptr<Connection> m_connection;
};

// One running process per application id. The first process owns a Unix socket
// in a private runtime folder (0700); a later process connects, checks that the
// owner is this same user, hands over its arguments and working folder, and waits
// until the running process has passed them to its main thread, and for an answer
// when it asks for one (the running process may keep the reply for a later outcome).
// Starts decide between connecting and serving one at a time, under a lock file beside
// the socket, so simultaneous starts still leave exactly one running. The running
// process reads every connection at once, each within its own time limit, so a peer
// that connects and says nothing holds up no other. When it ends, it takes away what
// it made in the folder: the socket, the lock file and the folder once empty.
class SingleInstance {
public:
    // `reply` may be kept to answer later, from any thread.
    using SecondInstanceHandler =
        std::function<void(const std::vector<std::string>& args, const std::string& cwd, InstanceReply reply)>;
    using AnswerHandler = std::function<void(InstanceAnswer)>;

    // This process's instance, or nullptr once the arguments were handed to the
    // running process (the caller then exits 0, or as an answer says). An error means
    // neither: no channel could be set up, or the hand-over failed (the caller exits
    // non-zero). With `on_answer` a hand-over also waits, without a limit, until the
    // running process answers or lets the reply go (it ends with that process at the
    // latest); `on_answer` is called with the answer, not at all without one.
    static std::expected<std::unique_ptr<SingleInstance>, DesktopError>
    acquire(std::string_view app_id, const std::vector<std::string>& args,
            std::optional<std::filesystem::path> runtime_base = std::nullopt, AnswerHandler on_answer = {});

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Starts taking hand-overs; `handler` runs on the loop's thread, once each, in the
    // order their messages arrived whole.
    void listen(MainLoop&, SecondInstanceHandler);

    const std::filesystem::path& socket_path() const { return m_socket_path; }

private:
    // The socket file this instance bound, told apart from a later one at the same path.
    struct FileIdentity {
        std::uint64_t device;
        std::uint64_t inode;
        bool operator==(const FileIdentity&) const = default;
    };
    static std::optional<FileIdentity> identity_of(const std::filesystem::path&);
    // Binds and listens at `socket_path`; the caller holds the decision lock.
    static std::expected<std::unique_ptr<SingleInstance>, DesktopError>
    serve_at(const std::filesystem::path& socket_path);

    SingleInstance(int listen_fd, std::filesystem::path socket_path, std::optional<FileIdentity>);
    void serve(MainLoop&, const std::shared_ptr<const SecondInstanceHandler>&);

    int m_listen_fd;
    int m_wake[2] { -1, -1 };
    std::filesystem::path m_socket_path;
    std::optional<FileIdentity> m_identity;
    std::thread m_thread;
};

} // namespace tobrin::desktop
