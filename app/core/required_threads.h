#pragma once

// The threads the program cannot work without: dictation, the feedback sounds and
// the keyboard hook. When one of them ends while it is still wanted, that is logged
// at ERROR and it is started again; a thread that keeps failing is not restarted
// forever: past the budget the program ends with a message saying which thread
// failed, rather than running on with a tray that offers what it cannot do.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace tobrin::app {

inline constexpr std::size_t kRestartsPerWindow = 3;
inline constexpr std::chrono::minutes kRestartWindow { 10 };

// Counts the deaths of one thread within a sliding window.
class RestartBudget {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit RestartBudget(
        std::size_t restarts = kRestartsPerWindow, std::chrono::steady_clock::duration window = kRestartWindow,
        Clock now = [] { return std::chrono::steady_clock::now(); });
    // Notes one death; whether a restart is still within the budget.
    bool allow_restart();

private:
    std::mutex m_mutex;
    std::size_t m_restarts;
    std::chrono::steady_clock::duration m_window;
    Clock m_now;
    std::deque<std::chrono::steady_clock::time_point> m_deaths;
};

// How the program ends when a required thread is beyond saving: the text says which
// thread it was and where the log is.
using GiveUp = std::function<void(const std::string& message)>;

// Runs `body` on the calling thread, again each time it returns or throws while
// `still_wanted` holds, logging every unexpected end at ERROR; past the budget it
// calls `give_up` and returns. `role` names the thread in the log ("the sound thread").
void run_required(const std::string& role, const std::function<void()>& body, const std::function<bool()>& still_wanted,
                  RestartBudget&, const GiveUp& give_up);

// The message of a thread beyond saving.
std::string required_thread_failed_message(const std::string& role, const std::string& logs_dir);

} // namespace tobrin::app
