// Wall time of putting a text into a real X11 window of another process: from the
// start of the insertion until the window holds the whole text (and the insertion has
// returned, the user's clipboard back in place). Paste of 2,000 characters against the
// same paste done with the tools (`xclip` puts the text on the clipboard, `xdotool key
// ctrl+v` pastes it), and typing of 200 against `xdotool type` of the same text, in the
// same run into the same window, taken in turns so machine load weighs on both alike.
// Goal: not slower. Prints a FIGURE line per case for bench/run-all.
//
// A run whose text arrives wrong or incomplete is timed to the window's last change
// (once the window has been quiet for a while) and counted as wrong, with how many
// characters did arrive in order. Ours must be right: its wrong runs give no time. A
// baseline that gets the text wrong still typed the same keys, so its time is the
// comparison, and the figure's baseline name says the text came out wrong.
// Run inside a desktop:
//   scripts/with-desktop build/release/bench/insertion_bench [rounds]

#include "app/delivery/tests/text_target.h"
#include "app/delivery/text_inserter.h"
#include "bench/figures.h"
#include "bench/measure.h"
#include "desktop/clipboard.h"
#include "desktop/testing/gtk_thread.h"
#include "platform/keyboard_output.h"
#include "tobrin-base/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

using namespace tobrin;
using bench::Clock;
using bench::median;

namespace {

constexpr std::string_view kProse =
    "Thanks for the update on the migration. I looked at the dashboards this morning and the latency is back "
    "to normal, so let's keep the new nodes. Could you send me the final numbers before Friday? We should also "
    "book a short review with Sarah and the platform team next week, ideally on Tuesday or Wednesday afternoon. ";

// Arabic, Chinese and accented Latin: every character on a borrowed keycode.
constexpr std::string_view kInternational =
    "\u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 \u0641\u064a \u0627\u0644\u0627\u062c\u062a\u0645\u0627\u0639 "
    "\u6211\u4eec\u660e\u5929\u4e0a\u5348\u4e5d\u70b9\u5728\u4f1a\u8bae\u5ba4\u8ba8\u8bba\u65b0\u7684\u9879\u76ee "
    "caf\u00e9 cr\u00e8me br\u00fbl\u00e9e \u00fcber na\u00efve \u00e7a ";

// `count` characters: `pattern` repeated as often as it takes.
std::string text_of(std::string_view pattern, std::size_t count)
{
    std::string text;
    std::size_t characters = 0;
    for (std::size_t pos = 0;; pos = (pos + 1) % pattern.size()) {
        bool starts_character = (static_cast<unsigned char>(pattern[pos]) & 0xC0) != 0x80;
        if (starts_character && characters++ == count)
            return text;
        text.push_back(pattern[pos]);
    }
}

std::size_t character_count(const std::string& text)
{
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool run_program(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::u32string code_points(std::string_view text)
{
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();)
        out.push_back(base::next_code_point(text, pos));
    return out;
}

// Characters of `expected` that arrived in order: the longest common subsequence.
std::size_t characters_arrived(const std::string& expected, const std::string& shown)
{
    auto want = code_points(expected), got = code_points(shown);
    std::vector<std::size_t> row(got.size() + 1, 0), previous(got.size() + 1, 0);
    for (char32_t c : want) {
        std::swap(row, previous);
        for (std::size_t j = 1; j <= got.size(); ++j)
            row[j] = c == got[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], row[j - 1]);
    }
    return row[got.size()];
}

struct Method {
    std::string name;
    std::function<bool(const std::string& text)> insert;
};

struct Result {
    std::vector<double> milliseconds;             // right runs
    std::vector<double> wrong_milliseconds;       // wrong runs, to the window's last change
    std::vector<double> wrong_characters_arrived; // of each wrong run
    int failed { 0 };                             // the tool itself reported a failure
};

// A window that shows no change for this long gets no more of a wrong text.
constexpr auto kQuietWindow = std::chrono::seconds(1);

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (!std::getenv("DISPLAY")) {
        fmt::print(stderr, "needs an X display (run under scripts/with-desktop)\n");
        return 2;
    }
    testing::GtkThread gtk;
    if (!gtk.ready()) {
        fmt::print(stderr, "GTK could not start\n");
        return 1;
    }
    app::TextInserter inserter(desktop::make_gtk_clipboard(gtk.loop), [] { return platform::open_keyboard_output(); });
    testing::TextTarget window(TOBRIN_TEXT_TARGET_WINDOW);
    if (!window.ready()) {
        fmt::print(stderr, "the text window did not get the focus\n");
        return 1;
    }
    auto text_file = std::filesystem::temp_directory_path() / fmt::format("insertion-bench-{}.txt", ::getpid());

    auto ours = [&](store::InsertMode mode) {
        return [&inserter, mode](const std::string& text) {
            return inserter.insert_text(text, { 150, std::nullopt, mode, store::PasteKey::CtrlV, false }).has_value();
        };
    };
    auto xdotool = [&](int delay_ms) {
        return [&text_file, delay_ms](const std::string& text) {
            std::ofstream(text_file, std::ios::binary) << text;
            return run_program(
                { "xdotool", "type", "--delay", std::to_string(delay_ms), "--file", text_file.string() });
        };
    };

