/*
 * Runs a program to its end, feeding it input and collecting its output and error output under a
 * time limit. run_process merges the environment, makes three pipes, spawns the child in its own
 * process group, then serves the pipes in one poll loop until the child is reaped or killed. A
 * second loop gives leftover output a short grace period. Descriptors are owned by Fd objects, so
 * an early return closes whatever is open, and closing one early is also how end of input is
 * signalled. The only state shared between runs is the source of the inherited environment.
 */
#include "platform/process.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace tobrin::platform {

namespace {

std::vector<std::string> whole_environment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

// Atomic because one thread may replace the source while another starts a program. It never holds
// null, since set_inherited_environment turns null into the default, so build_environment calls it
// unchecked.
std::atomic<InheritedEnvironment> inherited_environment { &whole_environment };

using Clock = std::chrono::steady_clock;

std::string errno_text(int error)
{
    return std::strerror(error);
}

// Start covers everything up to and including the spawn; once the child exists, wait_failure is
// used instead. Callers can tell from the kind whether a program ran at all.
std::unexpected<ProcessError> start_failure(std::string message)
{
    return std::unexpected(ProcessError { ProcessError::Kind::Start, std::move(message) });
}

std::unexpected<ProcessError> wait_failure(std::string message)
{
    return std::unexpected(ProcessError { ProcessError::Kind::Wait, std::move(message) });
}

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    // The source is left at -1, so exactly one object closes the descriptor.
    Fd(Fd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    // The descriptor held so far is closed before the new one is taken over. Without the
    // self-test, moving an object onto itself would close its own descriptor.
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }
    // Can be called repeatedly: after the first call the descriptor is -1 and nothing is closed
    // again.
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd { -1 };
};

struct Pipe {
    Fd read;
    Fd write;
};

// Both ends close on exec, so no other program this process starts meanwhile inherits
// them and keeps the child's pipes open. Ends are kept above 2: the child gets them
// through dup2 onto 0, 1 and 2, and a dup2 onto itself would keep close-on-exec set.
std::expected<Pipe, ProcessError> make_pipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return start_failure("cannot create a pipe: " + errno_text(errno));
    // Owned from here on, so a failure while moving an end closes both.
    Pipe pipe { Fd(ends[0]), Fd(ends[1]) };
    for (Fd* end : { &pipe.read, &pipe.write }) {
        if (end->get() > 2)
            continue;
        // Picks the lowest free descriptor from 3 up. If this program runs with 0 and 1 closed,
        // the pipe may get exactly those; they then move to, say, 3 and 4, and the assignment
        // closes the low ones.
        int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0)
            return start_failure("cannot create a pipe: " + errno_text(errno));
        *end = Fd(moved);
    }
    return pipe;
}

