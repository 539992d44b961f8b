#include "desktop/single_instance.h"

#include "desktop/instance_wire.h"
#include "desktop/runtime_folder.h"

#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"

#include <fmt/format.h>

#include <cerrno>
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
    auto folder = private_runtime_folder(app_id, std::move(runtime_base));
    if (!folder)
        return std::unexpected(folder.error());
    auto socket_path = *folder / std::string(instance_client::kSocketName);
    sockaddr_un address {};
    if (!instance_client::socket_address(socket_path, address))
        return std::unexpected(channel_error(socket_path.string() + ": path too long"));

    std::optional<base::OwnedFd> client;
    {
        auto lock = instance_client::DecisionLock::take(*folder);
        if (!lock)
            return std::unexpected(lock.error());
        // Every start binds and listens under this lock, so a socket that refuses
        // us now was left by a process that is gone.
        auto connected = instance_client::connect_socket(socket_path);
        if (!connected) {
            int connect_error = connected.error();
            if (connect_error != ECONNREFUSED && connect_error != ENOENT)
                return std::unexpected(channel_error(fmt::format("connect: {}", std::strerror(connect_error))));
            if (connect_error == ECONNREFUSED && ::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
                return std::unexpected(
                    channel_error(fmt::format("remove {}: {}", socket_path.string(), std::strerror(errno))));
            return serve_at(socket_path);
        }
        client = std::move(*connected);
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
    int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0)
        return std::unexpected(channel_error(std::strerror(errno)));
    if (::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        ::close(server);
        return std::unexpected(channel_error(fmt::format("bind: {}", std::strerror(error))));
    }
    ::chmod(socket_path.c_str(), 0600);
    if (::listen(server, 16) != 0) {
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
        auto lock = instance_client::DecisionLock::take(m_socket_path.parent_path());
        if (!lock)
            TOBRIN_LOG_WARN(kSingleInstanceLog, "removing the instance socket unlocked: {}", lock.error().message());
        if (m_identity && identity_of(m_socket_path) == m_identity)
            ::unlink(m_socket_path.c_str());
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
    m_thread = base::spawn_thread("tobrin-instance",
                                  [this, &loop, handler = std::move(handler)] { serve(loop, handler); });
}

void SingleInstance::serve(MainLoop& loop, SecondInstanceHandler handler)
{
    for (;;) {
        pollfd waiting[2] = { { m_listen_fd, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        int ready = ::poll(waiting, m_wake[0] >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (waiting[1].revents & POLLIN))
            return;
        int client = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // The folder is private already; the credential check still refuses a peer
        // that got in some other way (a folder opened up by hand).
        if (!instance_client::peer_is_this_user(client)) {
            TOBRIN_LOG_WARN(kSingleInstanceLog, "refused a hand-over from another user");
            ::close(client);
            continue;
        }
        auto message = receive_frame(client);
        auto handed = message ? instance_client::parse_hand_over(*message) : std::nullopt;
        if (!handed) {
            TOBRIN_LOG_WARN(kSingleInstanceLog, "ignored a malformed hand-over");
            ::close(client);
            continue;
        }
        // The handler may keep the reply; the connection lives as long as it does.
        auto connection = std::make_shared<InstanceReply::Connection>(client);
        bool delivered = loop.post_and_wait([&] { handler(handed->args, handed->cwd, InstanceReply(connection)); });
        connection->acknowledge(delivered);
    }
}

} // namespace tobrin::desktop
