// What the program holds in memory while it waits, against a bare GTK process with a
// WebKit web view doing the same, in turns. Run under scripts/with-desktop:
//
//   idle_memory_bench <tobrin> <bare_webview> <built page folder> [runs] [settle seconds]
//
// Hidden: the program started in the tray (--start-hidden), once its pill page has
// loaded and start-up has settled: the resident memory of its own process, against
// the bare program holding the pill page in a hidden window.
// Window open: the program started with its main window, once the page has loaded
// and settled: the proportional memory of all its processes (WebKit's web and network
// processes included; proportional, so libraries shared between them count once),
// against the bare program showing the same two pages. Other programs mapping the same
// libraries (a second WebKit program) lower both sides' figure: run on a quiet machine.
// Both sides draw the same way, with the environment the program sets for itself
// (no GPU compositing, and neither GDK nor WebKit opening a GL display in the UI
// process). FIGURE lines at the end feed bench/run-all.

#include "bench/child_process.h"
#include "bench/drawing_env.h"
#include "bench/figures.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tobrin::bench::Child;

using tobrin::bench::drawing_env;

namespace {

constexpr std::chrono::seconds kStartLimit { 120 };

// A data folder of its own per start: a fresh user, with debug records that name each
// page load.
struct MemorySandbox {
    fs::path root;
    MemorySandbox()
    {
        char pattern[] = "/tmp/tobrin-memory-bench.XXXXXX";
        root = ::mkdtemp(pattern);
        fs::create_directories(root / "data" / "logs");
        fs::create_directories(root / "runtime");
        ::chmod((root / "runtime").c_str(), 0700);
        std::ofstream(root / "data" / "settings.json") << R"({"debug_mode": true})";
    }
    ~MemorySandbox() { fs::remove_all(root); }
    std::map<std::string, std::string> env() const
    {
        auto env = drawing_env();
        env["TOBRIN_DATA_DIR"] = (root / "data").string();
        env["XDG_RUNTIME_DIR"] = (root / "runtime").string();
        return env;
    }
    bool logged(std::string_view text) const
    {
        return tobrin::bench::read_text_file(root / "data" / "logs" / "tobrin.log").find(text) != std::string::npos;
    }
};

// Waits until the program's log holds `text`, checking after every change of the folder.
bool wait_for_log(const MemorySandbox& sandbox, std::string_view text)
{
    fs::path folder = sandbox.root / "data" / "logs";
    int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(fd, folder.c_str(), IN_MODIFY | IN_CREATE);
    auto deadline = Clock::now() + kStartLimit;
    bool reached = sandbox.logged(text);
    while (!reached && Clock::now() < deadline) {
        pollfd changed { fd, POLLIN, 0 };
        ::poll(&changed, 1, 100);
        char drain[4096];
        while (::read(fd, drain, sizeof drain) > 0) { }
        reached = sandbox.logged(text);
    }
    ::close(fd);
    return reached;
}

bool wait_for_bare_load(Child& child)
{
    FILE* out = ::fdopen(::dup(child.out), "r");
    char line[256];
    bool loaded = false;
    while (!loaded && std::fgets(line, sizeof line, out))
        loaded = std::string_view(line).starts_with("loaded ");
    std::fclose(out);
    return loaded;
}

struct Memory {
    double own_rss_mb { 0 };        // the started process alone
    double all_pss_mb { 0 };        // it and every process it started
    std::vector<std::string> lines; // per process, for the report
};

Memory memory_of(pid_t root)
{
    Memory memory;
    for (pid_t pid : tobrin::bench::process_tree(root)) {
        auto fields = tobrin::bench::memory_rollup(pid);
        std::string name = tobrin::bench::read_text_file("/proc/" + std::to_string(pid) + "/comm");
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        memory.all_pss_mb += fields["Pss"] / 1024.0;
        if (pid == root)
            memory.own_rss_mb = fields["Rss"] / 1024.0;
        char line[160];
        std::snprintf(line, sizeof line, "%-16s rss %6.1f MB  pss %6.1f MB  anonymous %6.1f MB", name.c_str(),
                      fields["Rss"] / 1024.0, fields["Pss"] / 1024.0, fields["Anonymous"] / 1024.0);
        memory.lines.push_back(line);
    }
    return memory;
}

// Starts a program, waits for `ready` and the settling time, measures, ends it.
std::optional<Memory> measure(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                              const std::function<bool(Child&)>& ready, std::chrono::seconds settle)
{
    Child child = tobrin::bench::spawn_child(args, env);
    std::optional<Memory> memory;
    if (child.pid > 0 && ready(child)) {
        // What start-up loads on its threads (the voice-activity model, the search
        // index) has finished by then, and the pages have drawn.
        std::this_thread::sleep_for(settle);
        memory = memory_of(child.pid);
    }
    tobrin::bench::end_child(child);
    return memory;
}

std::optional<Memory> measure_tobrin(const std::string& program, bool hidden, std::chrono::seconds settle)
{
    MemorySandbox sandbox;
    std::vector<std::string> args { program };
    if (hidden)
        args.push_back("--start-hidden");
    std::string_view ready = hidden ? "overlay page loaded" : "main page loaded";
    return measure(
        args, sandbox.env(), [&](Child&) { return wait_for_log(sandbox, ready); }, settle);
}

std::optional<Memory> measure_bare(const std::string& bare, const std::string& mode, const std::string& page,
                                   std::chrono::seconds settle)
{
    return measure({ bare, mode, page }, drawing_env(), &wait_for_bare_load, settle);
}

double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void print_processes(const char* title, const Memory& memory)
{
    std::printf("  %s\n", title);
    for (const auto& line : memory.lines)
        std::printf("      %s\n", line.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s TOBRIN BARE_WEBVIEW PAGE_FOLDER [RUNS] [SETTLE_SECONDS]\n", argv[0]);
        return 2;
    }
    std::string tobrin = argv[1], bare = argv[2], page = fs::absolute(argv[3]).string();
    int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    std::chrono::seconds settle { argc > 5 ? std::max(0, std::atoi(argv[5])) : 8 };

    std::vector<double> hidden_ours, hidden_bare, open_ours, open_bare;
    std::optional<Memory> last_hidden, last_hidden_bare, last_open, last_open_bare;
    for (int run = 0; run < runs; ++run) {
        last_hidden = measure_tobrin(tobrin, true, settle);
        last_hidden_bare = measure_bare(bare, "--hidden-page", page, settle);
        last_open = measure_tobrin(tobrin, false, settle);
        last_open_bare = measure_bare(bare, "--page", page, settle);
        if (!last_hidden || !last_hidden_bare || !last_open || !last_open_bare) {
            std::fprintf(stderr, "run %d: a program did not start\n", run + 1);
            return 1;
        }
        hidden_ours.push_back(last_hidden->own_rss_mb);
        hidden_bare.push_back(last_hidden_bare->own_rss_mb);
        open_ours.push_back(last_open->all_pss_mb);
        open_bare.push_back(last_open_bare->all_pss_mb);
        std::fprintf(stderr,
                     "run %d: hidden %.1f MB (bare %.1f MB), window open, all processes %.1f MB (bare %.1f MB)\n",
                     run + 1, hidden_ours.back(), hidden_bare.back(), open_ours.back(), open_bare.back());
    }

    std::printf("memory after start, settled %lld s (median of %d)\n", static_cast<long long>(settle.count()), runs);
    std::printf("  hidden, own process (rss)         %6.1f MB   bare GTK + WebKit, hidden pill page %6.1f MB\n",
                median_of(hidden_ours), median_of(hidden_bare));
    std::printf("  window open, all processes (pss)  %6.1f MB   bare GTK + WebKit, the same pages   %6.1f MB\n",
                median_of(open_ours), median_of(open_bare));
    std::printf("last run, by process:\n");
    print_processes("tobrin, hidden", *last_hidden);
    print_processes("bare, hidden pill page", *last_hidden_bare);
    print_processes("tobrin, window open", *last_open);
    print_processes("bare, the same pages", *last_open_bare);

    using tobrin::bench::GoalKind;
    using tobrin::bench::print_figure;
    print_figure("memory while hidden, own process (RSS)", "MB", { GoalKind::ValueAtMost, 80 }, hidden_ours,
                 hidden_bare, "bare GTK + WebKit, hidden pill page");
    print_figure("memory of all processes, window open (PSS)", "MB", { GoalKind::ValueAtMost, 300 }, open_ours,
                 open_bare, "bare GTK + WebKit, same pages");
    return 0;
}