// F_SETFL replaces the status flags, so the present ones are read and kept. Each end of a pipe has
// its own flags: the child's ends stay blocking, as ordinary programs expect.
void set_nonblocking(const Fd& fd)
{
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

// Entries from the request replace inherited ones of the same name, so the child does not see two
// values. With LANG=C inherited and LANG set to de in the request, only LANG=de is passed on.
// Names and values are checked first: an equals sign in a name would move the split, and a NUL
// would cut the entry short.
std::expected<std::vector<std::string>, ProcessError> build_environment(const ProcessRequest& request)
{
    for (const auto& [name, value] : request.environment) {
        if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
            return start_failure("invalid environment variable name");
        if (value.find('\0') != std::string::npos)
            return start_failure("environment variable " + name + " holds a NUL byte");
    }
    std::vector<std::string> entries;
    for (auto& entry : inherited_environment.load()()) {
        // An entry without an equals sign counts as all name, since substr accepts npos as a
        // length. The view points into the entry, so it must not be used after the move below.
        std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        if (std::ranges::none_of(request.environment, [&](const auto& pair) { return pair.first == name; }))
            entries.push_back(std::move(entry));
    }
    for (const auto& [name, value] : request.environment)
        entries.push_back(name + "=" + value);
    return entries;
}

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn
// has returned. The closing null marks the end of the array for exec.
std::vector<char*> c_strings(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// SIGPIPE is blocked on this thread while it writes to the child, so a child that
// closed its input gives EPIPE instead of ending the whole program. The signal that
// write still raises is taken back before the thread's mask is restored.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }
    ~SigpipeBlock()
    {
        // Only a signal noted by note_raised is collected. The zero timeout makes sigtimedwait
        // return at once when nothing is pending, so the destructor does not block.
        if (m_raised) {
            timespec zero {};
            while (sigtimedwait(&m_pipe, nullptr, &zero) == SIGPIPE) { }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    void note_raised() { m_raised = true; }

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_raised { false };
};

// Collects one output pipe into a string it does not own; that string must outlive the reader. A
// closed fd marks the pipe as finished, which is what the loops in run_process test.
struct Reader {
    Fd fd;
    std::string* bytes;
    std::size_t cap;

    // Reads what is there now; false at end of data or on an error.
    bool drain()
    {
        std::array<char, 65536> buffer;
        for (;;) {
            ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
            if (count > 0) {
                // Data beyond the cap is still read but thrown away, since a full pipe would block
                // the child. With a cap of 100000 and two reads of 65536 bytes, the first is
                // stored whole, the second adds 34464, and later ones add nothing.
                std::size_t room = cap > bytes->size() ? cap - bytes->size() : 0;
                bytes->append(buffer.data(), std::min(room, static_cast<std::size_t>(count)));
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            // Nothing more to read for now. This relies on the descriptor being non-blocking;
            // otherwise the read would hang here.
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            fd.reset();
            return false;
        }
    }
};

// Rounded up, so 0.4 ms left waits 1 ms instead of spinning on 0. A passed deadline gives 0,
// because a negative timeout would make poll wait forever. The upper bound keeps the value within
// an int; with 90 s left the loop waits 60 s and then asks again.
int poll_timeout(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

} // namespace

// Affects programs started afterwards; null brings back the full environment of this process.
void set_inherited_environment(InheritedEnvironment source)
{
    inherited_environment.store(source ? source : &whole_environment);
}

std::vector<std::string> shell_command(std::string command)
{
    return { "/bin/sh", "-c", std::move(command) };
}

// Blocks the calling thread until the program has ended and its output is collected. A non-zero
// exit, a fatal signal or a timeout is reported in the outcome; an error means the program could
// not be started or watched.
std::expected<ProcessOutcome, ProcessError> run_process(const ProcessRequest& request)
{
    if (request.argv.empty())
        return start_failure("no program to run");
    auto environment = build_environment(request);
    if (!environment)
        return std::unexpected(environment.error());
    auto input = make_pipe();
    if (!input)
        return std::unexpected(input.error());
    auto output = make_pipe();
    if (!output)
        return std::unexpected(output.error());
    auto errors = make_pipe();
    if (!errors)
        return std::unexpected(errors.error());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies on 0, 1 and 2 survive exec because dup2 clears close-on-exec on them, while the
    // original pipe ends close by themselves.
    posix_spawn_file_actions_adddup2(&actions, input->read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output->write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors->write.get(), STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so the kill at the time limit reaches every process the
    // command started. Signal handling starts clean whatever this thread blocks or
    // this program ignores (an ignored SIGPIPE would be inherited through exec).
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Zero makes the child the leader of a new group whose id is its own pid, which is why the
    // kills below use -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : { SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2 })
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    std::vector<std::string> arguments = request.argv;
    auto argv = c_strings(arguments);
    auto envp = c_strings(*environment);
    pid_t pid = 0;
    auto started = Clock::now();
    // Reports failure through its return value, not errno. A program name without a slash is
    // looked up in PATH.
    int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return start_failure(errno_text(spawned));

    // The child's ends must be closed here. A write end kept open in this process would keep the
    // readers from ever seeing end of data, and a kept read end would hide that the child closed
    // its input.
    input->read.reset();
    output->write.reset();
    errors->write.reset();
    Fd to_child = std::move(input->write);
    set_nonblocking(to_child);
    ProcessOutcome outcome;
    Reader readers[2] = {
        { std::move(output->read), &outcome.output, request.output_cap },
        { std::move(errors->read), &outcome.error_output, request.output_cap },
    };
    for (auto& reader : readers)
        set_nonblocking(reader.fd);
    // Without pidfds (kernels before 5.3) the end is found by asking every 20 ms.
    Fd process(::pidfd_open(pid, 0));

    SigpipeBlock sigpipe_block;
    std::size_t written = 0;
    // Closing at once gives the child end of file instead of leaving it waiting for input.
    if (request.standard_input.empty())
        to_child.reset();
    auto deadline = started + request.time_limit;
    int status = 0;
    bool ended = false;
    while (!ended) {
        // Rebuilt on every pass because pipes drop out as they close.
        std::vector<pollfd> watched;
        if (to_child.is_open())
            watched.push_back({ to_child.get(), POLLOUT, 0 });
        for (auto& reader : readers)
            if (reader.fd.is_open())
                watched.push_back({ reader.fd.get(), POLLIN, 0 });
        // A pidfd becomes readable when the process ends, so poll wakes at once; the status itself
        // still comes from waitpid.
        if (process.is_open())
            watched.push_back({ process.get(), POLLIN, 0 });
        int timeout = poll_timeout(deadline);
        if (!process.is_open())
            timeout = std::min(timeout, 20);
        int ready = ::poll(watched.data(), watched.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            // Saved first, because kill and waitpid may overwrite errno.
            int error = errno;
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return wait_failure("cannot watch the program: " + errno_text(error));
        }
        for (const auto& entry : watched) {
            if (entry.revents == 0)
                continue;
            if (to_child.is_open() && entry.fd == to_child.get()) {
                // A write may take only part of the text. If the pipe accepts 65536 of 100000
                // bytes, the next round continues with the remaining 34464.
                std::string_view rest = std::string_view(request.standard_input).substr(written);
                ssize_t count = ::write(to_child.get(), rest.data(), rest.size());
                if (count > 0)
                    written += static_cast<std::size_t>(count);
                if (count < 0 && errno == EPIPE)
                    sigpipe_block.note_raised();
                // Closing after the last byte tells the child its input is complete. A hard error
                // also closes the pipe and drops the rest, since a program may end without reading
                // all its input; EAGAIN and EINTR are tried again next round.
                if ((count < 0 && errno != EAGAIN && errno != EINTR) || written == request.standard_input.size())
                    to_child.reset();
            }
            for (auto& reader : readers)
                if (reader.fd.is_open() && entry.fd == reader.fd.get())
                    reader.drain();
        }
        // Asked before the deadline is tested, so a program that has already ended is not reported
        // as timed out even if the limit has just passed.
        pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            ended = true;
        } else if (waited < 0 && errno != EINTR) {
            int error = errno;
            ::kill(-pid, SIGKILL);
            return wait_failure("cannot wait for the program: " + errno_text(error));
        } else if (Clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            // The group has been killed, so this wait reaps the child and leaves no zombie; an
            // interrupted wait is repeated.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            outcome.timed_out = true;
            ended = true;
        }
    }
    // Taken before the grace period, so waiting for leftover output does not count as running
    // time.
    outcome.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    to_child.reset();

    // A background process started by the command can hold the output pipes open after the command
    // itself has ended. Reading goes on until both pipes close, but no longer than the grace
    // period.
    auto grace_end = Clock::now() + request.output_grace;
    for (;;) {
        std::vector<pollfd> watched;
        for (auto& reader : readers)
            if (reader.fd.is_open())
                watched.push_back({ reader.fd.get(), POLLIN, 0 });
        if (watched.empty() || Clock::now() >= grace_end)
            break;
        if (::poll(watched.data(), watched.size(), poll_timeout(grace_end)) < 0 && errno != EINTR)
            break;
        for (const auto& entry : watched)
            for (auto& reader : readers)
                if (entry.revents != 0 && reader.fd.is_open() && entry.fd == reader.fd.get())
                    reader.drain();
    }

    // No exit code is given after a timeout, even if the program managed to exit just before the
    // kill reached it. The signal is reported in either case.
    if (WIFEXITED(status) && !outcome.timed_out)
        outcome.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    return outcome;
}

} // namespace tobrin::platform
