// The application shell's start-up and idle cost, against a bare GTK window with a
// WebKit web view, side by side in one run. Run under scripts/with-desktop:
//
//   shell_start_bench <tobrin> <bare_webview> <built page folder> [start runs] [idle seconds]
//
// Cold start: from the spawn to the tray icon's registration with a tray host (a
// StatusNotifierWatcher served here) and to the main window's page loaded, against
// the bare program loading an empty page; runs alternate between the two.
// Idle, with the main window open and again started hidden in the tray (the
// microphone kept ready, as by default): after the page has loaded and settled, CPU
// time and thread wake-ups over the idle period, by thread of the program's own
// process, then the resident memory of that process and the proportional memory of
// all its processes (WebKit's included), against the bare program holding the same
// built pages the same way (bench/idle_memory_bench keeps the memory figures of the
// table). With 0 start runs only the idle figures are taken.
//
// Both sides draw the same way: the program turns WebKit's GL compositing off and keeps
// GDK and WebKit from opening a GL display, so the bare window runs with the same
// environment. The program runs as a user has it, global shortcuts on. FIGURE lines at the end feed bench/run-all.

#include "bench/child_process.h"
#include "bench/drawing_env.h"
#include "bench/figures.h"
#include "desktop/testing/tray_watcher.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tobrin::bench::Child;
using tobrin::bench::process_tree;
using tobrin::bench::read_text_file;
using tobrin::testing::TrayWatcher;

using tobrin::bench::drawing_env;

