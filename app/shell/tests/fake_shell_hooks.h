#pragma once

#include "app/shell/shell_hooks.h"
#include "tobrin-base/channel.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tobrin::testing {

// Records each request as a line: "show_overlay", "schedule_overlay_hide 1500",
// "refresh_tray", "show_main_window", "dictation_thread_died".
class FakeShellHooks final : public app::ShellHooks {
public:
    base::Channel<std::string> calls;

    void show_overlay() override { calls.send("show_overlay"); }
    void schedule_overlay_hide(std::chrono::milliseconds delay) override
    {
        calls.send(fmt::format("schedule_overlay_hide {}", delay.count()));
    }
    void refresh_tray() override { calls.send("refresh_tray"); }
    void show_main_window() override { calls.send("show_main_window"); }
    void dictation_thread_died() override { calls.send("dictation_thread_died"); }

    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return calls.receive_for(timeout);
    }

    std::vector<std::string> take_all()
    {
        std::vector<std::string> lines;
        while (auto line = calls.try_receive())
            lines.push_back(std::move(*line));
        return lines;
    }
};

} // namespace tobrin::testing
