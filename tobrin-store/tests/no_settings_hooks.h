#pragma once

#include "tobrin-store/settings_state.h"

namespace tobrin::testing {

// Settings hooks that do nothing: for a save whose effects on the rest of the program
// are not what is looked at. A test that watches one hook overrides that one.
class NoSettingsHooks : public store::SettingsHooks {
public:
    void apply_shortcuts() override { }
    void reopen_microphone() override { }
    void wake_dictation() override { }
    std::expected<void, store::StoreError> set_start_at_login(bool) override { return {}; }
    void history_changed() override { }
    void ensure_language_id_model() override { }
    void refresh_tray() override { }
    void settings_changed(const store::Settings&) override { }
};

} // namespace tobrin::testing
