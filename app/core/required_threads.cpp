/*
 * Keeps a thread's body running by looping in run_required, which asks a RestartBudget after each
 * unexpected end whether another run is allowed.
 */
#include "app/core/required_threads.h"

#include "tobrin-base/log.h"

#include <fmt/format.h>

#include <exception>

namespace tobrin::app {

namespace {

constexpr std::string_view kRequiredThreadsLog = "tobrin_lib";

} // namespace

RestartBudget::RestartBudget(std::size_t restarts, std::chrono::steady_clock::duration window, Clock now)
    : m_restarts(restarts)
    , m_window(window)
    , m_now(std::move(now))
{
}

bool RestartBudget::allow_restart()
{
    std::lock_guard lock(m_mutex);
    auto now = m_now();
    // Deaths are appended in time order, so the oldest is in front. One exactly m_window old no
    // longer counts.
    while (!m_deaths.empty() && now - m_deaths.front() >= m_window)
        m_deaths.pop_front();
    m_deaths.push_back(now);
    // The death just noted counts too. With 3 restarts in 10 minutes, deaths at minutes 0, 1 and 2
    // pass and one at 3 is refused; had it come at 10, the first would have expired.
    return m_deaths.size() <= m_restarts;
}

void run_required(const std::string& role, const std::function<void()>& body, const std::function<bool()>& still_wanted,
                  RestartBudget& budget, const GiveUp& give_up)
{
    for (;;) {
        std::string why = "it returned";
        try {
            body();
        } catch (const std::exception& error) {
            why = fmt::format("it failed: {}", error.what());
        } catch (...) {
            why = "it failed";
        }
        // Asked before the budget, so an end during shutdown, even by an exception, is neither
        // logged nor counted.
        if (!still_wanted())
            return;
        if (!budget.allow_restart()) {
            TOBRIN_LOG_ERROR(kRequiredThreadsLog, "{} ended ({}) too often; giving up", role, why);
            give_up(role);
            return;
        }
        TOBRIN_LOG_ERROR(kRequiredThreadsLog, "{} ended unexpectedly ({}); starting it again", role, why);
    }
}

std::string required_thread_failed_message(const std::string& role, const std::string& logs_dir)
{
    return fmt::format("Tobrin stopped: {} keeps failing, so dictation cannot work. The log in {} says why.", role,
                       logs_dir);
}

} // namespace tobrin::app
