/*
 * Stands in for the application in the shortcut tests: each command, paste or emitted diagnostic
 * becomes one string in a channel, so a test can wait for calls made on other threads and check
 * their order.
 */
#pragma once

#include "app/shortcuts/shortcut_listeners.h"
#include "tobrin-base/channel.h"

#include <mutex>

namespace tobrin::testing {

// Records what the shortcuts ask of the application, in order.
class FakeShortcutHost final : public app::ShortcutHost {
public:
    store::Settings settings = store::default_settings();
    bool diagnostic_running = false;
    int settings_reads = 0;
    base::Channel<std::string> calls; // "command Start(0)", "diagnostic {...}", "paste last"

    store::Settings snapshot_settings() override
    {
        ++settings_reads;
        return settings;
    }
    void send_dictation_command(const app::DictationCommand& command) override
    {
        calls.send("command " + app::debug_form(command));
    }
    void paste_last_entry() override { calls.send("paste last"); }
    bool emit_key_diagnostic(const app::KeyDiagnosticEvent& event) override
    {
        // Nothing is recorded while the flag is false, so a test that leaves it so sees commands
        // and pastes alone.
        if (!diagnostic_running)
            return false;
        calls.send("diagnostic " + app::key_diagnostic_json(event));
        return true;
    }
};

} // namespace tobrin::testing
