#include "desktop/instance_client.h"

#include "desktop/instance_wire.h"

#include "tobrin-base/json_reader.h"
#include "tobrin-base/json_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace tobrin::desktop::instance_client {

namespace {

// Both messages are flat objects written by hand_over_text and answer_text.
constexpr base::JsonPolicy kMessagePolicy {
    .duplicate_keys = base::DuplicateKeys::Refuse,
    .byte_order_mark = base::ByteOrderMark::Refuse,
    .max_depth = 4,
};

DesktopError instance_channel_error(std::string detail)
{
    return DesktopError(DesktopErrorKind::InstanceChannel, std::move(detail));
}

std::string working_folder()
{
    std::string cwd;
    if (char* here = ::getcwd(nullptr, 0)) {
        cwd = here;
        std::free(here);
    }
    return cwd;
}

} // namespace

std::filesystem::path instance_folder(std::string_view app_id, const std::optional<std::filesystem::path>& base)
{
    if (base)
        return *base / std::string(app_id);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::filesystem::path(runtime) / std::string(app_id);
    // TMPDIR may name a folder that is gone: the channel then lives in /tmp, for the
    // launcher and the program alike, rather than the program failing to start.
    std::error_code error;
    auto temporary = std::filesystem::temp_directory_path(error);
    if (error)
        temporary = "/tmp";
    return temporary / fmt::format("{}-{}", app_id, ::getuid());
}

std::optional<FolderFault> folder_fault(const std::filesystem::path& folder)
{
    struct stat info { };
    if (::lstat(folder.c_str(), &info) != 0)
        return errno == ENOENT ? FolderFault::Missing : FolderFault::NotAFolder;
    if (!S_ISDIR(info.st_mode))
        return FolderFault::NotAFolder;
    if (info.st_uid != ::getuid())
        return FolderFault::OtherUser;
    if ((info.st_mode & 077) != 0)
        return FolderFault::OpenToOthers;
    return std::nullopt;
}

bool peer_is_this_user(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::getuid();
}

bool socket_address(const std::filesystem::path& socket_path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& path = socket_path.native();
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

std::expected<base::OwnedFd, int> connect_socket(const std::filesystem::path& socket_path,
                                                 std::chrono::milliseconds limit)
{
    sockaddr_un address {};
    if (!socket_address(socket_path, address))
        return std::unexpected(ENAMETOOLONG);
    // connect() on a Unix socket whose listener has a full queue waits for room as long
    // as the socket's send time limit allows: without one, for as long as the listener
    // is frozen. Non-blocking, it does not wait at all.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        bool waits = left.count() > 0;
        base::OwnedFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (waits ? 0 : SOCK_NONBLOCK), 0));
        if (!client)
            return std::unexpected(errno);
        if (waits) {
            timeval wait { static_cast<time_t>(left.count() / 1000),
                           static_cast<suseconds_t>(left.count() % 1000 * 1000) };
            if (::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0)
                return std::unexpected(errno);
        }
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // What is sent later goes by the wire's own time limits, on a blocking socket.
            timeval none {};
            if (::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) != 0
                || ::fcntl(client.get(), F_SETFL, ::fcntl(client.get(), F_GETFL) & ~O_NONBLOCK) != 0)
                return std::unexpected(errno);
            return client;
        }
        // A signal cuts the wait short: the rest is waited for on a fresh socket.
        if (errno == EINTR && waits)
            continue;
        return std::unexpected(errno);
    }
}

std::expected<DecisionLock, DesktopError> DecisionLock::take(const std::filesystem::path& folder)
{
    auto file = folder / std::string(kLockName);
    for (;;) {
        base::OwnedFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd)
            return std::unexpected(instance_channel_error(fmt::format("{}: {}", file.string(), std::strerror(errno))));
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return std::unexpected(
                    instance_channel_error(fmt::format("lock {}: {}", file.string(), std::strerror(errno))));
        }
        struct stat held { };
        if (::fstat(fd.get(), &held) != 0)
            return std::unexpected(
                instance_channel_error(fmt::format("lock {}: {}", file.string(), std::strerror(errno))));
        struct stat named { };
        if (::lstat(file.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            return DecisionLock(std::move(fd), std::move(file));
        // The holder before us was a quitting instance that removed the file: a start
        // that came after it locks the file now at the path, and so must we.
    }
}

void DecisionLock::remove_file()
{
    if (m_fd)
        ::unlink(m_file.c_str());
}

std::string hand_over_text(const HandOverMessage& message)
{
    return base::compact_json(nlohmann::json({ { "args", message.args }, { "cwd", message.cwd } }));
}

std::optional<HandOverMessage> parse_hand_over(std::string_view text)
{
    auto read = base::read_json(text, kMessagePolicy);
    if (!read)
        return std::nullopt;
    const nlohmann::json& parsed = *read;
    if (!parsed.is_object() || !parsed.contains("args") || !parsed["args"].is_array())
        return std::nullopt;
    HandOverMessage message;
    for (const auto& arg : parsed["args"]) {
        if (!arg.is_string())
            return std::nullopt;
        message.args.push_back(arg.get<std::string>());
    }
    if (parsed.contains("cwd") && parsed["cwd"].is_string())
        message.cwd = parsed["cwd"].get<std::string>();
    return message;
}

std::string answer_text(const InstanceAnswer& answer)
{
    return base::compact_json(nlohmann::json({ { "exitCode", answer.exit_code }, { "text", answer.text } }));
}

std::optional<InstanceAnswer> parse_answer(std::string_view text)
{
    auto read = base::read_json(text, kMessagePolicy);
    if (!read)
        return std::nullopt;
    const nlohmann::json& parsed = *read;
    if (!parsed.is_object() || !parsed.contains("exitCode") || !parsed["exitCode"].is_number_integer()
        || !parsed.contains("text") || !parsed["text"].is_string())
        return std::nullopt;
    auto code = parsed["exitCode"].get<std::int64_t>();
    // What a process can end with.
    if (code < 0 || code > 255)
        return std::nullopt;
    return InstanceAnswer { static_cast<int>(code), parsed["text"].get<std::string>() };
}

std::expected<std::optional<InstanceAnswer>, DesktopError> hand_over(int fd, const std::vector<std::string>& args,
                                                                     WaitForAnswer wait)
{
    if (!peer_is_this_user(fd))
        return std::unexpected(instance_channel_error("the running instance belongs to another user"));
    std::string message = hand_over_text({ args, working_folder() });
    if (message.size() > instance_wire::kMaxMessageBytes)
        return std::unexpected(instance_channel_error("the arguments are too long"));
    if (!instance_wire::send_frame(fd, message))
        return std::unexpected(instance_channel_error("the hand-over could not be sent"));
    char accepted = 0;
    if (!instance_wire::transfer(fd, &accepted, 1, false, instance_wire::kAckTimeoutMs)
        || accepted != instance_wire::kAccepted)
        return std::unexpected(instance_channel_error("the running instance did not take the hand-over"));
    // The running instance closes the connection when it has nothing to say, at once
    // for most hand-overs.
    if (wait == WaitForAnswer::No || !instance_wire::wait_readable(fd))
        return std::nullopt;
    auto text = instance_wire::receive_frame(fd);
    if (!text)
        return std::nullopt;
    auto answer = parse_answer(*text);
    if (!answer)
        return std::unexpected(instance_channel_error("the running instance answered something unreadable"));
    return answer;
}

} // namespace tobrin::desktop::instance_client
