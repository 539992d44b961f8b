// A second launch's cost: `tobrin --toggle` handing over to a running Tobrin, against
// the same message sent to the same running program's socket by a minimal client of our
// own (minimal_hand_over: the floor, a process start and the hand-over alone) and by a
// bare socat, in turns. Run under scripts/with-desktop (the running program needs a
// display):
//
//   second_launch_bench <tobrin> [rounds] [running tobrin]
//
// Each round times one launch of each, from the spawn to its exit: the launcher's own
// start, its hand-over and the running program's acknowledgement, against the minimal
// client's and socat's start and the same hand-over. The running program is started
// once, hidden, with a data and runtime folder of the benchmark's own; every toggle
// starts or stops a dictation there (without a model it only says so); it is <tobrin>
// unless another build is named to run (the launcher of one build hands over to any
// other's program). FIGURE lines at the end feed bench/run-all: the launcher against
// the minimal client, and against socat.

#include "bench/figures.h"
#include "bench/measure.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using tobrin::bench::Clock;

namespace {

constexpr const char* kAppId = TOBRIN_APP_ID;

struct BenchFolders {
    fs::path root;
    fs::path data() const { return root / "data"; }
    fs::path runtime() const { return root / "runtime"; }
    fs::path socket() const { return runtime() / kAppId / "instance.sock"; }
};

std::vector<std::string> bench_environment(const BenchFolders& folders)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        if (!text.starts_with("XDG_RUNTIME_DIR=") && !text.starts_with("TOBRIN_DATA_DIR="))
            env.push_back(text);
    }
    env.push_back("XDG_RUNTIME_DIR=" + folders.runtime().string());
    env.push_back("TOBRIN_DATA_DIR=" + folders.data().string());
    return env;
}

