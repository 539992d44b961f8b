#pragma once

namespace tobrin::app {

// Hands the program's one record of what it set in its own environment for its own
// sake (tobrin-base/own_environment.h) to the runner of the programs it starts
// (platform/process.h), as the desktop's opener and the restart read it: the
// after-dictation command, the earlier product's uninstaller, a browser for a link
// and a new run of the program all start in the environment the user gave this one,
// whenever that variable was set. Once, before anything starts a program.
void hand_own_environment_to_started_programs();

} // namespace tobrin::app
