#pragma once

// Drives the text window program (text_target_window.cpp) from a test or benchmark:
// starts it, waits until it has the focus, and reads back what it received.

#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tobrin::testing {

class TextTarget {
public:
    using Clock = std::chrono::steady_clock;

    explicit TextTarget(const std::string& program)
    {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        char* argv[] = { const_cast<char*>(program.c_str()), nullptr };
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_to = input[1];
        m_from = output[0];
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (m_pid > 0 && !m_ready && read_more(deadline)) { }
    }

    ~TextTarget()
    {
        if (m_to >= 0) {
            send("quit");
            ::close(m_to);
        }
        if (m_pid > 0) {
            // It quits on "quit" or when its input closes; the kill is for a hung one.
            if (!exited_within(std::chrono::seconds(5)))
                ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_from >= 0)
            ::close(m_from);
    }

    TextTarget(const TextTarget&) = delete;
    TextTarget& operator=(const TextTarget&) = delete;

    // Started and holding the keyboard focus.
    bool ready() const { return m_ready; }

    // When the window last reported its text, as far as the waits above have read.
    Clock::time_point last_text_at() const { return m_last_text_at; }

    void send(const std::string& command) { (void)!::write(m_to, (command + "\n").data(), command.size() + 1); }

    // Waits until the window's whole text is `expected`; the last text it reported
    // otherwise.
    std::optional<std::string> wait_for_text(const std::string& expected,
                                             std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        auto deadline = Clock::now() + limit;
        std::string wanted = hex(expected);
        while (m_last_text != wanted && read_more(deadline)) { }
        if (m_last_text == wanted)
            return std::nullopt;
        return unhex(m_last_text);
    }

    // The next Enter key the window saw: "none", "shift", "ctrl" or "ctrl+shift".
    std::optional<std::string> next_enter(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        auto deadline = Clock::now() + limit;
        while (m_enters.empty() && read_more(deadline)) { }
        if (m_enters.empty())
            return std::nullopt;
        auto first = m_enters.front();
        m_enters.pop_front();
        return first;
    }

    static std::string hex(const std::string& bytes)
    {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char byte : bytes) {
            out.push_back(kDigits[byte >> 4]);
            out.push_back(kDigits[byte & 0xF]);
        }
        return out;
    }

private:
    static std::string unhex(const std::string& text)
    {
        std::string out;
        for (std::size_t i = 0; i + 1 < text.size(); i += 2)
            out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        return out;
    }

    // Reads what the window wrote and takes in every whole line; false once the
    // deadline passed or the window is gone.
    bool read_more(Clock::time_point deadline)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd watched { m_from, POLLIN, 0 };
        if (::poll(&watched, 1, static_cast<int>(left)) <= 0)
            return false;
        char chunk[65536];
        auto count = ::read(m_from, chunk, sizeof chunk);
        if (count <= 0)
            return false;
        m_buffer.append(chunk, static_cast<std::size_t>(count));
        for (auto end = m_buffer.find('\n'); end != std::string::npos; end = m_buffer.find('\n')) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            if (line == "ready")
                m_ready = true;
            else if (line.starts_with("text ")) {
                m_last_text = line.substr(5);
                m_last_text_at = Clock::now();
            } else if (line.starts_with("enter "))
                m_enters.push_back(line.substr(6));
        }
        return true;
    }

    bool exited_within(std::chrono::milliseconds limit)
    {
        // The pipe closes when the program ends: its end is the event waited for.
        auto deadline = Clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd watched { m_from, POLLIN, 0 };
            if (::poll(&watched, 1, static_cast<int>(left)) <= 0)
                return false;
            char chunk[4096];
            if (::read(m_from, chunk, sizeof chunk) <= 0)
                return true;
        }
    }

    pid_t m_pid { -1 };
    int m_to { -1 };
    int m_from { -1 };
    bool m_ready { false };
    std::string m_buffer;
    std::string m_last_text;
    Clock::time_point m_last_text_at {};
    std::deque<std::string> m_enters;
};

} // namespace tobrin::testing