// Starts `args` with its output to `output` (or /dev/null) and stdin from `input`
// (or /dev/null); the process id, -1 when it could not start.
pid_t start(std::vector<std::string> args, const std::vector<std::string>& env, const std::string& input = "/dev/null",
            const std::string& output = "/dev/null")
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_texts = env;
    std::vector<char*> envp;
    for (auto& text : env_texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_for(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Milliseconds from the spawn to the exit; none when it failed.
std::optional<double> time_run(std::vector<std::string> args, const std::vector<std::string>& env,
                               const std::string& input = "/dev/null")
{
    auto begin = Clock::now();
    pid_t pid = start(std::move(args), env, input);
    if (pid < 0 || wait_for(pid) != 0)
        return std::nullopt;
    return tobrin::bench::milliseconds_since(begin);
}

bool accepts(const fs::path& socket_path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string path = socket_path.string();
    if (fd < 0 || path.size() >= sizeof address.sun_path) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    path.copy(address.sun_path, path.size());
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The hand-over a launch sends, the JSON alone.
std::string hand_over_message(const std::vector<std::string>& args)
{
    return nlohmann::json({ { "args", args }, { "cwd", fs::current_path().string() } }).dump();
}

// Framed: its length (32 bits, little-endian), then the JSON.
std::string hand_over_frame(const std::vector<std::string>& args)
{
    std::string message = hand_over_message(args);
    auto length = static_cast<std::uint32_t>(message.size());
    std::string frame = { static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
                          static_cast<char>((length >> 16) & 0xff), static_cast<char>((length >> 24) & 0xff) };
    return frame + message;
}

void report(const char* name, const std::vector<double>& runs)
{
    auto sorted = runs;
    std::ranges::sort(sorted);
    if (sorted.empty()) {
        std::printf("  %-22s no run\n", name);
        return;
    }
    std::printf("  %-22s min %7.2f ms   median %7.2f ms   max %7.2f ms   (%zu runs)\n", name, sorted.front(),
                tobrin::bench::median(sorted), sorted.back(), sorted.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <tobrin> [rounds] [running tobrin]\n", argv[0]);
        return 2;
    }
    std::string tobrin = argv[1];
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    std::string running_program = argc > 3 ? argv[3] : tobrin;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs a display: run it under scripts/with-desktop\n");
        return 2;
    }

    char pattern[] = "/tmp/tobrin-second-launch.XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    BenchFolders folders { pattern };
    fs::create_directories(folders.data());
    fs::create_directories(folders.runtime());
    fs::permissions(folders.runtime(), fs::perms::owner_all, fs::perm_options::replace);
    auto env = bench_environment(folders);

    std::string log = (folders.root / "program.txt").string();
    pid_t running = start({ running_program, "--start-hidden" }, env, "/dev/null", log);
    if (running < 0) {
        std::fprintf(stderr, "cannot start %s\n", running_program.c_str());
        return 1;
    }
    // Up once its socket takes connections (a start needs a few seconds at most).
    auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!accepts(folders.socket()) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int code = 0;
    if (!accepts(folders.socket())) {
        std::fprintf(stderr, "the running program never opened its socket (%s)\n", log.c_str());
        code = 1;
    }

    // Hand-overs wait for the running program's start-up: one that asks nothing, untimed,
    // returns once it is done.
    if (code == 0 && !time_run({ tobrin, "--start-hidden" }, env)) {
        std::fprintf(stderr, "the running program took no hand-over (%s)\n", log.c_str());
        code = 1;
    }

    fs::path frame_file = folders.root / "toggle.frame";
    std::ofstream(frame_file, std::ios::binary) << hand_over_frame({ tobrin, "--toggle" });
    // socat sends the frame, then waits for the acknowledgement and the close.
    std::vector<std::string> socat = { "socat", "-t", "15", "STDIO", "UNIX-CONNECT:" + folders.socket().string() };
    std::vector<std::string> minimal = { MINIMAL_HAND_OVER, folders.socket().string(),
                                         hand_over_message({ tobrin, "--toggle" }) };

    struct Arm {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::vector<double> runs;
    };
    Arm arms[] = {
        { "tobrin --toggle", { tobrin, "--toggle" }, "/dev/null", {} },
        { "minimal client", minimal, "/dev/null", {} },
        { "socat", socat, frame_file.string(), {} },
    };
    constexpr int kArms = static_cast<int>(std::size(arms));
    for (int round = 0; code == 0 && round < rounds; ++round) {
        // Rotating which goes first evens out what one leaves behind for the next.
        for (int turn = 0; turn < kArms; ++turn) {
            Arm& arm = arms[(round + turn) % kArms];
            auto took = time_run(arm.args, env, arm.input);
            if (!took) {
                std::fprintf(stderr, "%s failed in round %d\n", arm.name, round);
                code = 1;
                break;
            }
            arm.runs.push_back(*took);
        }
    }

    ::kill(running, SIGTERM);
    wait_for(running);
    std::error_code ignored;
    fs::remove_all(folders.root, ignored);
    if (code != 0)
        return code;

    const auto& ours = arms[0].runs;
    const auto& floor = arms[1].runs;
    const auto& bare = arms[2].runs;
    std::printf("Second launch to a running Tobrin, spawn to exit (%d rounds in turns):\n", rounds);
    report("tobrin --toggle", ours);
    report("minimal client", floor);
    report("socat, same message", bare);
    std::printf("  median ratio to the minimal client %.2f, to socat %.2f; goal: tobrin --toggle under 50 ms\n",
                tobrin::bench::median(ours) / tobrin::bench::median(floor),
                tobrin::bench::median(ours) / tobrin::bench::median(bare));
    tobrin::bench::print_figure("second launch: tobrin --toggle", "ms", { tobrin::bench::GoalKind::ValueAtMost, 50 },
                                ours, floor, "minimal client hand-over");
    tobrin::bench::print_figure("second launch: tobrin --toggle against socat", "ms",
                                { tobrin::bench::GoalKind::ValueAtMost, 50 }, ours, bare, "socat hand-over");
    return 0;
}
