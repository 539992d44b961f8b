#pragma once

// Programs a benchmark starts and measures from outside: spawning one with extra
// environment variables and its standard output on a pipe, ending it, and the
// processes it started (WebKit's web and network processes) read from /proc.

#include "desktop/testing/process_tree.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tobrin::bench {

inline std::string read_text_file(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Child {
    pid_t pid { -1 };
    int out { -1 }; // the child's standard output
};

// Standard error goes to /dev/null: WebKit and GTK chatter would only hide the report.
inline Child spawn_child(const std::vector<std::string>& args, const std::map<std::string, std::string>& overrides)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : overrides)
        variables[name] = value;
    std::vector<std::string> texts;
    for (const auto& [name, value] : variables)
        texts.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& text : texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    Child child;
    if (::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    child.out = pipe_fds[0];
    return child;
}

inline void end_child(Child& child)
{
    if (child.pid > 0) {
        ::kill(child.pid, SIGTERM);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
    }
    if (child.out >= 0)
        ::close(child.out);
    child = {};
}

using desktop::testing::process_tree;

// The fields of /proc/PID/smaps_rollup, in KiB by name ("Rss", "Pss", ...); empty once
// the process is gone.
inline std::map<std::string, long> memory_rollup(pid_t pid)
{
    std::map<std::string, long> fields;
    std::istringstream rollup(read_text_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string header, key, unit;
    long value = 0;
    std::getline(rollup, header);
    while (rollup >> key >> value >> unit)
        if (key.ends_with(':'))
            fields[key.substr(0, key.size() - 1)] = value;
    return fields;
}

} // namespace tobrin::bench
