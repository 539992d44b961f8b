#pragma once

// Running another program to completion with a time limit: the user's after-dictation
// command, the settings page's test of it, an earlier product's uninstaller.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tobrin::platform {

enum class ProcessErrorKind { Start, Wait };

// Why a program could not be run or waited for.
class [[nodiscard]] ProcessError {
public:
    using Kind = ProcessErrorKind;

    // `detail`: a readable sentence with the system's reason.
    ProcessError(ProcessErrorKind kind, std::string detail)
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

    ProcessErrorKind kind() const { return m_kind; }
    const std::string& detail() const { return m_detail; }
    // The detail: it is already the sentence to show.
    std::string_view message() const { return m_detail; }

    bool operator==(const ProcessError&) const = default;

private:
    ProcessErrorKind m_kind;
    std::string m_detail;
};

struct ProcessRequest {
    // argv[0] is looked up on PATH when it holds no slash.
    std::vector<std::string> argv;
    // Set on top of the inherited environment (set_inherited_environment); a name
    // given here replaces the inherited value. Names hold no '=' and no NUL byte,
    // values no NUL byte.
    std::vector<std::pair<std::string, std::string>> environment;
    // Written whole to the program's standard input, which is then closed. A program
    // that stops reading early only shortens what it gets.
    std::string standard_input;
    // Bytes kept of each of standard output and standard error; the rest is read and
    // dropped, so a talkative program never blocks on a full pipe.
    std::size_t output_cap { 65536 };
    // After this the program and every process of its group are killed.
    std::chrono::milliseconds time_limit { 15000 };
    // How long output is still read once the program ended: a child it left behind may
    // hold the pipes open.
    std::chrono::milliseconds output_grace { 300 };
};

struct ProcessOutcome {
    std::optional<int> exit_code; // none when it was killed or ended by a signal
    std::optional<int> signal;    // the signal that ended it, ours included
    bool timed_out { false };     // killed at the time limit
    // From the start to the moment the program was seen ended (after the kill, when
    // killed); reading the last output is not included.
    std::chrono::milliseconds duration { 0 };
    std::string output;       // raw bytes, at most output_cap
    std::string error_output; // raw bytes, at most output_cap
};

// `/bin/sh -c command`: the text reaches the shell as one argument, unchanged.
std::vector<std::string> shell_command(std::string command);

// Where a started program's environment comes from, as "NAME=value" entries: by
// default this process's own, whole. A program that sets variables in its own
// environment for its own sake (how its windows draw) hands its record of them here
// once, before it starts anything, as the function that gives its environment less
// those: a file manager or browser started from here would otherwise draw all its life
// the way this program chose for itself. One record, read at each start, so that a
// variable set later is left out too. A value a request sets still reaches its
// program. Callable from any thread.
using InheritedEnvironment = std::vector<std::string> (*)();
void set_inherited_environment(InheritedEnvironment);

// Runs the program in a process group of its own and blocks the calling thread until
// it ended or was killed, and its output was read. Callable from any thread, several
// at once. Fails when the program cannot be started (missing, not executable, a bad
// environment entry) or cannot be watched.
std::expected<ProcessOutcome, ProcessError> run_process(const ProcessRequest&);

} // namespace tobrin::platform
