#include "app/program/instance_hand_over.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tobrin::app {

namespace {

// What desktop::SingleInstance expects of a message and how long it waits.
constexpr std::uint32_t kHandOverMaxMessageBytes = 1024 * 1024;
constexpr int kHandOverIoTimeoutMs = 5000;
constexpr int kHandOverAckTimeoutMs = 15000;
constexpr char kHandOverAccepted = '1';

class OwnedFd {
public:
    explicit OwnedFd(int fd)
        : m_fd(fd)
    {
    }
    ~OwnedFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool hand_over_transfer(int fd, char* data, std::size_t size, bool writing, int timeout_ms)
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
        ssize_t moved = writing ? ::send(fd, data + done, size - done, MSG_NOSIGNAL)
                                : ::recv(fd, data + done, size - done, 0);
        if (moved < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (moved <= 0)
            return false;
        done += static_cast<std::size_t>(moved);
    }
    return true;
}

// Its length (32 bits, little-endian), then its bytes.
bool hand_over_send_frame(int fd, const std::string& message)
{
    auto length = static_cast<std::uint32_t>(message.size());
    std::string frame = { static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
                          static_cast<char>((length >> 16) & 0xff), static_cast<char>((length >> 24) & 0xff) };
    frame += message;
    return hand_over_transfer(fd, frame.data(), frame.size(), true, kHandOverIoTimeoutMs);
}

std::optional<std::string> hand_over_receive_frame(int fd)
{
    char header[4];
    if (!hand_over_transfer(fd, header, 4, false, kHandOverIoTimeoutMs))
        return std::nullopt;
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | static_cast<unsigned char>(header[i]);
    if (length > kHandOverMaxMessageBytes)
        return std::nullopt;
    std::string message(length, '\0');
    if (!hand_over_transfer(fd, message.data(), length, false, kHandOverIoTimeoutMs))
        return std::nullopt;
    return message;
}

// Until there is something to read or the peer closed, however long.
bool hand_over_wait_readable(int fd)
{
    for (;;) {
        pollfd waiting { fd, POLLIN, 0 };
        int ready = ::poll(&waiting, 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

// A folder the running instance made: a real folder of this user's, closed to others.
// Anything else is the program's to repair or report.
bool is_private_folder(const std::string& folder)
{
    struct stat info { };
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
           && (info.st_mode & 077) == 0;
}

HandOverResult failed(std::string problem)
{
    HandOverResult result;
    result.outcome = HandOverResult::Outcome::Failed;
    result.problem = "the single-instance channel cannot be used: " + std::move(problem);
    return result;
}

} // namespace

std::string instance_folder(std::string_view app_id, const std::optional<std::string>& runtime_base)
{
    if (runtime_base)
        return (std::filesystem::path(*runtime_base) / std::string(app_id)).string();
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return (std::filesystem::path(runtime) / std::string(app_id)).string();
    std::error_code error;
    auto temporary = std::filesystem::temp_directory_path(error);
    if (error)
        temporary = "/tmp";
    return (temporary / (std::string(app_id) + "-" + std::to_string(::getuid()))).string();
}

HandOverResult hand_over_to_running_instance(const std::string& folder, const std::vector<std::string>& args)
{
    if (!is_private_folder(folder))
        return {};
    std::string socket_path = folder + "/instance.sock";
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof address.sun_path)
        return {};
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());

    OwnedFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.get() < 0)
        return {};
    {
        // A first start binds and listens under this lock: connecting under it never
        // meets a socket half set up.
        OwnedFd lock(::open((folder + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (lock.get() < 0)
            return {};
        while (::flock(lock.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return {};
        }
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return {};
    }

    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || credentials.uid != ::getuid())
        return failed("the running instance belongs to another user");
    std::string cwd;
    if (char* here = ::getcwd(nullptr, 0)) {
        cwd = here;
        std::free(here);
    }
    std::string message = nlohmann::json({ { "args", args }, { "cwd", cwd } })
                              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (message.size() > kHandOverMaxMessageBytes)
        return failed("the arguments are too long");
    if (!hand_over_send_frame(client.get(), message))
        return failed("the hand-over could not be sent");
    char accepted = 0;
    if (!hand_over_transfer(client.get(), &accepted, 1, false, kHandOverAckTimeoutMs) || accepted != kHandOverAccepted)
        return failed("the running instance did not take the hand-over");

    HandOverResult result;
    result.outcome = HandOverResult::Outcome::HandedOver;
    // Most hand-overs are closed at once without an answer.
    if (!hand_over_wait_readable(client.get()))
        return result;
    auto text = hand_over_receive_frame(client.get());
    if (!text)
        return result;
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("exitCode") || !parsed["exitCode"].is_number_integer()
        || !parsed.contains("text") || !parsed["text"].is_string())
        return failed("the running instance answered something unreadable");
    auto code = parsed["exitCode"].get<std::int64_t>();
    if (code < 0 || code > 255)
        return failed("the running instance answered something unreadable");
    result.exit_code = static_cast<int>(code);
    result.text = parsed["text"].get<std::string>();
    return result;
}

} // namespace tobrin::app
