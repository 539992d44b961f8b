/*
 * Computes the tray's whole appearance from its arguments alone, without touching the tray or
 * keeping state. The status line starts from the idle text, may be replaced by a problem with the
 * selected local model, and is replaced again by an activity or error state. The remaining fields
 * are copied or composed from the labels and settings.
 */
#include "app/shell/tray_state.h"

#include <fmt/format.h>

namespace tobrin::app {

TrayPresentation tray_presentation(RecordingState state, const store::Settings& settings, const Labels& labels,
                                   ModelAvailability availability)
{
    TrayPresentation shown;
    const std::string* state_text = &labels.idle;
    if (settings.engine_mode == store::EngineMode::Local && settings.selected_model_id) {
        if (availability == ModelAvailability::NotDownloaded)
            state_text = &labels.model_missing;
        else if (availability == ModelAvailability::Damaged)
            state_text = &labels.model_damaged;
        else if (availability == ModelAvailability::Downloading)
            state_text = &labels.model_downloading;
    }
    bool recording = false;
    // Runs after the model check on purpose: while listening, transcribing or in error, that
    // state's text replaces a model warning, which thus shows in Idle alone.
    switch (state) {
    case RecordingState::Idle: break;
    case RecordingState::Listening:
    case RecordingState::Locked:
        state_text = &labels.listening;
        shown.image = TrayImage::Listening;
        recording = true;
        break;
    case RecordingState::Transcribing:
        state_text = &labels.transcribing;
        shown.image = TrayImage::Transcribing;
        // The entry is disabled but reads Start, since recording stays false here.
        shown.toggle_enabled = false;
        break;
    // Keeps the idle image and an enabled Start entry, so dictation can be started again from the
    // menu.
    case RecordingState::Error: state_text = &labels.error; break;
    }
    shown.status = fmt::format("Tobrin \u00b7 {}", *state_text);
    shown.toggle = recording ? labels.stop : labels.start;
    shown.paste_last = labels.paste_last;
    // The engine mode wins: with Gemini chosen a stored local model is not named.
    const std::string& model = settings.engine_mode == store::EngineMode::Gemini ? labels.gemini
                               : settings.selected_model_id                      ? *settings.selected_model_id
                                                                                 : labels.none;
    shown.model = fmt::format("{}: {}", labels.model, model);
    shown.open = labels.open;
    shown.updates = labels.updates;
    shown.quit = labels.quit;
    shown.visible = settings.show_tray_icon;
    return shown;
}

} // namespace tobrin::app
