#pragma once

// A dictation session the test drives itself, as the dictation thread would: a Core
// for tests, a fake sound server with one 16 kHz microphone, a clock that moves only
// when told, threads that run only when the test runs them, and main-loop timeouts
// (the error reset) that run only when the test advances the fake shell's clock, so
// that every step happens in an order the test decides.

#include "app/core/tests/test_core.h"
#include "app/dictation/dictation.h"
#include "app/dictation/dictation_session.h"
#include "app/dictation/dictation_status.h"

#include "platform/fake/fake_audio_host.h"
#include "platform/fake/fake_media.h"
#include "tobrin-base/channel.h"
#include "tobrin-store/tests/no_settings_hooks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tobrin::testing {

// Threads that start only when the test runs them: each on a thread of its own, as in
// the program (the transcription must never run on the dictation thread), and joined
// before run returns, so the test goes on only once the body is done.
class ManualThreads {
public:
    bool start(std::string name, std::function<void()> body)
    {
        std::lock_guard lock(m_mutex);
        if (m_refused.contains(name))
            return false;
        m_queued.emplace_back(std::move(name), std::move(body));
        return true;
    }

    // The system cannot create threads of this name from now on.
    void refuse(std::string name)
    {
        std::lock_guard lock(m_mutex);
        m_refused.insert(std::move(name));
    }

    // Runs the oldest queued thread of that name; false when there is none.
    bool run(std::string_view name)
    {
        std::function<void()> body;
        {
            std::lock_guard lock(m_mutex);
            auto found = std::find_if(m_queued.begin(), m_queued.end(), [&](const auto& q) { return q.first == name; });
            if (found == m_queued.end())
                return false;
            body = std::move(found->second);
            m_queued.erase(found);
        }
        std::exception_ptr failure;
        std::thread([&] {
            try {
                body();
            } catch (...) {
                failure = std::current_exception();
            }
        }).join();
        if (failure)
            std::rethrow_exception(failure);
        return true;
    }

    std::size_t queued(std::string_view name) const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(
            std::count_if(m_queued.begin(), m_queued.end(), [&](const auto& q) { return q.first == name; }));
    }

    void clear()
    {
        std::vector<std::pair<std::string, std::function<void()>>> dropped;
        std::lock_guard lock(m_mutex);
        dropped.swap(m_queued);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::function<void()>>> m_queued;
    std::set<std::string, std::less<>> m_refused;
};

// Every mute and unmute the dictation asks of the output, as "mute" and "unmute" lines,
// from whichever thread the media worker runs them on.
class RecordingAudioControls final : public app::AudioControlsSource {
public:
    base::Channel<std::string> calls;

    std::unique_ptr<platform::MediaSessions> sessions() override
    {
        return std::make_unique<platform::FakeMediaSessions>();
    }
    std::unique_ptr<platform::OutputMute> output() override { return std::make_unique<Output>(this); }

private:
    struct Output final : platform::OutputMute {
        explicit Output(RecordingAudioControls* owner)
            : m_owner(owner)
        {
        }
        std::expected<bool, platform::PlatformError> is_muted() override
        {
            std::lock_guard lock(m_owner->m_mutex);
            return m_owner->m_muted;
        }
        std::expected<void, platform::PlatformError> set_muted(bool muted) override
        {
            std::lock_guard lock(m_owner->m_mutex);
            m_owner->m_muted = muted;
            m_owner->calls.send(muted ? "mute" : "unmute");
            return {};
        }
        RecordingAudioControls* m_owner;
    };
    std::mutex m_mutex;
    bool m_muted { false };
};

// A square wave at -12 dBFS: speech to the tests' detector.
inline std::vector<float> tone(double seconds)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i % 40) < 20 ? 0.25f : -0.25f;
    return samples;
}

inline constexpr std::string_view kModel = "whisper-base";
inline constexpr std::int64_t kWallNow = 1'700'000'000'000;

class DictationFixture : public ::testing::Test {
public:
    using Clock = std::chrono::steady_clock;

