#pragma once

// The real command handler on a Core of real parts: a temporary data folder with its
// SQLite history and settings.json, the settings save path, the custom-sound code and
// the shortcut registration of the program, with recording stand-ins only where the
// test has no desktop (events, windows, sound server, opener, keyboard hook).

#include "app/commands/dispatch.h"
#include "app/core/core.h"
#include "app/core/tests/test_core.h"
#include "app/delivery/delivery.h"
#include "app/settings/settings_view.h"
#include "app/settings/ui_settings_json.h"
#include "app/shortcuts/key_diagnostic.h"
#include "app/speech/local_speech.h"
#include "app/speech/speech_service.h"
#include "desktop/task_pool.h"
#include "platform/fake/fake_audio_host.h"
#include "tobrin-base/channel.h"
#include "tobrin-base/testing/scoped_variable.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tobrin::testing {

inline constexpr std::string_view kMainPage = "app://localhost/index.html";
inline constexpr std::string_view kPillPage = "app://localhost/overlay.html";

// The application's side of a settings change and of the shortcuts, as the shell
// provides it, recording each request as a line: "apply_shortcuts", "reopen_microphone",
// "wake_dictation", "start_at_login true", "history_changed",
// "ensure_language_id_model", "refresh_tray", "settings_changed".
class RecordingAppHooks final : public store::SettingsHooks, public app::ShortcutHost, public app::CustomSoundHost {
public:
    explicit RecordingAppHooks(app::Core& core)
        : m_core(core)
    {
    }

    base::Channel<std::string> calls;
    // The settings each "settings_changed" carried.
    base::Channel<store::Settings> announced;

    std::vector<std::string> take_calls()
    {
        std::vector<std::string> lines;
        while (auto line = calls.try_receive())
            lines.push_back(std::move(*line));
        return lines;
    }

    // SettingsHooks
    void apply_shortcuts() override { calls.send("apply_shortcuts"); }
    void reopen_microphone() override { calls.send("reopen_microphone"); }
    void wake_dictation() override { calls.send("wake_dictation"); }
    std::expected<void, store::StoreError> set_start_at_login(bool enabled) override
    {
        calls.send(fmt::format("start_at_login {}", enabled));
        return {};
    }
    void history_changed() override { calls.send("history_changed"); }
    void ensure_language_id_model() override { calls.send("ensure_language_id_model"); }
    void refresh_tray() override { calls.send("refresh_tray"); }
    void settings_changed(const store::Settings& settings) override
    {
        calls.send("settings_changed");
        announced.send(settings);
    }

    // ShortcutHost
    store::Settings snapshot_settings() override { return m_core.snapshot_settings(); }
    void send_dictation_command(const app::DictationCommand& command) override
    {
        m_core.send_dictation_command(command);
    }
    void paste_last_entry() override { app::paste_last_entry(m_core); }
    bool emit_key_diagnostic(const app::KeyDiagnosticEvent& event) override
    {
        return m_core.key_diagnostic().emit(event);
    }

    // CustomSoundHost
    std::filesystem::path data_dir() override { return m_core.data_dir(); }
    store::SettingsChange begin_settings_change() override { return m_core.settings().begin_change(); }
    std::expected<void, app::DictationError> save_and_apply(store::SettingsChange change,
                                                            const store::Settings& new_settings) override
    {
        auto saved = store::save_and_apply_settings(std::move(change), new_settings, m_core.history(), *this);
        if (!saved)
            return std::unexpected(
                app::DictationError(app::DictationErrorKind::Save, std::string(saved.error().message())));
        return {};
    }
    void send_sound_request(audio::SoundRequest request) override { m_core.sound_sender().send(std::move(request)); }

private:
    app::Core& m_core;
};

// A GPU list for the real speech back end: one dedicated card.
inline std::vector<engine::GpuDevice> one_test_gpu()
{
    return { engine::GpuDevice { "Test Card 9000", "Vulkan", std::nullopt, 0, false, std::nullopt, std::nullopt } };
}

inline std::shared_ptr<app::SpeechService> speech_with_test_gpu(const std::filesystem::path& models_folder)
{
    app::SpeechLoaders loaders;
    loaders.list_gpus = one_test_gpu;
    return std::make_shared<app::LocalSpeech>(models_folder, std::vector<engine::ModelInfo> {}, loaders);
}

// Which speech back end Core gets: the real one (with one test GPU and no models), or
// the recording stand-in of the dictation tests, which answers what the test says.
enum class Speech { Real, StandIn };

class CommandFixture {
public:
    explicit CommandFixture(store::Settings settings = store::default_settings(), Speech speech = Speech::Real)
        : CommandFixture(std::move(settings), [speech](const std::filesystem::path& models_folder) {
            return speech == Speech::Real ? speech_with_test_gpu(models_folder) : nullptr;
        })
    {
    }

