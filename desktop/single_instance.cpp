#include "desktop/single_instance.h"

#include "desktop/instance_wire.h"
#include "desktop/runtime_folder.h"

#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

namespace tobrin::desktop {

namespace {

constexpr std::string_view kSingleInstanceLog = "tobrin_desktop::single_instance";
using instance_wire::kAccepted;
using instance_wire::kReadTimeoutMs;
using instance_wire::receive_frame;
using instance_wire::send_frame;
using instance_wire::transfer;

// A launch sends its message as soon as it is connected; a peer silent this long
// after its connection was taken is not one.
constexpr std::chrono::milliseconds kFirstByteLimit { 2000 };
// Connections read at once; more wait in the socket's queue until one is done.
constexpr std::size_t kMaxPendingHandOvers = 64;

DesktopError channel_error(std::string detail)
{
    return DesktopError(DesktopErrorKind::InstanceChannel, std::move(detail));
}

} // namespace

// The accepted connection of one hand-over. The answer may be ready before the
// acknowledgement has gone (the handler answered at once): it then waits for it, since
// the launching process reads the acknowledgement first.
struct InstanceReply::Connection {
    explicit Connection(int socket)
        : fd(socket)
    {
    }
    ~Connection()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Whether the launching process has closed its end. Until the acknowledgement it
    // sends nothing more, so anything to read is its end closing.
    bool peer_left()
    {
        std::lock_guard lock(mutex);
        pollfd waiting { fd, POLLIN | POLLRDHUP, 0 };
        return fd < 0 || (::poll(&waiting, 1, 0) == 1 && waiting.revents != 0);
    }

    // The acknowledgement, then an answer that waited for it.
    void acknowledge(bool delivered)
    {
        std::lock_guard lock(mutex);
        char answer = delivered ? kAccepted : '0';
        transfer(fd, &answer, 1, true, kReadTimeoutMs);
        acknowledged = true;
        if (waiting_answer)
            finish_locked(*waiting_answer);
    }

    void finish_locked(const std::string& answer)
    {
        send_frame(fd, answer);
        ::close(fd);
        fd = -1;
    }

    std::mutex mutex;
    int fd;
    bool acknowledged { false };
    std::optional<std::string> waiting_answer;
};

void InstanceReply::send(const InstanceAnswer& answer) const
{
    if (!m_connection)
        return;
    std::string message = instance_client::answer_text(answer);
    std::lock_guard lock(m_connection->mutex);
    if (m_connection->fd < 0 || m_connection->waiting_answer)
        return;
    if (!m_connection->acknowledged)
        m_connection->waiting_answer = std::move(message);
    else
        m_connection->finish_locked(message);
}

std::optional<SingleInstance::FileIdentity> SingleInstance::identity_of(const std::filesystem::path& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity { static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino) };
}

