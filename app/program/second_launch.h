#pragma once

// What a second start of the program does to the running one. The new process hands
// its arguments over and ends; the running one acts on exactly one request.

#include "app/core/dictation_command.h"

#include <vector>

namespace tobrin::app {

// What a second launch may do; every call on the main thread.
class SecondLaunchTarget {
public:
    virtual ~SecondLaunchTarget() = default;
    // The earlier product's import for a launch by its bridge. Returns at once: the
    // import runs on a thread of its own, then the main window is shown and its page
    // told what is pending (at once when it has loaded, else when it loads).
    virtual void start_mossline_import() = 0;
    virtual void show_main_window() = 0;
    virtual void send_dictation_command(const DictationCommand&) = 0;
};

// In this order, the first that applies: "--from-mossline" starts the import of the
// earlier product (which then shows the main window and asks the page about removing
// it); a toggle request toggles; "--cancel" cancels; without "--start-hidden" the main
// window comes up; otherwise nothing.
void on_second_instance(const std::vector<std::string>& args, SecondLaunchTarget&);

} // namespace tobrin::app