    // The tools' paste: the clipboard owned by xclip (it stays to serve the paste), then
    // the same key press ours sends.
    auto xclip_paste = [&text_file](const std::string& text) {
        std::ofstream(text_file, std::ios::binary) << text;
        return run_program({ "xclip", "-selection", "clipboard", "-i", text_file.string() })
               && run_program({ "xdotool", "key", "--clearmodifiers", "ctrl+v" });
    };

    struct Case {
        std::string name;
        std::string text;
        std::vector<Method> methods;
    };
    std::vector<Case> cases = {
        { "paste, 2,000 characters of prose",
          text_of(kProse, 2000),
          { { "Tobrin paste", ours(store::InsertMode::Paste) }, { "xclip + xdotool key ctrl+v", xclip_paste } } },
        { "type, 200 characters of prose",
          text_of(kProse, 200),
          { { "Tobrin type", ours(store::InsertMode::Type) },
            { "xdotool type --delay 1", xdotool(1) },
            { "xdotool type (default 12 ms)", xdotool(12) } } },
        { "type, 200 characters of Arabic, Chinese and accented Latin",
          text_of(kInternational, 200),
          { { "Tobrin type", ours(store::InsertMode::Type) },
            { "xdotool type --delay 1", xdotool(1) },
            { "xdotool type (default 12 ms)", xdotool(12) } } },
    };

    for (const auto& c : cases) {
        std::map<std::string, Result> results;
        for (int round = 0; round < rounds; ++round) {
            for (const auto& method : c.methods) {
                window.send("clear");
                if (window.wait_for_text("")) {
                    fmt::print(stderr, "the window did not clear\n");
                    return 1;
                }
                auto started = Clock::now();
                // The window reports its text after every change through a pipe; read
                // while inserting, or a full pipe stalls the window mid-text.
                auto insertion = std::async(std::launch::async, [&] { return method.insert(c.text); });
                std::optional<std::string> other = "";
                while (other && insertion.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                    other = window.wait_for_text(c.text, std::chrono::milliseconds(10));
                bool inserted = insertion.get();
                auto returned = Clock::now();
                for (auto give_up = returned + std::chrono::seconds(60); other;) {
                    other = window.wait_for_text(c.text, kQuietWindow);
                    if (!other || Clock::now() >= give_up
                        || Clock::now() - std::max(window.last_text_at(), returned) >= kQuietWindow)
                        break;
                }
                auto& result = results[method.name];
                if (!inserted) {
                    ++result.failed;
                } else if (!other) {
                    result.milliseconds.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - started).count());
                } else {
                    auto finished = std::max(window.last_text_at(), returned);
                    result.wrong_milliseconds.push_back(
                        std::chrono::duration<double, std::milli>(finished - started).count());
                    result.wrong_characters_arrived.push_back(static_cast<double>(characters_arrived(c.text, *other)));
                    if (std::getenv("TOBRIN_BENCH_DEBUG"))
                        fmt::print(stderr, "{}: window shows\n{}\ninstead of\n{}\n", method.name, *other, c.text);
                }
            }
        }
        std::size_t characters = character_count(c.text);
        fmt::print("{} ({} rounds)\n", c.name, rounds);
        // Each method's runs as compared: the right ones, or the wrong ones when it
        // never got the text right.
        auto compared = [&](const Method& method) {
            const auto& result = results[method.name];
            return result.milliseconds.empty() ? result.wrong_milliseconds : result.milliseconds;
        };
        double ours_ms = median(results[c.methods.front().name].milliseconds);
        for (const auto& method : c.methods) {
            const auto& result = results[method.name];
            double ms = median(compared(method));
            fmt::print("  {:<30} {:>9.1f} ms  {:>7.3f} ms/char", method.name, ms, ms / static_cast<double>(characters));
            if (&method != &c.methods.front() && ms > 0)
                fmt::print("  Tobrin/this {:.2f}", ours_ms / ms);
            if (!result.wrong_milliseconds.empty())
                fmt::print("  (text wrong in {} of {} rounds, median {:.0f} of {} characters arrived in order{})",
                           result.wrong_milliseconds.size(), rounds, median(result.wrong_characters_arrived),
                           characters, result.milliseconds.empty() ? ", timed to its last character" : "");
            if (result.failed > 0)
                fmt::print("  ({} of {} rounds failed)", result.failed, rounds);
            fmt::print("\n");
        }
        const auto& baseline = c.methods[1];
        const auto& baseline_result = results[baseline.name];
        std::string baseline_name = baseline.name;
        if (baseline_result.milliseconds.empty() && !baseline_result.wrong_milliseconds.empty())
            baseline_name += fmt::format(": text wrong in {} of {} runs (median {:.0f} of {} characters arrived), "
                                         "timed to its last character",
                                         baseline_result.wrong_milliseconds.size(), rounds,
                                         median(baseline_result.wrong_characters_arrived), characters);
        else if (!baseline_result.wrong_milliseconds.empty())
            baseline_name += fmt::format(": right in {} of {} runs, only those timed",
                                         baseline_result.milliseconds.size(), rounds);
        bench::print_figure("insertion: " + c.name, "ms", { bench::GoalKind::RatioAtMost, 1.0 },
                            results[c.methods.front().name].milliseconds, compared(baseline), baseline_name);
    }
    std::filesystem::remove(text_file);
    return 0;
}