std::expected<std::unique_ptr<SingleInstance>, DesktopError>
SingleInstance::acquire(std::string_view app_id, const std::vector<std::string>& args,
                        std::optional<std::filesystem::path> runtime_base, AnswerHandler on_answer)
{
    // A quitting instance removes the folder, and an instance can go away while this
    // start waits for it: each sends the decision round once more.
    constexpr int kDecisions = 8;
    std::optional<base::OwnedFd> client;
    for (int decision = 1; !client; ++decision) {
        bool last = decision == kDecisions;
        auto folder = private_runtime_folder(app_id, runtime_base);
        if (!folder)
            return std::unexpected(folder.error());
        auto socket_path = *folder / std::string(instance_client::kSocketName);
        sockaddr_un address {};
        if (!instance_client::socket_address(socket_path, address))
            return std::unexpected(channel_error(socket_path.string() + ": path too long"));

        std::expected<base::OwnedFd, int> connected;
        {
            auto lock = instance_client::DecisionLock::take(*folder);
            if (!lock) {
                // A quitting instance may have removed the folder under us, and another
                // start made it again before we could look: only another round tells.
                if (!last)
                    continue;
                return std::unexpected(lock.error());
            }
            // Every start binds and listens under this lock, so a socket that refuses
            // us now was left by a process that is gone. The attempt never waits: a
            // frozen instance must not keep every later start from deciding.
            connected = instance_client::connect_socket(socket_path, std::chrono::milliseconds(0));
            if (!connected && connected.error() != EAGAIN) {
                int connect_error = connected.error();
                if (connect_error != ECONNREFUSED && connect_error != ENOENT)
                    return std::unexpected(channel_error(fmt::format("connect: {}", std::strerror(connect_error))));
                if (connect_error == ECONNREFUSED && ::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
                    return std::unexpected(
                        channel_error(fmt::format("remove {}: {}", socket_path.string(), std::strerror(errno))));
                return serve_at(socket_path);
            }
        }
        // Someone listens but has no room for us yet: wait for it, without the lock.
        if (!connected)
            connected = instance_client::connect_socket(socket_path, instance_client::kBusyInstanceWait);
        if (connected) {
            client = std::move(*connected);
            continue;
        }
        int connect_error = connected.error();
        // It went away while we waited: decide again.
        if (!last && (connect_error == ECONNREFUSED || connect_error == ENOENT))
            continue;
        // Never a second instance beside one that is there and does not answer.
        if (connect_error == EAGAIN)
            return std::unexpected(channel_error("the running instance did not answer in time"));
        return std::unexpected(channel_error(fmt::format("connect: {}", std::strerror(connect_error))));
    }
    // Connected: the hand-over waits for the running instance's main thread, which
    // must not keep other starts from deciding.
    auto handed = instance_client::hand_over(
        client->get(), args, on_answer ? instance_client::WaitForAnswer::Yes : instance_client::WaitForAnswer::No);
    if (!handed)
        return std::unexpected(handed.error());
    if (*handed)
        on_answer(std::move(**handed));
    return std::unique_ptr<SingleInstance> {};
}

std::expected<std::unique_ptr<SingleInstance>, DesktopError>
SingleInstance::serve_at(const std::filesystem::path& socket_path)
{
    sockaddr_un address {};
    instance_client::socket_address(socket_path, address);
    // Non-blocking: the serving thread takes every waiting connection at once and
    // must never stop in accept().
    int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server < 0)
        return std::unexpected(channel_error(std::strerror(errno)));
    if (::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        ::close(server);
        return std::unexpected(channel_error(fmt::format("bind: {}", std::strerror(error))));
    }
    ::chmod(socket_path.c_str(), 0600);
    // Starts that come together (a shortcut held down, a session restored) wait in
    // this queue while the program sets itself up.
    if (::listen(server, SOMAXCONN) != 0) {
        int error = errno;
        ::close(server);
        ::unlink(socket_path.c_str());
        return std::unexpected(channel_error(fmt::format("listen: {}", std::strerror(error))));
    }
    auto identity = identity_of(socket_path);
    return std::unique_ptr<SingleInstance>(new SingleInstance(server, socket_path, identity));
}

SingleInstance::SingleInstance(int listen_fd, std::filesystem::path socket_path, std::optional<FileIdentity> identity)
    : m_listen_fd(listen_fd)
    , m_socket_path(std::move(socket_path))
    , m_identity(identity)
{
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
}

