#pragma once

#include "app/shell/tray_labels.h"

namespace tobrin::testing {

// The tray's texts as the English catalog gives them, written out so that a test
// reads what the user sees.
inline app::Labels english_tray_labels()
{
    return { "Ready",
             "Listening…",
             "Transcribing…",
             "Something went wrong",
             "Start dictation",
             "Stop dictation",
             "Paste last dictation",
             "Model",
             "Gemini (cloud)",
             "none",
             "Open Tobrin",
             "Check for updates",
             "Quit Tobrin",
             "Model not downloaded: open Tobrin",
             "Downloading the model…",
             "Model damaged: open Tobrin" };
}

} // namespace tobrin::testing
