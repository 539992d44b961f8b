#include "app/program/desktop_checks.h"

#include "app/core/core.h"

#include "tobrin-base/detached_thread.h"
#include "tobrin-base/log.h"

namespace tobrin::app {

std::vector<Notice> desktop_problem_notices(const DesktopFindings& found)
{
    std::vector<Notice> notices;
    if (!found.sound_server)
        notices.push_back(Notice::warning(std::string(kNoticeNoSoundServer), found.sound_server.error().detail()));
    if (!found.tray_host)
        notices.push_back(Notice::warning(std::string(kNoticeNoSessionBus), found.tray_host.error().detail()));
    else if (!*found.tray_host)
        notices.push_back(Notice::warning(std::string(kNoticeNoTrayHost)));
    return notices;
}

void start_desktop_checks(std::shared_ptr<Core> core, std::function<DesktopFindings()> look)
{
    // A panel that starts with the session may come up just after the program: the
    // look waits on the main loop, then runs on a thread of its own because asking
    // the sound server and the bus blocks.
    std::weak_ptr<Core> weak = core;
    run_later(core, kNoticeDelay, [weak, look = std::move(look)](Core&) mutable {
        auto core = weak.lock();
        if (!core)
            return;
        auto started = base::start_detached_thread("tobrin-desktop-checks", [core, look = std::move(look)]() mutable {
            for (const Notice& notice : desktop_problem_notices(look()))
                emit_notice(*core, notice);
            core.reset();
        });
        if (!started)
            TOBRIN_LOG_WARN("tobrin_lib", "desktop checks thread: {}", started.error().detail());
    });
}

} // namespace tobrin::app
