#pragma once

// What the tray shows for a recording state and the settings: the texts of its menu,
// whether Start/Stop can be chosen, the image, the tooltip and the visibility.

#include "app/core/recording_status.h"
#include "app/shell/tray_labels.h"
#include "app/speech/speech_service.h"
#include "tobrin-store/settings.h"

#include <string>

namespace tobrin::app {

enum class TrayImage { Idle, Listening, Transcribing };

struct TrayPresentation {
    std::string status; // "Tobrin · Ready"; the tooltip reads the same
    std::string toggle; // Start or Stop dictation
    bool toggle_enabled { true };
    std::string paste_last;
    std::string model; // "Model: whisper-base"
    std::string open;
    std::string updates;
    std::string quit;
    TrayImage image { TrayImage::Idle };
    bool visible { true };
    bool operator==(const TrayPresentation&) const = default;
};

// The availability: whether the selected local model can be used; an idle tray that says
// "Ready" over a model that is not on disk would promise a dictation that fails.
TrayPresentation tray_presentation(RecordingState, const store::Settings&, const Labels&, ModelAvailability);

} // namespace tobrin::app
