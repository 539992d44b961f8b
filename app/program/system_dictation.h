#pragma once

#include "app/dictation/dictation_session.h"

#include <memory>

namespace tobrin::app {

// The sound server, the system's players and output, the real clocks and threads, and
// the test aids read from the environment once.
std::shared_ptr<const DictationContext> system_dictation_context();

} // namespace tobrin::app
