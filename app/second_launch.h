#pragma once

// What a second start of the program does to the running one. The new process hands
// its arguments over and ends; the running one acts on exactly one request.

#include "app/dictation_command.h"

#include <string>
#include <vector>

namespace tobrin::app {

// What a second launch may do; every call on the main thread.
class SecondLaunchTarget {
public:
    virtual ~SecondLaunchTarget() = default;
    virtual bool main_window_exists() = 0;
    // The earlier product's import, run at once; its outcome's name.
    virtual std::string run_mossline_import() = 0;
    virtual void start_mossline_removal(const std::string& outcome) = 0;
    virtual void announce_mossline_import() = 0;
    virtual void show_main_window() = 0;
    virtual void send_dictation_command(const DictationCommand&) = 0;
};

// In this order, the first that applies: "--from-mossline" imports, starts the
// earlier product's removal and shows the main window (announcing the import at once
// when the window already existed; a new window's page announces it when loaded);
// a toggle request toggles; "--cancel" cancels; without "--start-hidden" the main
// window comes up; otherwise nothing.
void on_second_instance(const std::vector<std::string>& args, SecondLaunchTarget&);

} // namespace tobrin::app
