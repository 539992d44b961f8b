#pragma once

// What a running instance that has stopped (SIGSTOP, a debugger, a hung main thread
// under a full queue) looks like to a start: its socket is bound and listening, but
// nothing accepts, and its queue of connections is full, so a plain connect() would
// wait for as long as it stays that way.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tobrin::testing {

class FrozenInstance {
public:
    explicit FrozenInstance(const std::filesystem::path& socket_path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 0) != 0)
            return;
        // Connections nobody accepts, until the queue takes no more.
        for (int i = 0; i < 1024; ++i) {
            int queued = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                m_queued.push_back(queued);
                continue;
            }
            int error = errno;
            ::close(queued);
            m_full = error == EAGAIN;
            break;
        }
    }
    ~FrozenInstance() { end(); }
    FrozenInstance(const FrozenInstance&) = delete;
    FrozenInstance& operator=(const FrozenInstance&) = delete;

    // Listening, with a queue that takes no more connections.
    bool full() const { return m_full; }

    // Closes the listener, which releases whoever still waits in connect() for it
    // (they are refused), so that a test that failed still ends.
    void end()
    {
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        for (int fd : m_queued)
            ::close(fd);
        m_queued.clear();
    }

    // Which of `attempts` ended within `limit`, a time far beyond what any of them may
    // wait; then ends the instance, which releases any still waiting in connect(), so
    // that a test that failed still ends.
    template<typename T>
    std::vector<bool> ended_within(std::vector<std::future<T>>& attempts, std::chrono::seconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        std::vector<bool> ended;
        for (auto& attempt : attempts)
            ended.push_back(attempt.wait_until(deadline) == std::future_status::ready);
        end();
        return ended;
    }

private:
    int m_listener { -1 };
    std::vector<int> m_queued;
    bool m_full { false };
};

} // namespace tobrin::testing
