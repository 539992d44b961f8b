#pragma once

// A Core for tests: a temporary data folder with a real history database, the
// recording fakes for events and shell requests, a sound channel nobody plays, the
// recording speech back end (or one the test brings), a detector that hears any loud
// frame (or the test's own), and an inserter on a fake clipboard and key output that never waits.

#include "app/core/core.h"
#include "app/core/tests/fake_event_sink.h"
#include "app/delivery/tests/fake_clipboard.h"
#include "app/delivery/text_inserter.h"
#include "app/shell/tests/fake_shell_hooks.h"
#include "app/shortcuts/key_diagnostic.h"
#include "app/shortcuts/shortcut_listeners.h"
#include "app/speech/speech_service.h"
#include "app/speech/tests/fake_speech_service.h"
#include "platform/fake/fake_keyboard_output.h"
#include "tobrin-base/testing/temp_folder.h"

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

namespace tobrin::testing {

// Speech wherever a frame's level passes -30 dBFS (RMS); nothing anywhere else.
inline audio::VadFactory loudness_vad_factory()
{
    struct Detector final : audio::VoiceActivityDetector {
        float speech_probability(std::span<const float, audio::kVadFrameSamples> frame) override
        {
            double energy = 0;
            for (float sample : frame)
                energy += static_cast<double>(sample) * sample;
            return std::sqrt(energy / frame.size()) > 0.0316 ? 1.0f : 0.0f;
        }
    };
    return [] { return std::make_unique<Detector>(); };
}

// The detectors a test's Core hands out, and whether they come without waiting.
struct TestVoiceActivity {
    audio::VadFactory factory = loudness_vad_factory();
    std::function<bool()> ready {};
};

class TestCore {
public:
    explicit TestCore(store::Settings settings = store::default_settings(),
                      std::shared_ptr<app::SpeechService> speech_service = nullptr,
                      TestVoiceActivity voice_activity = {})
        : events(std::make_shared<FakeEventSink>())
        , shell(std::make_shared<FakeShellHooks>())
        , sounds(std::make_shared<audio::SoundChannel>())
        , clipboard(std::make_shared<FakeClipboard>())
        , keys(std::make_shared<platform::FakeKeyboardOutput>())
    {
        auto history = store::open_history_store(folder.path());
        if (!history)
            throw std::runtime_error(std::string(history.error().message()));
        core = std::make_shared<app::Core>(app::CoreParts {
            .events = events,
            .shell = shell,
            .data_dir = folder.path(),
            .logs_dir = folder.path() / "logs",
            .settings = std::move(settings),
            .history = std::move(*history),
            .speech = speech_service ? std::move(speech_service) : speech,
            .sound_sender = sounds,
            .vad = std::move(voice_activity.factory),
            .vad_ready = std::move(voice_activity.ready),
            .inserter = std::make_shared<app::TextInserter>(
                clipboard, [keys = keys] { return platform::forward_to(keys); }, [](std::chrono::milliseconds) {}),
            .listeners = std::make_shared<app::ShortcutListeners>(),
            .key_diagnostic = std::make_shared<app::KeyDiagnostic>(),
        });
    }

    TempFolder folder;
    std::shared_ptr<FakeEventSink> events;
    std::shared_ptr<FakeShellHooks> shell;
    std::shared_ptr<audio::SoundChannel> sounds;
    std::shared_ptr<FakeClipboard> clipboard;
    std::shared_ptr<platform::FakeKeyboardOutput> keys;
    // Core's back end unless the test brought its own.
    std::shared_ptr<FakeSpeechService> speech = std::make_shared<FakeSpeechService>();
    std::shared_ptr<app::Core> core;
};

} // namespace tobrin::testing
