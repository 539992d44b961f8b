#include "app/program/instance_hand_over.h"

#include "desktop/instance_wire.h"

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
    if (message.size() > desktop::instance_wire::kMaxMessageBytes)
        return failed("the arguments are too long");
    if (!desktop::instance_wire::send_frame(client.get(), message))
        return failed("the hand-over could not be sent");
    char accepted = 0;
    if (!desktop::instance_wire::transfer(client.get(), &accepted, 1, false, desktop::instance_wire::kAckTimeoutMs)
        || accepted != desktop::instance_wire::kAccepted)
        return failed("the running instance did not take the hand-over");

    HandOverResult result;
    result.outcome = HandOverResult::Outcome::HandedOver;
    // Most hand-overs are closed at once without an answer.
    if (!desktop::instance_wire::wait_readable(client.get()))
        return result;
    auto text = desktop::instance_wire::receive_frame(client.get());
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
