#pragma once

#include "app/core/core.h"
#include "app/mossline/hand_over.h"
#include "app/program/second_launch.h"

#include <functional>
#include <memory>
#include <string>

namespace tobrin::app {

// What the process of a second launch is told to print and end with; any thread.
using LaunchAnswer = std::function<void(int exit_code, std::string text)>;

// A second launch acting on the running program's windows, Core and the import of the
// earlier product (none before start-up has made it). The import's outcome is the
// launch's answer: 0 only when it is complete.
class DesktopSecondLaunch final : public SecondLaunchTarget {
public:
    DesktopSecondLaunch(std::shared_ptr<Core>, std::shared_ptr<MosslineHandOver>, LaunchAnswer answer = {});
    void start_mossline_import() override;
    void show_main_window() override;
    void send_dictation_command(const DictationCommand&) override;

private:
    std::shared_ptr<Core> m_core;
    std::shared_ptr<MosslineHandOver> m_mossline;
    LaunchAnswer m_answer;
};

} // namespace tobrin::app
