/*
 * Reads and sets the mute switch of the default output device by driving libpulse's asynchronous
 * API until each request completes. A call opens its own connection, asks the server for the
 * default sink's name, queries or changes that sink by name, and disconnects on return. Callbacks
 * run on the calling thread while the connection's loop is driven, so they can write straight into
 * local variables of the waiting method. No connection or sink name is kept between calls.
 */
#include "platform/media_sessions.h"

#include "platform/linux/pulse_client.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>

namespace tobrin::platform {

namespace {

using MuteClock = std::chrono::steady_clock;
// Counted afresh for each wait: connecting, looking up the sink and the final request can take 2
// seconds each, so one call may last about 6.
constexpr auto kTimeLimit = std::chrono::seconds(2);

// One short-lived connection to the sound server, driven on the calling thread with
// a time limit on every step: a sound server that is missing or stuck costs at most
// the limit, never a hang.
class PulseConnection {
public:
    PulseConnection()
        : m_loop(pa_mainloop_new())
        , m_context(new_tobrin_pulse_context(pa_mainloop_get_api(m_loop)))
    {
    }
    ~PulseConnection()
    {
        // The loop is freed last, because the context was built on its API and still uses it while
        // disconnecting.
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        pa_mainloop_free(m_loop);
    }
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    std::expected<void, PlatformError> connect()
    {
        // NOAUTOSPAWN makes a missing server an error instead of starting one.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return failure(PlatformErrorKind::Unavailable);
        // A failed or terminated context ends the wait too, so a refused connection is reported
        // without sitting out the limit; the state is checked again afterwards to tell the
        // outcomes apart.
        bool ready = run_until([&] {
            auto state = pa_context_get_state(m_context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!ready)
            return std::unexpected(
                PlatformError(PlatformErrorKind::Unavailable, "the sound server did not answer in time"));
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
            return failure(PlatformErrorKind::Unavailable);
        return {};
    }

    // Runs the operation to its end; false when it failed or the time ran out.
    bool finish(pa_operation* operation)
    {
        if (!operation)
            return false;
        // True only says that the operation is no longer running. A request the server refused
        // also ends this way, so callers must check what their callback received.
        bool done = run_until([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        // Cancelling keeps the callback from running later with a pointer to the caller's local
        // variable.
        if (!done)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }

    pa_context* context() { return m_context; }
    std::string error_text() { return pa_strerror(pa_context_errno(m_context)); }
    std::unexpected<PlatformError> failure(PlatformErrorKind kind, std::string_view context = {})
    {
        return std::unexpected(PlatformError(kind, std::string(context) + error_text()));
    }

private:
    bool run_until(const std::function<bool()>& done)
    {
        auto deadline = MuteClock::now() + kTimeLimit;
        while (!done()) {
            // Recomputed on every pass, since an iteration may handle events that do not satisfy
            // the condition. With 500 ms gone, the next poll may block for at most 1,500,000
            // microseconds.
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - MuteClock::now()).count();
            if (left <= 0)
                return false;
            if (pa_mainloop_prepare(m_loop, static_cast<int>(left)) < 0 || pa_mainloop_poll(m_loop) < 0
                || pa_mainloop_dispatch(m_loop) < 0)
                return false;
        }
        return true;
    }

    // Must stay declared before m_context, whose initializer uses this loop.
    pa_mainloop* m_loop;
    pa_context* m_context;
};

class PulseOutputMute final : public OutputMute {
public:
    std::expected<bool, PlatformError> is_muted() override
    {
        PulseConnection pulse;
        if (auto connected = pulse.connect(); !connected)
            return std::unexpected(connected.error());
        auto sink = default_sink(pulse);
        if (!sink)
            return std::unexpected(sink.error());
        struct Result {
            bool found = false;
            bool muted = false;
        } result;
        auto* operation = pa_context_get_sink_info_by_name(
            pulse.context(), sink->c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* raw) {
                // The callback also runs with eol set and no info, at the end of the list or on an
                // error; an unknown sink therefore leaves found false.
                if (eol == 0 && info) {
                    auto* out = static_cast<Result*>(raw);
                    out->found = true;
                    out->muted = info->mute != 0;
                }
            },
            &result);
        if (!pulse.finish(operation) || !result.found)
            return pulse.failure(PlatformErrorKind::Failed, "no default output device: ");
        return result.muted;
    }

    std::expected<void, PlatformError> set_muted(bool muted) override
    {
        PulseConnection pulse;
        if (auto connected = pulse.connect(); !connected)
            return std::unexpected(connected.error());
        auto sink = default_sink(pulse);
        if (!sink)
            return std::unexpected(sink.error());
        // Stays 0 unless the server confirms the change.
        int success = 0;
        auto* operation = pa_context_set_sink_mute_by_name(
            pulse.context(), sink->c_str(), muted ? 1 : 0,
            [](pa_context*, int ok, void* raw) { *static_cast<int*>(raw) = ok; }, &success);
        if (!pulse.finish(operation) || !success)
            return pulse.failure(PlatformErrorKind::Failed);
        return {};
    }

private:
    static std::expected<std::string, PlatformError> default_sink(PulseConnection& pulse)
    {
        std::string name;
        auto* operation = pa_context_get_server_info(
            pulse.context(),
            [](pa_context*, const pa_server_info* info, void* raw) {
                // Copied here because libpulse's info is valid only during the callback.
                if (info && info->default_sink_name)
                    *static_cast<std::string*>(raw) = info->default_sink_name;
            },
            &name);
        if (!pulse.finish(operation))
            return pulse.failure(PlatformErrorKind::Failed);
        if (name.empty())
            return std::unexpected(PlatformError(PlatformErrorKind::Failed, "no default output device"));
        return name;
    }
};

} // namespace

std::unique_ptr<OutputMute> open_output_mute()
{
    return std::make_unique<PulseOutputMute>();
}

} // namespace tobrin::platform
