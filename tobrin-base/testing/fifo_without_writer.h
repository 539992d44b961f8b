#pragma once

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tobrin::testing {

// A FIFO that no writer opens. Whoever opens it for reading the blocking way waits
// for ever, which is what a stray FIFO in a data folder does to a careless reader.
class FifoWithoutWriter {
public:
    explicit FifoWithoutWriter(std::filesystem::path path)
        : m_path(std::move(path))
    {
        if (::mkfifo(m_path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed: " + m_path.string());
    }

    const std::filesystem::path& path() const { return m_path; }

    // Runs `call` on a thread of its own; true when it returns within `deadline`.
    // Past the deadline the writing end is opened and closed until the call returns, so
    // a reader stuck on the FIFO gets end-of-file: the test fails instead of hanging.
    bool call_returns_within(std::chrono::seconds deadline, const std::function<void()>& call) const
    {
        std::packaged_task<void()> task(call);
        auto done = task.get_future();
        std::thread runner(std::move(task));
        bool in_time = done.wait_for(deadline) == std::future_status::ready;
        while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            int writer = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
        runner.join();
        done.get(); // passes on what the call threw
        return in_time;
    }

private:
    std::filesystem::path m_path;
};

} // namespace tobrin::testing
