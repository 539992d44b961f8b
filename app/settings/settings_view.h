#pragma once

#include "app/settings/ui_settings.h"
#include "tobrin-store/settings.h"

namespace tobrin::app {

// The page's view of the stored settings: camelCase words, the main shortcut's fields
// at the top, the GPU choice as one accelerator text, the built-in clean-up prompts
// merged with the user's. Pure; never fails.
UiSettings to_ui_settings(const store::Settings&);

// The page's words of the stored enumerations. A stored Shift+Enter submission has a
// word of its own, "shiftEnter", so that the page shows what the delivery presses.
std::string_view ui_word(store::ActivationMode);
std::string_view ui_word(store::OtherAudio);
std::string_view ui_word(store::EngineMode);
std::string_view ui_word(std::optional<store::ChineseScript>);
std::string_view ui_word(store::InsertMode);
std::string_view ui_word(std::optional<store::AutoSubmit>);
std::string_view ui_word(store::PasteKey);
std::string_view ui_word(store::OverlayPosition);
std::string_view ui_word(store::OverlayStyle);
std::string_view ui_word(store::Theme);
std::string_view ui_word(store::CleanupProvider);

} // namespace tobrin::app
