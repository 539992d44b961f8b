/*
 * Turns a dictation command into short text by visiting the variant, with one lambda for each
 * alternative and the profile index or device id shown where the command carries one.
 */
#include "app/core/dictation_command.h"

#include "tobrin-base/overloaded.h"

#include <fmt/format.h>

namespace tobrin::app {

std::string debug_form(const DictationCommand& command)
{
    // There is no catch-all lambda, so a new alternative in DictationCommand does not compile
    // until it has a form here.
    return std::visit(base::Overloaded {
                          [](const StartDictation& c) { return fmt::format("Start({})", c.profile); },
                          [](const LockDictation&) { return std::string("Lock"); },
                          [](const StopDictation&) { return std::string("Stop"); },
                          [](const CancelDictation&) { return std::string("Cancel"); },
                          [](const ToggleDictation& c) { return fmt::format("Toggle({})", c.profile); },
                          [](const ReopenMic&) { return std::string("ReopenMic"); },
                          [](const WakeDictation&) { return std::string("Wake"); },
                          [](const MicTest& c) {
                              // An empty id still shows as Some(""), distinct from None, the
                              // configured microphone.
                              return c.device_id ? fmt::format("MicTest(Some(\"{}\"))", *c.device_id)
                                                 : std::string("MicTest(None)");
                          },
                          [](const MicTestStop&) { return std::string("MicTestStop"); },
                      },
                      command);
}

} // namespace tobrin::app
