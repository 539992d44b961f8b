#include "desktop/single_instance.h"

#include "desktop/runtime_folder.h"

#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tobrin::desktop {

namespace {

constexpr std::string_view kLogTarget = "tobrin_desktop::single_instance";
constexpr std::uint32_t kMaxMessageBytes = 1024 * 1024;
constexpr int kReadTimeoutMs = 5000;
// The running instance may be busy starting up when the hand-over arrives.
constexpr int kAckTimeoutMs = 15000;
constexpr char kAccepted = '1';

DesktopError channel_error(std::string detail) { return DesktopError(DesktopErrorKind::InstanceChannel, std::move(detail)); }

bool fill_address(const std::filesystem::path& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.string().size());
    return true;
}

// Reads or writes everything within the time left; false on timeout, error or end.
bool transfer(int fd, char* data, std::size_t size, bool writing, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t done = 0;
    while (done < size) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd waiting { fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0 };
        int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        ssize_t moved = writing ? ::send(fd, data + done, size - done, MSG_NOSIGNAL) : ::recv(fd, data + done, size - done, 0);
        if (moved < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (moved <= 0)
            return false;
        done += static_cast<std::size_t>(moved);
    }
    return true;
}

bool peer_is_this_user(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::getuid();
}

std::expected<void, DesktopError> hand_over(int fd, const std::vector<std::string>& args)
{
    if (!peer_is_this_user(fd))
        return std::unexpected(channel_error("the running instance belongs to another user"));
    std::string cwd;
    if (char* here = ::getcwd(nullptr, 0)) {
        cwd = here;
        std::free(here);
    }
    std::string message = nlohmann::json({ { "args", args }, { "cwd", cwd } })
                              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (message.size() > kMaxMessageBytes)
        return std::unexpected(channel_error("the arguments are too long"));
    auto length = static_cast<std::uint32_t>(message.size());
    char header[4] = { static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
                       static_cast<char>((length >> 16) & 0xff), static_cast<char>((length >> 24) & 0xff) };
    if (!transfer(fd, header, 4, true, kReadTimeoutMs) || !transfer(fd, message.data(), message.size(), true, kReadTimeoutMs))
        return std::unexpected(channel_error("the hand-over could not be sent"));
    char answer = 0;
    if (!transfer(fd, &answer, 1, false, kAckTimeoutMs) || answer != kAccepted)
        return std::unexpected(channel_error("the running instance did not take the hand-over"));
    return {};
}

} // namespace

std::expected<std::unique_ptr<SingleInstance>, DesktopError> SingleInstance::acquire(
    std::string_view app_id, const std::vector<std::string>& args, std::optional<std::filesystem::path> runtime_base)
{
    auto folder = private_runtime_folder(app_id, std::move(runtime_base));
    if (!folder)
        return std::unexpected(folder.error());
    auto socket_path = *folder / "instance.sock";
    sockaddr_un address {};
    if (!fill_address(socket_path, address))
        return std::unexpected(channel_error(socket_path.string() + ": path too long"));

    // A start racing another start: whoever binds first serves, the other connects.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0)
            return std::unexpected(channel_error(std::strerror(errno)));
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            auto handed = hand_over(client, args);
            ::close(client);
            if (!handed)
                return std::unexpected(handed.error());
            return std::unique_ptr<SingleInstance> {};
        }
        int connect_error = errno;
        ::close(client);
        if (connect_error != ECONNREFUSED && connect_error != ENOENT)
            return std::unexpected(channel_error(fmt::format("connect: {}", std::strerror(connect_error))));
        // Nobody listens: a socket left by a process that died is removed.
        if (connect_error == ECONNREFUSED)
            ::unlink(socket_path.c_str());

        int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (server < 0)
            return std::unexpected(channel_error(std::strerror(errno)));
        if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ::chmod(socket_path.c_str(), 0600);
            if (::listen(server, 16) != 0) {
                ::close(server);
                return std::unexpected(channel_error(fmt::format("listen: {}", std::strerror(errno))));
            }
            return std::unique_ptr<SingleInstance>(new SingleInstance(server, socket_path));
        }
        int bind_error = errno;
        ::close(server);
        if (bind_error != EADDRINUSE)
            return std::unexpected(channel_error(fmt::format("bind: {}", std::strerror(bind_error))));
    }
    return std::unexpected(channel_error("another instance keeps starting and stopping"));
}

SingleInstance::SingleInstance(int listen_fd, std::filesystem::path socket_path)
    : m_listen_fd(listen_fd)
    , m_socket_path(std::move(socket_path))
{
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
}

SingleInstance::~SingleInstance()
{
    if (m_wake[1] >= 0) {
        char stop = 0;
        (void)::write(m_wake[1], &stop, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listen_fd);
    ::unlink(m_socket_path.c_str());
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

void SingleInstance::listen(MainLoop& loop, SecondInstanceHandler handler)
{
    if (m_thread.joinable())
        return;
    m_thread = base::spawn_thread("tobrin-instance", [this, &loop, handler = std::move(handler)] { serve(loop, handler); });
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
            TOBRIN_LOG_WARN(kLogTarget, "refused a hand-over from another user");
            ::close(client);
            continue;
        }
        char header[4];
        std::uint32_t length = 0;
        std::string message;
        bool received = transfer(client, header, 4, false, kReadTimeoutMs);
        if (received) {
            for (int i = 3; i >= 0; --i)
                length = (length << 8) | static_cast<unsigned char>(header[i]);
            received = length <= kMaxMessageBytes;
        }
        if (received) {
            message.resize(length);
            received = transfer(client, message.data(), length, false, kReadTimeoutMs);
        }
        auto parsed = received ? nlohmann::json::parse(message, nullptr, false) : nlohmann::json();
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
            TOBRIN_LOG_WARN(kLogTarget, "ignored a malformed hand-over");
            ::close(client);
            continue;
        }
        bool delivered = loop.post_and_wait([&] { handler(args, cwd); });
        char answer = delivered ? kAccepted : '0';
        transfer(client, &answer, 1, true, kReadTimeoutMs);
        ::close(client);
    }
}

} // namespace tobrin::desktop
