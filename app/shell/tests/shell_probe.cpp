// The real program with a scripted dictation in place of the pipeline, for the shell's
// desktop tests: every command is logged as the dictation thread logs it, and Start
// and Toggle show the pill and the listening state the way a dictation does, so the
// tests see the shell (pill, tray, second launches) react to real dictation commands.
//
//   TOBRIN_PROBE_LIVE_TEXT=<text>    a recording sends this as its live text
//   TOBRIN_PROBE_DIE_ON_CANCEL=1     the dictation thread fails on Cancel
//   TOBRIN_PROBE_START_GATE=<file>   start-up waits (in the language-model step, after
//                                    Core, before the windows) until the file exists

#include "app/core/core.h"
#include "app/core/events.h"
#include "app/program/run.h"

#include "tobrin-base/log.h"

#include <X11/Xlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <stdexcept>

namespace tobrin::generated {
tobrin::desktop::EmbeddedAssets page_assets();
}

using namespace tobrin::app;

namespace {

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void set_status(Core& core, RecordingStatus status)
{
    core.replace_recording_status(status);
    core.events().emit(kRecordingStateEvent, write_recording_status_json(status));
    core.shell().refresh_tray();
}

void scripted_dictation(DictationChannel& channel, const std::shared_ptr<Core>& core)
{
    while (auto command = channel.receive()) {
        if (std::holds_alternative<WakeDictation>(*command))
            continue;
        TOBRIN_LOG_INFO("tobrin_lib::dictation", "dictation command {}", debug_form(*command));
        auto state = core->recording_status().state;
        bool recording = state == RecordingState::Listening || state == RecordingState::Locked;
        bool start = std::holds_alternative<StartDictation>(*command)
                     || (std::holds_alternative<ToggleDictation>(*command) && !recording);
        bool stop = std::holds_alternative<StopDictation>(*command)
                    || (std::holds_alternative<ToggleDictation>(*command) && recording);
        if (start) {
            core->dictation_generation().raise();
            set_status(*core, { RecordingState::Listening, now_ms(), {} });
            core->shell().show_overlay();
            if (const char* text = std::getenv("TOBRIN_PROBE_LIVE_TEXT"))
                core->events().emit(kLiveTextEvent, nlohmann::json({ { "text", text }, { "final", false } }).dump());
        } else if (stop) {
            set_status(*core, {});
            core->shell().schedule_overlay_hide(std::chrono::milliseconds(1500));
        } else if (std::holds_alternative<CancelDictation>(*command)) {
            if (const char* die = std::getenv("TOBRIN_PROBE_DIE_ON_CANCEL"); die && std::string_view(die) == "1")
                throw std::runtime_error("the probe's dictation was told to fail");
            core->dictation_generation().raise();
            set_status(*core, {});
            core->shell().schedule_overlay_hide(std::chrono::milliseconds(0));
        }
    }
}

// Waits, woken by inotify, until `file` exists.
void wait_for_file(const std::filesystem::path& file)
{
    int fd = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(fd, file.parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
    while (!std::filesystem::exists(file)) {
        pollfd changed { fd, POLLIN, 0 };
        ::poll(&changed, 1, -1);
        char drain[4096];
        (void)::read(fd, drain, sizeof drain);
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    XInitThreads();
    ShellPlugs plugs = application_plugs();
    plugs.dictation_loop = scripted_dictation;
    if (const char* gate = std::getenv("TOBRIN_PROBE_START_GATE")) {
        plugs.ensure_language_id_model = [gate = std::filesystem::path(gate)](const std::shared_ptr<Core>&) {
            TOBRIN_LOG_INFO("tobrin_lib", "probe: start-up waits for {}", gate.string());
            wait_for_file(gate);
        };
    }
    return run(argc, argv, { .plugs = std::move(plugs), .assets = tobrin::generated::page_assets() });
}