SingleInstance::~SingleInstance()
{
    {
        // Under the lock, a start sees either our socket or none: never ours gone
        // half-way, and never a successor's socket removed by us. The file goes
        // only while it is still ours (someone may have replaced it by hand).
        auto folder = m_socket_path.parent_path();
        auto lock = instance_client::DecisionLock::take(folder);
        if (!lock)
            TOBRIN_LOG_WARN(kSingleInstanceLog, "removing the instance socket unlocked: {}", lock.error().message());
        if (m_identity && identity_of(m_socket_path) == m_identity) {
            ::unlink(m_socket_path.c_str());
            // The folder is ours to leave as we found it: a start waiting for the lock
            // file takes a fresh one, and a start that finds the folder gone makes it
            // again. rmdir() leaves a folder that something else still uses.
            if (lock) {
                lock->remove_file();
                ::rmdir(folder.c_str());
            }
        }
    }
    if (m_wake[1] >= 0) {
        char stop = 0;
        (void)::write(m_wake[1], &stop, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listen_fd);
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

void SingleInstance::listen(MainLoop& loop, SecondInstanceHandler handler)
{
    if (m_thread.joinable())
        return;
    // Shared with the tasks posted to the loop, which may run after the listening
    // thread is gone.
    auto shared = std::make_shared<const SecondInstanceHandler>(std::move(handler));
    m_thread = base::spawn_thread("tobrin-instance", [this, &loop, shared] { serve(loop, shared); });
}

namespace {

// A connection whose hand-over is still on its way. Read a piece at a time as it comes,
// beside every other, so that a peer that connects and stays silent, or sends half a
// message, holds up nobody but itself until its time is up.
struct PendingHandOver {
    base::OwnedFd fd;
    std::chrono::steady_clock::time_point deadline;
    std::string bytes; // the length, then the message
    bool started { false };
};

enum class ReadStep { Waiting, Whole, Dropped };

ReadStep read_some(PendingHandOver& pending)
{
    for (;;) {
        std::size_t wanted = 4;
        if (pending.bytes.size() >= 4) {
            std::uint32_t length = 0;
            for (int i = 3; i >= 0; --i)
                length = (length << 8) | static_cast<unsigned char>(pending.bytes[static_cast<std::size_t>(i)]);
            if (length > instance_wire::kMaxMessageBytes)
                return ReadStep::Dropped;
            wanted = 4 + std::size_t { length };
            if (pending.bytes.size() == wanted)
                return ReadStep::Whole;
        }
        char chunk[16 * 1024];
        std::size_t room = std::min(sizeof chunk, wanted - pending.bytes.size());
        ssize_t got = ::recv(pending.fd.get(), chunk, room, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return ReadStep::Waiting;
        if (got <= 0)
            return ReadStep::Dropped;
        if (!pending.started) {
            // Past the first byte, the rest of the message gets the wire's usual time.
            pending.started = true;
            pending.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
        }
        pending.bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

} // namespace

void SingleInstance::serve(MainLoop& loop, const std::shared_ptr<const SecondInstanceHandler>& handler)
{
    using Clock = std::chrono::steady_clock;
    std::vector<PendingHandOver> pending;
    std::vector<pollfd> waiting;
    for (;;) {
        auto now = Clock::now();
        std::erase_if(pending, [&](const PendingHandOver& connection) {
            if (connection.deadline > now)
                return false;
            TOBRIN_LOG_WARN(kSingleInstanceLog, "dropped a connection that sent no hand-over in time ({} bytes)",
                            connection.bytes.size());
            return true;
        });
        // Beyond a bound, new connections wait in the socket's queue until a slot frees.
        bool accepting = pending.size() < kMaxPendingHandOvers;
        waiting.clear();
        waiting.push_back({ m_wake[0], POLLIN, 0 }); // -1 when there is no pipe: poll() skips it
        waiting.push_back({ accepting ? m_listen_fd : -1, POLLIN, 0 });
        int timeout_ms = -1;
        for (const auto& connection : pending) {
            waiting.push_back({ connection.fd.get(), POLLIN, 0 });
            auto left = std::chrono::ceil<std::chrono::milliseconds>(connection.deadline - now).count();
            timeout_ms = timeout_ms < 0 ? static_cast<int>(left) : std::min(timeout_ms, static_cast<int>(left));
        }
        int ready = ::poll(waiting.data(), waiting.size(), timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || waiting[0].revents != 0)
            return;

        std::vector<std::size_t> finished;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (waiting[i + 2].revents == 0)
                continue;
            auto step = read_some(pending[i]);
            if (step == ReadStep::Waiting)
                continue;
            finished.push_back(i);
            if (step == ReadStep::Dropped) {
                TOBRIN_LOG_WARN(kSingleInstanceLog, "a connection ended before its hand-over arrived whole");
                continue;
            }
            auto handed = instance_client::parse_hand_over(std::string_view(pending[i].bytes).substr(4));
            if (!handed) {
                TOBRIN_LOG_WARN(kSingleInstanceLog, "ignored a malformed hand-over");
                continue;
            }
            // The handler may keep the reply; the connection lives as long as it does.
            // A task the loop drops unrun (it ended) closes the connection unanswered,
            // as a refusal does.
            auto connection = std::make_shared<InstanceReply::Connection>(pending[i].fd.release());
            bool queued = loop.post([handler, connection, message = std::move(*handed)] {
                // A launch that waited longer than its limit (the loop was busy) has
                // reported that nobody took it: acting on it now would surprise.
                if (connection->peer_left())
                    return;
                (*handler)(message.args, message.cwd, InstanceReply(connection));
                connection->acknowledge(true);
            });
            if (!queued)
                connection->acknowledge(false);
        }
        for (auto index = finished.rbegin(); index != finished.rend(); ++index)
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(*index));

        if (!accepting || (waiting[1].revents & POLLIN) == 0)
            continue;
        while (pending.size() < kMaxPendingHandOvers) {
            int accepted = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (accepted < 0)
                break; // the queue is empty (or the peer gave up already)
            base::OwnedFd client(accepted);
            // The folder is private already; the credential check still refuses a peer
            // that got in some other way (a folder opened up by hand).
            if (!instance_client::peer_is_this_user(client.get())) {
                TOBRIN_LOG_WARN(kSingleInstanceLog, "refused a hand-over from another user");
                continue;
            }
            pending.push_back({ std::move(client), Clock::now() + kFirstByteLimit, {}, false });
        }
    }
}

} // namespace tobrin::desktop
