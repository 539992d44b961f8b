/*
 * Registers environment_for_started_programs with the process runner by address; no program is
 * started here.
 */
#include "app/program/started_programs.h"

#include "platform/process.h"
#include "tobrin-base/own_environment.h"

namespace tobrin::app {

void hand_own_environment_to_started_programs()
{
    platform::set_inherited_environment(&base::environment_for_started_programs);
}

} // namespace tobrin::app