namespace {

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Usage {
    double cpu_seconds { 0 };             // of the whole tree
    double own_cpu_seconds { 0 };         // of the root process, in clock ticks
    std::map<std::string, long> switches; // context switches by thread id, of the root process
    // Time on a core by thread id, of the root process: nanoseconds, where the ticks
    // above are too coarse for an idle program (one tick is 0.03 % over 30 s).
    std::map<std::string, double> thread_cpu_seconds;
    std::map<std::string, std::string> thread_names; // by thread id, of the root process
    long rss_kib { 0 };                              // of the root process
    long uss_kib { 0 };                              // of the root process: its private pages only
    long pss_kib { 0 };                              // of the whole tree
    std::map<std::string, double> cpu_by_process;
    int processes { 0 };
};

Usage usage_of(pid_t root)
{
    Usage usage;
    long ticks = ::sysconf(_SC_CLK_TCK);
    for (pid_t pid : process_tree(root)) {
        ++usage.processes;
        fs::path proc = "/proc/" + std::to_string(pid);
        std::string line = read_text_file(proc / "stat");
        auto close = line.rfind(')');
        std::istringstream rest(line.substr(close + 2));
        std::vector<std::string> fields { std::istream_iterator<std::string>(rest), {} };
        if (fields.size() > 12) {
            double seconds = static_cast<double>(std::stol(fields[11]) + std::stol(fields[12])) / ticks;
            usage.cpu_seconds += seconds;
            if (pid == root)
                usage.own_cpu_seconds = seconds;
            std::string name = read_text_file(proc / "comm");
            while (!name.empty() && name.back() == '\n')
                name.pop_back();
            usage.cpu_by_process[name + " " + std::to_string(pid)] += seconds;
        }
        std::istringstream rollup(read_text_file(proc / "smaps_rollup"));
        std::string key, unit, header;
        long value = 0;
        std::getline(rollup, header);
        while (rollup >> key >> value >> unit) {
            if (key == "Pss:")
                usage.pss_kib += value;
            if (key == "Rss:" && pid == root)
                usage.rss_kib = value;
            if ((key == "Private_Clean:" || key == "Private_Dirty:") && pid == root)
                usage.uss_kib += value;
        }
        if (pid != root)
            continue;
        for (const auto& task : fs::directory_iterator(proc / "task")) {
            std::string thread_name = read_text_file(task.path() / "comm");
            while (!thread_name.empty() && thread_name.back() == '\n')
                thread_name.pop_back();
            usage.thread_names[task.path().filename()] = thread_name;
            std::istringstream schedstat(read_text_file(task.path() / "schedstat"));
            double on_core_ns = 0;
            if (schedstat >> on_core_ns)
                usage.thread_cpu_seconds[task.path().filename()] = on_core_ns / 1e9;
            std::istringstream status(read_text_file(task.path() / "status"));
            std::string status_line;
            while (std::getline(status, status_line))
                if (status_line.starts_with("voluntary_ctxt_switches:")
                    || status_line.starts_with("nonvoluntary_ctxt_switches:"))
                    usage.switches[task.path().filename()] += std::stol(status_line.substr(status_line.find(':') + 1));
        }
    }
    return usage;
}

// Waits until `done` holds, checking after every change of the folder's files.
bool wait_for_file_change(const fs::path& folder, const std::function<bool()>& done, std::chrono::seconds limit)
{
    int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(fd, folder.c_str(), IN_MODIFY | IN_CREATE);
    auto deadline = Clock::now() + limit;
    bool reached = done();
    while (!reached && Clock::now() < deadline) {
        pollfd changed { fd, POLLIN, 0 };
        ::poll(&changed, 1, 100);
        char drain[4096];
        while (::read(fd, drain, sizeof drain) > 0) { }
        reached = done();
    }
    ::close(fd);
    return reached;
}

struct Sandbox {
    fs::path root;
    Sandbox()
    {
        char pattern[] = "/tmp/tobrin-bench.XXXXXX";
        root = ::mkdtemp(pattern);
        fs::create_directories(root / "data" / "logs");
        fs::create_directories(root / "runtime");
        ::chmod((root / "runtime").c_str(), 0700);
        // Debug records name each page load.
        std::ofstream(root / "data" / "settings.json") << R"({"debug_mode": true})";
    }
    ~Sandbox() { fs::remove_all(root); }
    std::map<std::string, std::string> env() const
    {
        // Shortcuts on even when the caller's environment turns them off: their
        // listeners are part of what a user's start-up and idle cost.
        auto env = drawing_env();
        env["TOBRIN_DATA_DIR"] = (root / "data").string();
        env["XDG_RUNTIME_DIR"] = (root / "runtime").string();
        env["TOBRIN_NO_HOTKEYS"] = "0";
        return env;
    }
    std::string log() const { return read_text_file(root / "data" / "logs" / "tobrin.log"); }
};

struct TobrinStart {
    double tray_ms { 0 };
    double main_ms { 0 };
};

enum class StartShown { Window, Hidden };

// Window: until the main window's page has loaded; Hidden (in the tray, as at login):
// until the pill's page has.
std::optional<TobrinStart> start_tobrin(const std::string& program, TrayWatcher& host, Child& child,
                                        const Sandbox& sandbox, StartShown shown = StartShown::Window)
{
    // A registration of an earlier run's program is not this one's.
    while (host.next_item(std::chrono::milliseconds(0))) { }
    auto started = Clock::now();
    std::vector<std::string> args { program };
    if (shown == StartShown::Hidden)
        args.push_back("--start-hidden");
    std::string_view loaded = shown == StartShown::Hidden ? "overlay page loaded" : "main page loaded";
    child = tobrin::bench::spawn_child(args, sandbox.env());
    std::optional<double> tray, main;
    bool done = wait_for_file_change(
        sandbox.root / "data" / "logs",
        [&] {
            if (!tray && host.next_item(std::chrono::milliseconds(0)))
                tray = ms_since(started);
            if (!main && sandbox.log().find(loaded) != std::string::npos)
                main = ms_since(started);
            return tray && main;
        },
        std::chrono::seconds(120));
    if (!done)
        return std::nullopt;
    return TobrinStart { *tray, *main };
}

std::optional<double> start_bare(const std::vector<std::string>& args, Child& child)
{
    auto started = Clock::now();
    child = tobrin::bench::spawn_child(args, drawing_env());
    FILE* out = ::fdopen(::dup(child.out), "r");
    char line[256];
    std::optional<double> loaded;
    while (!loaded && std::fgets(line, sizeof line, out))
        if (std::string_view(line).starts_with("loaded "))
            loaded = ms_since(started);
    std::fclose(out);
    return loaded;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s TOBRIN BARE_WEBVIEW PAGE_FOLDER [START_RUNS] [IDLE_SECONDS]\n", argv[0]);
        return 2;
    }
    std::string tobrin = argv[1], bare = argv[2], page = fs::absolute(argv[3]).string();
    // No start runs (0): the idle figures alone.
    int runs = argc > 4 ? std::max(0, std::atoi(argv[4])) : 5;
    int idle = argc > 5 ? std::max(1, std::atoi(argv[5])) : 60;
    TrayWatcher host([](const std::string& failure) { std::fprintf(stderr, "tray host: %s\n", failure.c_str()); });
    if (!host.owned()) {
        std::fprintf(stderr, "another tray host owns the watcher's name on this session bus\n");
        return 1;
    }