    explicit DictationFixture(store::Settings settings = fixture_settings(), TestVoiceActivity voice_activity = {})
        : test(std::move(settings), nullptr, std::move(voice_activity))
    {
        host->add_endpoint({ { "mic", "Built-in Microphone", platform::DeviceDirection::Capture, false },
                             { 16000, 1, platform::SampleFormat::F32 } });
        host->set_default_input("mic");
        test.speech->set_ready(std::string(kModel));
        test.speech->respond_with([](const TranscribeCall&) {
            return engine::Transcript { "hello there", std::optional<std::string>("en"), 5 };
        });
        auto made = std::make_shared<app::DictationContext>();
        made->audio_host = host;
        made->audio_controls = controls;
        made->steady_now = [now = now] { return *now; };
        made->wall_now = [] { return kWallNow; };
        made->start_thread = [threads = threads](std::string name, std::function<void()> body) {
            return threads->start(std::move(name), std::move(body));
        };
        context = made;
        session = std::make_unique<app::DictationSession>(test.core, context);
    }

    ~DictationFixture() override
    {
        session.reset();
        threads->clear();
    }

    static store::Settings fixture_settings()
    {
        auto settings = store::default_settings();
        settings.selected_model_id = std::string(kModel);
        settings.keep_mic_ready = false;
        return settings;
    }

    void advance(Clock::duration by) { *now += by; }

    // Saves new settings as the page would, with no hook doing anything.
    void use_settings(const store::Settings& settings)
    {
        tobrin::testing::NoSettingsHooks hooks;
        auto saved = store::save_and_apply_settings(test.core->settings().begin_change(), settings,
                                                    test.core->history(), hooks);
        ASSERT_TRUE(saved.has_value()) << saved.error().message();
    }

    // A context like the fixture's with one change; the session is made anew on it.
    void change_context(const std::function<void(app::DictationContext&)>& change)
    {
        auto changed = std::make_shared<app::DictationContext>(*context);
        change(*changed);
        session.reset();
        context = changed;
        session = std::make_unique<app::DictationSession>(test.core, context);
    }

    void send(const app::DictationCommand& command) { app::dispatch_dictation_command(*session, command); }

    app::RecordingState state() const { return test.core->recording_status().state; }
    std::uint64_t generation() const { return test.core->dictation_generation().current(); }

    // What the microphone hears, delivered as the sound server would.
    void speak(double seconds) { ASSERT_TRUE(host->deliver_f32(tone(seconds))); }

    // Start, speech, Stop: the transcription waits in its queued thread.
    void record_and_stop(double seconds = 1.0)
    {
        send(app::StartDictation { 0 });
        ASSERT_EQ(state(), app::RecordingState::Listening);
        speak(seconds);
        send(app::StopDictation {});
        ASSERT_EQ(state(), app::RecordingState::Transcribing);
    }

    std::vector<audio::SoundKind> sounds_played()
    {
        std::vector<audio::SoundKind> kinds;
        while (auto request = test.sounds->try_receive())
            if (auto* play = std::get_if<audio::PlaySound>(&*request))
                kinds.push_back(play->kind);
        return kinds;
    }

    // The payloads of the events of that name sent so far, dropping the others.
    std::vector<std::string> events_named(std::string_view name)
    {
        std::vector<std::string> payloads;
        for (auto& event : test.events->take_all())
            if (event.event == name)
                payloads.push_back(std::move(event.payload));
        return payloads;
    }

    // The codes of the notices sent so far, dropping the other events.
    std::vector<std::string> notice_codes()
    {
        std::vector<std::string> codes;
        for (const auto& payload : events_named("notice"))
            codes.push_back(nlohmann::json::parse(payload).at("code").get<std::string>());
        return codes;
    }

    TestCore test;
    std::shared_ptr<platform::FakeAudioHost> host = std::make_shared<platform::FakeAudioHost>();
    std::shared_ptr<RecordingAudioControls> controls = std::make_shared<RecordingAudioControls>();
    std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>(Clock::time_point {}
                                                                                 + std::chrono::hours(1000));
    std::shared_ptr<ManualThreads> threads = std::make_shared<ManualThreads>();
    std::shared_ptr<const app::DictationContext> context;
    std::unique_ptr<app::DictationSession> session;
};

} // namespace tobrin::testing
