// Cold start of the framework's fixture program to its first page load, the
// invoke() round trip (median of 1,000), and the memory of all its processes.
// Run under scripts/with-desktop:  desktop_start_bench <fixture program> [runs]

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the given program several times in turn with --bench and reads tagged lines from its
// standard output through a pipe. The start time is taken in this process, from just before the
// spawn to the reading of "page-loaded". The JSON after "bench " and "memory " is kept across
// runs, so the closing summary shows the last values received, while start times gather for the
// median.
extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FIXTURE_PROGRAM [RUNS]\n", argv[0]);
        return 2;
    }
    // atoi gives 0 for text that is no number, so "abc" or "-3" becomes one run.
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<double> starts;
    nlohmann::json last_bench, last_memory;
    for (int run = 0; run < runs; ++run) {
        int out[2];
        if (::pipe(out) != 0)
            return 1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char bench_flag[] = "--bench";
        char* child_argv[] = { argv[1], bench_flag, nullptr };
        auto started = std::chrono::steady_clock::now();
        pid_t child = 0;
        if (::posix_spawn(&child, argv[1], &actions, nullptr, child_argv, environ) != 0)
            return 1;
        ::close(out[1]);
        // The loop below ends at end of file, which needs every write end closed, hence the close
        // of this process's own copy above.
        FILE* lines = ::fdopen(out[0], "r");
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, lines)) {
            std::string line(buffer);
            if (line.starts_with("page-loaded ")) {
                starts.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
            } else if (line.starts_with("bench ")) {
                // With exceptions off, malformed JSON becomes a discarded value, which dump() can
                // still print.
                last_bench = nlohmann::json::parse(line.substr(6), nullptr, false);
            } else if (line.starts_with("memory ")) {
                last_memory = nlohmann::json::parse(line.substr(7), nullptr, false);
            }
        }
        std::fclose(lines);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::fprintf(stderr, "run %d: start %.0f ms, %s, %s\n", run + 1, starts.empty() ? 0.0 : starts.back(),
                     last_bench.dump().c_str(), last_memory.dump().c_str());
    }
    std::sort(starts.begin(), starts.end());
    // The middle of the sorted times: index 2 for five runs, and also for four, the upper of the
    // two middle ones.
    std::printf("cold start to page loaded: median %.0f ms over %zu runs (min %.0f, max %.0f)\n",
                starts.empty() ? 0.0 : starts[starts.size() / 2], starts.size(), starts.empty() ? 0.0 : starts.front(),
                starts.empty() ? 0.0 : starts.back());
    std::printf("invoke round trip: %s\nmemory after load: %s\n", last_bench.dump().c_str(),
                last_memory.dump().c_str());
    // Five runs that gave only four "page-loaded" lines exit with 1.
    return starts.size() == static_cast<std::size_t>(runs) ? 0 : 1;
}