    // The first WebKit program on a fresh desktop has the session bus start the
    // accessibility bus for it, and fills the font caches: one untimed round of each
    // side first, so that neither pays that in its first timed run.
    {
        Child child;
        bool warmed = start_bare({ bare, "--page", page }, child).has_value();
        tobrin::bench::end_child(child);
        Sandbox sandbox;
        warmed = start_tobrin(tobrin, host, child, sandbox).has_value() && warmed;
        tobrin::bench::end_child(child);
        if (!warmed) {
            std::fprintf(stderr, "warm-up: a program did not start\n");
            return 1;
        }
    }

    std::vector<double> tray_times, main_times, bare_times, bare_page_times;
    for (int run = 0; run < runs; ++run) {
        Child child;
        auto blank = start_bare({ bare, "--blank" }, child);
        tobrin::bench::end_child(child);
        auto bare_page = start_bare({ bare, "--page", page }, child);
        tobrin::bench::end_child(child);
        Sandbox sandbox;
        auto ours = start_tobrin(tobrin, host, child, sandbox);
        tobrin::bench::end_child(child);
        if (!blank || !bare_page || !ours) {
            std::fprintf(stderr, "run %d: a program did not start\n", run + 1);
            return 1;
        }
        bare_times.push_back(*blank);
        bare_page_times.push_back(*bare_page);
        tray_times.push_back(ours->tray_ms);
        main_times.push_back(ours->main_ms);
        std::fprintf(stderr, "run %d: bare %.0f ms, bare with the page %.0f ms, tray %.0f ms, main window %.0f ms\n",
                     run + 1, *blank, *bare_page, ours->tray_ms, ours->main_ms);
    }
    if (runs > 0) {
        double bare_median = median(bare_times);
        std::printf("cold start (median of %d)\n", runs);
        std::printf("  bare window, empty page loaded   %6.0f ms\n", bare_median);
        std::printf("  tobrin, tray ready               %6.0f ms  (%.2fx)\n", median(tray_times),
                    median(tray_times) / bare_median);
        std::printf("  tobrin, main window loaded       %6.0f ms  (%.2fx)\n", median(main_times),
                    median(main_times) / bare_median);
        std::printf("  bare window, the same two pages  %6.0f ms  (tobrin's main window: %.2fx of it)\n",
                    median(bare_page_times), median(main_times) / median(bare_page_times));
    }

