#pragma once

// The single-instance channel as both ends must agree on it: where its folder lies and
// what makes that folder safe, who may be at the other end of the socket, the decision
// lock, and the hand-over and answer messages. The running program's side
// (desktop::SingleInstance) and the small launcher, which hands a second launch over
// before any toolkit loads, are both built on this; so it uses nothing but the C and
// C++ libraries and tobrin-base.

#include "desktop/desktop_error.h"

#include "tobrin-base/owned_fd.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr_un;

namespace tobrin::desktop {

// What the running instance answered a hand-over with, beyond taking it: a text for
// the process that handed over to print, and the status that process ends with.
struct InstanceAnswer {
    int exit_code { 0 };
    std::string text;
    bool operator==(const InstanceAnswer&) const = default;
};

namespace instance_client {

inline constexpr std::string_view kSocketName = "instance.sock";
inline constexpr std::string_view kLockName = "instance.lock";

// "<base>/<app_id>". `base` defaults to $XDG_RUNTIME_DIR when that is an absolute
// path; without one the folder is "<app_id>-<uid>" in the system's temporary folder
// (/tmp when that cannot be had). Nothing is created.
std::filesystem::path instance_folder(std::string_view app_id,
                                      const std::optional<std::filesystem::path>& base = std::nullopt);

// Why a folder may not hold the channel as it stands. A socket there is reachable by
// whoever may enter the folder, so it must be a real folder (not a link) of this user's,
// closed to everyone else.
enum class FolderFault {
    Missing,
    NotAFolder,
    OtherUser,
    OpenToOthers, // ours, but others may enter: the only fault its owner may repair
};
std::optional<FolderFault> folder_fault(const std::filesystem::path& folder);

// Whether the process at the other end of a connected Unix socket runs as this user.
bool peer_is_this_user(int fd);

// Fills `address` with `socket_path`; false when the path does not fit.
bool socket_address(const std::filesystem::path& socket_path, sockaddr_un& address);

// How long a start waits for room at a running instance whose queue of connections is
// full (it is frozen, or many starts came at once) before it gives up on it.
inline constexpr std::chrono::milliseconds kBusyInstanceWait { 5000 };

// A stream socket connected to `socket_path`, or the system's error number (a path
// that does not fit gives ENAMETOOLONG). A listener whose queue of connections is full
// is waited for at most `limit`, then EAGAIN; with a zero limit nothing waits, so
// EAGAIN tells a listener that is there but busy from nobody at all (ECONNREFUSED,
// ENOENT).
std::expected<base::OwnedFd, int> connect_socket(const std::filesystem::path& socket_path,
                                                 std::chrono::milliseconds limit);

// Held while a start decides between connecting and serving, and while the running
// instance takes its socket away. Without it, a start that connects between another
// start's bind() and listen() is refused, takes the fresh socket for a dead one,
// replaces it, and both end up running. flock() belongs to the open file, so the lock
// goes with a process that dies holding it. Whoever holds it does a few system calls
// and nothing that waits on another process.
class DecisionLock {
public:
    // Takes the lock file in `folder`, creating the file when needed (never the
    // folder: a folder that is gone is an error).
    static std::expected<DecisionLock, DesktopError> take(const std::filesystem::path& folder);

    // Unlinks the lock file while it is held. Whoever opened it before and waits for
    // it finds, once it has the lock, that the file is no longer the one at the path,
    // and takes the one there instead: two holders never hold two different files.
    void remove_file();

private:
    DecisionLock(base::OwnedFd fd, std::filesystem::path file)
        : m_fd(std::move(fd))
        , m_file(std::move(file))
    {
    }
    base::OwnedFd m_fd; // closing it releases the lock
    std::filesystem::path m_file;
};

// A second launch's message: its arguments (the program path first) and its working
// folder.
struct HandOverMessage {
    std::vector<std::string> args;
    std::string cwd;
    bool operator==(const HandOverMessage&) const = default;
};
std::string hand_over_text(const HandOverMessage&);
// None unless it is an object whose "args" is a list of texts; a missing or odd "cwd"
// reads as empty.
std::optional<HandOverMessage> parse_hand_over(std::string_view text);

std::string answer_text(const InstanceAnswer&);
// None unless it holds an exit status a process can end with and a text.
std::optional<InstanceAnswer> parse_answer(std::string_view text);

enum class WaitForAnswer { No, Yes };

// Hands `args` and this process's working folder over on `fd`, connected to the
// running instance, and waits for the acknowledgement. With WaitForAnswer::Yes it then
// waits, without a limit, for the answer or for the running instance to close the
// connection without one (at the latest when it ends). Errors are InstanceChannel.
std::expected<std::optional<InstanceAnswer>, DesktopError> hand_over(int fd, const std::vector<std::string>& args,
                                                                     WaitForAnswer);

} // namespace instance_client
} // namespace tobrin::desktop
