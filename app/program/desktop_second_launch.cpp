/*
 * Lets a second launch act on the running program: show its window, pass on a dictation command,
 * or start the Mossline import. Only the import reports back through the answer, at once when
 * there is no hand-over object, otherwise from the import's callback.
 */
#include "app/program/desktop_second_launch.h"

#include "tobrin-base/log.h"

namespace tobrin::app {

DesktopSecondLaunch::DesktopSecondLaunch(std::shared_ptr<Core> core, std::shared_ptr<MosslineHandOver> mossline,
                                         LaunchAnswer answer)
    : m_core(std::move(core))
    , m_mossline(std::move(mossline))
    , m_answer(std::move(answer))
{
}

namespace {

constexpr std::string_view kSecondLaunchTarget = "tobrin_lib";

// What the launching process prints: for whoever started it (the earlier product's
// bridge, a script, a terminal), who sees nothing of the page.
std::string import_answer_text(ImportOutcome outcome)
{
    switch (outcome) {
    case ImportOutcome::Complete: return "Tobrin: the import from Mossline is complete.";
    case ImportOutcome::Partial:
        return "Tobrin: the import from Mossline is incomplete: some of its files or API keys could not be taken "
               "over (the log says which).";
    case ImportOutcome::Failed:
        return "Tobrin: the import from Mossline failed; it runs again at the next start (the log says why).";
    case ImportOutcome::NotFound: return "Tobrin: nothing of Mossline was found to import.";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {};
}

} // namespace

void DesktopSecondLaunch::start_mossline_import()
{
    // Without a hand-over object there is no outcome to wait for: the window is shown and the
    // launch is answered with 1 straight away.
    if (!m_mossline) {
        TOBRIN_LOG_WARN(kSecondLaunchTarget, "launched again by the Mossline bridge before its import was ready");
        m_core->shell().show_main_window();
        if (m_answer)
            m_answer(1, "Tobrin: the running Tobrin was not ready to import from Mossline; try again.");
        return;
    }
    // The callback captures a copy of the answer and not this object, so it does not depend on
    // this object still existing when the outcome arrives.
    m_mossline->start_import(ImportLaunch::SecondLaunchFromBridge, [answer = m_answer](ImportOutcome outcome) {
        TOBRIN_LOG_INFO(kSecondLaunchTarget, "launched again by the Mossline bridge, import {}",
                        debug_import_outcome(outcome));
        // Partial, for example, gives exit code 1 with the text about files or keys not taken
        // over.
        if (answer)
            answer(outcome == ImportOutcome::Complete ? 0 : 1, import_answer_text(outcome));
    });
}

void DesktopSecondLaunch::show_main_window()
{
    m_core->shell().show_main_window();
}

void DesktopSecondLaunch::send_dictation_command(const DictationCommand& command)
{
    m_core->send_dictation_command(command);
}

} // namespace tobrin::app