    auto measure_idle = [&](Child& child) {
        std::this_thread::sleep_for(std::chrono::seconds(10)); // the page settles
        Usage before = usage_of(child.pid);
        std::this_thread::sleep_for(std::chrono::seconds(idle));
        Usage after = usage_of(child.pid);
        after.cpu_seconds -= before.cpu_seconds;
        for (auto& [name, seconds] : after.cpu_by_process)
            seconds -= before.cpu_by_process[name];
        // Wake-ups of the threads that lived through the whole period, in all and by
        // thread name (a profile of who wakes). Time on a core of those and of threads
        // started since (one that started and ended in between is missed).
        long woken = 0;
        std::map<std::string, long> by_name;
        for (const auto& [thread, count] : after.switches)
            if (before.switches.count(thread)) {
                woken += count - before.switches[thread];
                by_name[after.thread_names[thread]] += count - before.switches[thread];
            }
        after.switches = std::move(by_name);
        after.switches["all"] = woken;
        std::map<std::string, double> cpu_by_name;
        for (const auto& [thread, seconds] : after.thread_cpu_seconds)
            cpu_by_name[after.thread_names[thread]] += seconds - before.thread_cpu_seconds[thread];
        after.own_cpu_seconds = 0;
        for (const auto& [name, seconds] : cpu_by_name)
            after.own_cpu_seconds += seconds;
        after.thread_cpu_seconds = std::move(cpu_by_name);
        return after;
    };
    auto own_cpu_percent = [&](const Usage& usage) { return 100.0 * usage.own_cpu_seconds / idle; };
    auto wakeups_per_second = [&](const Usage& usage) { return static_cast<double>(usage.switches.at("all")) / idle; };
    auto report = [&](const char* name, const Usage& usage) {
        std::printf("  %-34s rss %6.1f MB  private %5.1f MB  pss(all %d processes) %6.1f MB  cpu %5.2f %%  "
                    "wake-ups of its threads %5.1f/s\n",
                    name, usage.rss_kib / 1024.0, usage.uss_kib / 1024.0, usage.processes, usage.pss_kib / 1024.0,
                    100.0 * usage.cpu_seconds / idle, wakeups_per_second(usage));
        for (const auto& [process, seconds] : usage.cpu_by_process)
            std::printf("      cpu of %-24s %5.2f %%\n", process.c_str(), 100.0 * seconds / idle);
        std::printf("      main process on a core %.3f %% (by thread: wake-ups, share of a core)\n",
                    own_cpu_percent(usage));
        for (const auto& [thread, seconds] : usage.thread_cpu_seconds) {
            long count = usage.switches.count(thread) ? usage.switches.at(thread) : 0;
            if (count > 0 || seconds > 0)
                std::printf("      thread %-16s %6.2f/s  %6.3f %%\n", thread.c_str(), static_cast<double>(count) / idle,
                            100.0 * seconds / idle);
        }
    };

    // Window open, then hidden in the tray (as started at login), each against the
    // bare program holding the same pages the same way.
    Child child;
    Usage ours, base, ours_hidden, base_hidden;
    {
        Sandbox sandbox;
        if (!start_tobrin(tobrin, host, child, sandbox))
            return 1;
        ours = measure_idle(child);
        tobrin::bench::end_child(child);
    }
    if (!start_bare({ bare, "--page", page }, child))
        return 1;
    base = measure_idle(child);
    tobrin::bench::end_child(child);
    {
        Sandbox sandbox;
        if (!start_tobrin(tobrin, host, child, sandbox, StartShown::Hidden))
            return 1;
        ours_hidden = measure_idle(child);
        tobrin::bench::end_child(child);
    }
    if (!start_bare({ bare, "--hidden-page", page }, child))
        return 1;
    base_hidden = measure_idle(child);
    tobrin::bench::end_child(child);

    std::printf("idle for %d s after the page settled\n", idle);
    report("tobrin (main page + pill page)", ours);
    report("bare WebKit (the same two pages)", base);
    std::printf("  ratios: rss %.2fx, private %.2fx, pss %.2fx\n", static_cast<double>(ours.rss_kib) / base.rss_kib,
                static_cast<double>(ours.uss_kib) / base.uss_kib, static_cast<double>(ours.pss_kib) / base.pss_kib);
    report("tobrin hidden (pill page)", ours_hidden);
    report("bare WebKit (hidden pill page)", base_hidden);

    using tobrin::bench::GoalKind;
    using tobrin::bench::print_figure;
    if (runs > 0)
        print_figure("cold start, main window loaded", "ms", { GoalKind::RatioAtMost, 1.1 }, main_times,
                     bare_page_times, "bare WebKit window, same pages");
    print_figure("idle CPU of the main process, window open", "% of a core", { GoalKind::ValueAtMost, 0.1 },
                 { own_cpu_percent(ours) });
    print_figure("idle wake-ups of the main process", "per s", { GoalKind::ValueAtMost, 5 },
                 { wakeups_per_second(ours) }, { wakeups_per_second(base) }, "bare WebKit window");
    print_figure("idle CPU of the main process, hidden", "% of a core", { GoalKind::ValueAtMost, 0.1 },
                 { own_cpu_percent(ours_hidden) }, { own_cpu_percent(base_hidden) }, "bare WebKit, hidden page");
    print_figure("idle wake-ups of the main process, hidden", "per s", { GoalKind::ValueAtMost, 5 },
                 { wakeups_per_second(ours_hidden) }, { wakeups_per_second(base_hidden) }, "bare WebKit, hidden page");
    return 0;
}
