/*
 * Builds the context dictation runs on from the real system parts, for application_plugs to hand
 * to the dictation loop. The members are set before it is returned, because callers get it as
 * const.
 */
#include "app/program/system_dictation.h"

#include "app/dictation/dictation.h"
#include "app/dictation/dictation_status.h"
#include "app/dictation/other_audio.h"
#include "platform/linux/pulse_audio_host.h"
#include "tobrin-store/history_store.h"

namespace tobrin::app {

std::shared_ptr<const DictationContext> system_dictation_context()
{
    auto context = std::make_shared<DictationContext>();
    context->audio_host = platform::make_pulse_audio_host();
    context->audio_controls = system_audio_controls();
    // A change of the system time does not move this clock, unlike wall_now.
    context->steady_now = [] { return std::chrono::steady_clock::now(); };
    context->wall_now = store::system_now_ms;
    context->test_audio = test_audio_from_environment();
    context->start_thread = start_worker_thread;
    return context;
}

} // namespace tobrin::app
