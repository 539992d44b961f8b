/*
 * Turns a later start's arguments into at most one call on the target.
 */
#include "app/program/second_launch.h"

#include "app/program/launch_flags.h"

namespace tobrin::app {

void on_second_instance(const std::vector<std::string>& args, SecondLaunchTarget& target)
{
    LaunchFlags flags = parse_launch_flags(args);
    if (flags.from_mossline) {
        target.start_mossline_import();
    } else if (flags.toggle) {
        // Given both a toggle and a cancel, only the toggle is sent, as launch_command does at a
        // first start.
        target.send_dictation_command(ToggleDictation { *flags.toggle });
    } else if (flags.cancel) {
        target.send_dictation_command(CancelDictation {});
    } else if (!flags.start_hidden) {
        target.show_main_window();
    }
}

} // namespace tobrin::app
