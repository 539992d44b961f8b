#pragma once

// A part of a test that needs another identity or a mount table of its own runs in
// a forked child, so the test process keeps its own. The child reports one text;
// it never uses the test framework's assertions, whose failures it could not pass
// back.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tobrin::desktop::testing {

// A user and group of no rights of their own: "nobody" and "nogroup" on Debian.
inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;

struct ChildOutcome {
    enum class Kind {
        Done,        // the part ran; text is its report
        Unavailable, // the machine lacks what the part needs; text says what
        Failed,      // the child crashed, threw or ran out of time; text says how
    };
    Kind kind;
    std::string text;
};

// A part returns its report, or what the machine lacks when it cannot set itself up.
using ChildPart = std::function<std::expected<std::string, std::string>()>;

inline std::string errno_words(int error)
{
    return std::strerror(error);
}

// Runs `part` in a forked child and waits for its report, killing the child when
// it has not reported within `limit`.
inline ChildOutcome run_in_child(const ChildPart& part, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        return { ChildOutcome::Kind::Failed, "pipe2: " + errno_words(errno) };
    std::fflush(nullptr); // or the child's exit would print the parent's buffered output again
    pid_t child = ::fork();
    if (child < 0) {
        int error = errno;
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        return { ChildOutcome::Kind::Failed, "fork: " + errno_words(error) };
    }
    if (child == 0) {
        ::close(pipe_ends[0]);
        std::string report;
        try {
            auto result = part();
            report = result ? "D" + *result : "U" + result.error();
        } catch (const std::exception& error) {
            report = std::string("Fthe child threw: ") + error.what();
        }
        const char* at = report.data();
        std::size_t left = report.size();
        while (left > 0) {
            ssize_t written = ::write(pipe_ends[1], at, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break;
            at += written;
            left -= static_cast<std::size_t>(written);
        }
        // No exit handlers: they belong to the parent (the leak check among them).
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string report;
    bool timed_out = false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd readable { pipe_ends[0], POLLIN, 0 };
        int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timed_out = ready == 0;
            break;
        }
        char chunk[4096];
        ssize_t got = ::read(pipe_ends[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // the child closed its end: the report is complete
        report.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    if (timed_out)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (timed_out)
        return { ChildOutcome::Kind::Failed, "the child did not report within its time limit" };
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty())
        return { ChildOutcome::Kind::Failed, WIFSIGNALED(status)
                                                 ? "the child was killed by signal " + std::to_string(WTERMSIG(status))
                                                 : "the child ended without a report" };
    auto kind = report[0] == 'D'   ? ChildOutcome::Kind::Done
                : report[0] == 'U' ? ChildOutcome::Kind::Unavailable
                                   : ChildOutcome::Kind::Failed;
    return { kind, report.substr(1) };
}

// In a child: drops every privilege and becomes kOtherUser, supplementary groups
// included (root's group would otherwise open group-readable files).
inline std::expected<void, std::string> become_other_user()
{
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherGroup, kOtherGroup, kOtherGroup) != 0
        || ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
        int error = errno;
        if (error == EINVAL)
            return std::unexpected("acting as another user needs uid and gid 65534 mapped in this user namespace");
        return std::unexpected("acting as another user needs the right to change user (root): " + errno_words(error));
    }
    return {};
}

namespace detail {

inline bool write_proc_file(const char* file, const std::string& text)
{
    std::ofstream out(file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// The id keeps its number inside the namespace.
inline std::string same_id_map(unsigned id)
{
    return std::to_string(id) + " " + std::to_string(id) + " 1";
}

} // namespace detail

// In a child: a mount table of its own in which `folder` is read-only. Root gets a
// private mount namespace; another user, or root without the right to one (as in
// some containers), a user namespace around it in which it keeps its own ids.
inline std::expected<void, std::string> mount_read_only(const std::filesystem::path& folder)
{
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (uid != 0 || ::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::unexpected("a read-only mount needs a private mount namespace, which the kernel refuses: "
                                   + errno_words(errno));
        if (!detail::write_proc_file("/proc/self/setgroups", "deny")
            || !detail::write_proc_file("/proc/self/uid_map", detail::same_id_map(uid))
            || !detail::write_proc_file("/proc/self/gid_map", detail::same_id_map(gid)))
            return std::unexpected("the kernel refuses to map this user into a user namespace");
    }
    // Private first: the read-only mount must not spread to the parent's table.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::unexpected("cannot make the mount table private: " + errno_words(errno));
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return std::unexpected("cannot bind " + folder.string() + ": " + errno_words(errno));
    // In a user namespace the flags the outer mount already has are locked: keep them.
    struct statvfs outer { };
    if (::statvfs(folder.c_str(), &outer) != 0)
        return std::unexpected("statvfs: " + errno_words(errno));
    unsigned long kept = 0;
    for (auto [statvfs_flag, mount_flag] :
         { std::pair { ST_NOSUID, MS_NOSUID }, std::pair { ST_NODEV, MS_NODEV }, std::pair { ST_NOEXEC, MS_NOEXEC } })
        if (outer.f_flag & statvfs_flag)
            kept |= mount_flag;
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | kept, nullptr) != 0)
        return std::unexpected("cannot make " + folder.string() + " read-only: " + errno_words(errno));
    return {};
}

} // namespace tobrin::desktop::testing