    // Core with the speech back end the test builds, given the fixture's models folder.
    using SpeechMaker = std::function<std::shared_ptr<app::SpeechService>(const std::filesystem::path& models_folder)>;
    CommandFixture(store::Settings settings, const SpeechMaker& make_speech)
        : test(std::move(settings), make_speech(models.path()))
        , hooks(std::make_shared<RecordingAppHooks>(*test.core))
        , audio(std::make_shared<platform::FakeAudioHost>())
        , services(std::make_shared<app::commands::CommandServices>())
    {
        services->version = "1.2.3";
        services->settings_hooks = hooks;
        services->shortcut_host = hooks;
        services->sound_host = hooks;
        services->audio_host = audio;
        services->open_path =
            [this](const std::filesystem::path& path) -> std::expected<void, app::commands::CommandError> {
            opened.send(path);
            if (open_error)
                return std::unexpected(
                    app::commands::CommandError(app::commands::CommandErrorKind::OpenFailed, *open_error));
            return {};
        };
        services->subscribe_keys =
            [this](std::shared_ptr<hotkeys::ListenerChannel> channel) -> std::expected<void, hotkeys::HotkeyError> {
            if (subscribe_error)
                return std::unexpected(*subscribe_error);
            subscribed.send(std::move(channel));
            return {};
        };
        runtime.core = [this] { return core_registered ? test.core : nullptr; };
        runtime.services = [this] { return services; };
        runtime.pool = &pool;
    }

    ~CommandFixture()
    {
        // A dictation thread holds Core; it ends once its channel is closed.
        test.core->close_dictation_channel();
    }
    CommandFixture(const CommandFixture&) = delete;
    CommandFixture& operator=(const CommandFixture&) = delete;

    // Dispatches one call as the page of `window` makes it, without waiting: the
    // channel receives its answer.
    std::shared_ptr<base::Channel<app::commands::CommandResult>>
    call_async(std::string_view command, nlohmann::json args = nlohmann::json::object(),
               std::string_view window = "main", std::string_view page = kMainPage)
    {
        auto answers = std::make_shared<base::Channel<app::commands::CommandResult>>();
        desktop::Invocation invocation {
            std::string(command), std::move(args), std::string(window), std::string(page), {}
        };
        bool taken = app::commands::dispatch_command(
            app::commands::command_table(), runtime, invocation,
            [answers](app::commands::CommandResult result) { answers->send(std::move(result)); });
        if (!taken) {
            ADD_FAILURE() << command << " is not a command";
            answers->send(app::commands::refuse(app::commands::CommandErrorKind::NotFound, "not a command"));
        }
        return answers;
    }

    // One call, waiting for its one answer.
    app::commands::CommandResult call(std::string_view command, nlohmann::json args = nlohmann::json::object(),
                                      std::string_view window = "main", std::string_view page = kMainPage)
    {
        auto answers = call_async(command, std::move(args), window, page);
        auto answer = answers->receive_for(std::chrono::seconds(30));
        if (!answer) {
            ADD_FAILURE() << command << " was not answered";
            return app::commands::refuse(app::commands::CommandErrorKind::NoReply, "no answer");
        }
        EXPECT_FALSE(answers->try_receive().has_value()) << command << " answered twice";
        return std::move(*answer);
    }

    // A stand-in dictation thread that reports each command it is sent ("Start(0)").
    std::shared_ptr<base::Channel<std::string>> record_dictation_commands()
    {
        auto seen = std::make_shared<base::Channel<std::string>>();
        auto started = app::start_dictation_thread(
            test.core, [seen](app::DictationChannel& commands, const std::shared_ptr<app::Core>&) {
                while (auto command = commands.receive())
                    seen->send(app::debug_form(*command));
            });
        EXPECT_TRUE(started.has_value());
        return seen;
    }

    // The answer's value, failing the test on a refusal.
    nlohmann::json value(std::string_view command, nlohmann::json args = nlohmann::json::object())
    {
        auto answer = call(command, std::move(args));
        if (!answer) {
            ADD_FAILURE() << command << " refused: " << answer.error().message();
            return nullptr;
        }
        return nlohmann::json::parse(*answer);
    }

    std::string settings_json() const
    {
        return app::ui_settings_json(app::to_ui_settings(test.core->snapshot_settings()));
    }

    TempFolder models;
    TestCore test;
    std::shared_ptr<RecordingAppHooks> hooks;
    std::shared_ptr<platform::FakeAudioHost> audio;
    std::shared_ptr<app::commands::CommandServices> services;
    desktop::TaskPool pool { "tobrin-test-pool" };
    app::commands::CommandRuntime runtime;
    bool core_registered { true };

    base::Channel<std::filesystem::path> opened;
    std::optional<std::string> open_error;
    base::Channel<std::shared_ptr<hotkeys::ListenerChannel>> subscribed;
    std::optional<hotkeys::HotkeyError> subscribe_error;
};

} // namespace tobrin::testing

namespace tobrin::app::commands {

// The text a refused call shows the page, none for an answer. Beside the result's
// type, so every test finds it unqualified.
inline std::optional<std::string> refusal_text(const CommandResult& result)
{
    if (result)
        return std::nullopt;
    return std::string(result.error().message());
}

} // namespace tobrin::app::commands
