#include "desktop/single_instance.h"

#include "desktop/instance_wire.h"
#include "desktop/runtime_folder.h"

#include "tobrin-base/json_text.h"
#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

namespace tobrin::desktop {

namespace {

constexpr std::string_view kSingleInstanceLog = "tobrin_desktop::single_instance";
using instance_wire::kAccepted;
using instance_wire::kAckTimeoutMs;
using instance_wire::kMaxMessageBytes;
using instance_wire::kReadTimeoutMs;
using instance_wire::receive_frame;
using instance_wire::send_frame;
using instance_wire::transfer;
using instance_wire::wait_readable;

DesktopError channel_error(std::string detail)
{
    return DesktopError(DesktopErrorKind::InstanceChannel, std::move(detail));
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.string().size());
    return true;
}

std::string answer_json(const InstanceAnswer& answer)
{
    return base::compact_json(nlohmann::json({ { "exitCode", answer.exit_code }, { "text", answer.text } }));
}

std::optional<InstanceAnswer> parse_answer(const std::string& message)
{
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("exitCode") || !parsed["exitCode"].is_number_integer()
        || !parsed.contains("text") || !parsed["text"].is_string())
        return std::nullopt;
    auto code = parsed["exitCode"].get<std::int64_t>();
    // What a process can end with.
    if (code < 0 || code > 255)
        return std::nullopt;
    return InstanceAnswer { static_cast<int>(code), parsed["text"].get<std::string>() };
}

bool peer_is_this_user(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::getuid();
}

std::expected<void, DesktopError> hand_over(int fd, const std::vector<std::string>& args,
                                            const SingleInstance::AnswerHandler& on_answer)
{
    if (!peer_is_this_user(fd))
        return std::unexpected(channel_error("the running instance belongs to another user"));
    std::string cwd;
    if (char* here = ::getcwd(nullptr, 0)) {
        cwd = here;
        std::free(here);
    }
    std::string message = base::compact_json(nlohmann::json({ { "args", args }, { "cwd", cwd } }));
    if (message.size() > kMaxMessageBytes)
        return std::unexpected(channel_error("the arguments are too long"));
    if (!send_frame(fd, message))
        return std::unexpected(channel_error("the hand-over could not be sent"));
    char accepted = 0;
    if (!transfer(fd, &accepted, 1, false, kAckTimeoutMs) || accepted != kAccepted)
        return std::unexpected(channel_error("the running instance did not take the hand-over"));
    // The running instance closes the connection when it has nothing to say, at once
    // for most hand-overs.
    if (on_answer && wait_readable(fd)) {
        if (auto text = receive_frame(fd)) {
            auto answer = parse_answer(*text);
            if (!answer)
                return std::unexpected(channel_error("the running instance answered something unreadable"));
            on_answer(std::move(*answer));
        }
    }
    return {};
}

// Held while a start decides between connecting and serving, and while the running
// instance takes its socket away. Without it, a start that connects between another
// start's bind() and listen() is refused, takes the fresh socket for a dead one,
// replaces it, and both end up running. flock() belongs to the open file, so the
// lock goes with a process that dies holding it.
class DecisionLock {
public:
    static std::expected<DecisionLock, DesktopError> take(const std::filesystem::path& file)
    {
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return std::unexpected(channel_error(fmt::format("{}: {}", file.string(), std::strerror(errno))));
        // Holders keep it for a few system calls; nobody waits long.
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                int error = errno;
                ::close(fd);
                return std::unexpected(channel_error(fmt::format("lock {}: {}", file.string(), std::strerror(error))));
            }
        }
        return DecisionLock(fd);
    }
    DecisionLock(DecisionLock&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    DecisionLock& operator=(DecisionLock&&) = delete;
    ~DecisionLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }

private:
    explicit DecisionLock(int fd)
        : m_fd(fd)
    {
    }
    int m_fd;
};

std::filesystem::path lock_path_beside(const std::filesystem::path& socket_path)
{
    return socket_path.parent_path() / "instance.lock";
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
    std::string message = answer_json(answer);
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
    auto socket_path = *folder / "instance.sock";
    sockaddr_un address {};
    if (!fill_address(socket_path, address))
        return std::unexpected(channel_error(socket_path.string() + ": path too long"));

    int client = -1;
    {
        auto lock = DecisionLock::take(lock_path_beside(socket_path));
        if (!lock)
            return std::unexpected(lock.error());
        // Every start binds and listens under this lock, so a socket that refuses
        // us now was left by a process that is gone.
        client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0)
            return std::unexpected(channel_error(std::strerror(errno)));
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            int connect_error = errno;
            ::close(client);
            client = -1;
            if (connect_error != ECONNREFUSED && connect_error != ENOENT)
                return std::unexpected(channel_error(fmt::format("connect: {}", std::strerror(connect_error))));
            if (connect_error == ECONNREFUSED && ::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
                return std::unexpected(
                    channel_error(fmt::format("remove {}: {}", socket_path.string(), std::strerror(errno))));
            return serve_at(socket_path);
        }
    }
    // Connected: the hand-over waits for the running instance's main thread, which
    // must not keep other starts from deciding.
    auto handed = hand_over(client, args, on_answer);
    ::close(client);
    if (!handed)
        return std::unexpected(handed.error());
    return std::unique_ptr<SingleInstance> {};
}

std::expected<std::unique_ptr<SingleInstance>, DesktopError>
SingleInstance::serve_at(const std::filesystem::path& socket_path)
{
    sockaddr_un address {};
    fill_address(socket_path, address);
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
        auto lock = DecisionLock::take(lock_path_beside(m_socket_path));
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
        if (!peer_is_this_user(client)) {
            TOBRIN_LOG_WARN(kSingleInstanceLog, "refused a hand-over from another user");
            ::close(client);
            continue;
        }
        auto message = receive_frame(client);
        auto parsed = message ? nlohmann::json::parse(*message, nullptr, false) : nlohmann::json();
        std::vector<std::string> args;
        std::string cwd;
        bool valid = parsed.is_object() && parsed.contains("args") && parsed["args"].is_array();
        if (valid) {
            for (const auto& arg : parsed["args"]) {
                if (!arg.is_string()) {
                    valid = false;
                    break;
                }
                args.push_back(arg.get<std::string>());
            }
            if (parsed.contains("cwd") && parsed["cwd"].is_string())
                cwd = parsed["cwd"].get<std::string>();
        }
        if (!valid) {
            TOBRIN_LOG_WARN(kSingleInstanceLog, "ignored a malformed hand-over");
            ::close(client);
            continue;
        }
        // The handler may keep the reply; the connection lives as long as it does.
        auto connection = std::make_shared<InstanceReply::Connection>(client);
        bool delivered = loop.post_and_wait([&] { handler(args, cwd, InstanceReply(connection)); });
        connection->acknowledge(delivered);
    }
}

} // namespace tobrin::desktop
