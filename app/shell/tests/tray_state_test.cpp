/*
 * Checks how the tray's contents are worked out from four inputs: the recording state, the
 * settings, the labels and whether the selected model is on disk. Each test varies some of these,
 * holds the others fixed and compares the returned texts, flags and picture, so neither a tray nor
 * a main thread is needed. The status line is where the inputs meet, since a model problem may
 * take the place of the ready text.
 */
#include "app/shell/tests/english_labels.h"
#include "app/shell/tray_state.h"

#include <gtest/gtest.h>

using namespace tobrin::app;
using tobrin::store::EngineMode;

using tobrin::testing::english_tray_labels;

TEST(TrayPresentation, FollowsTheRecordingState)
{
    struct Case {
        RecordingState state;
        const char* status;
        const char* toggle;
        bool enabled;
        TrayImage image;
    };
    // Locked looks just like Listening. Transcribing is the one state that disables the toggle,
    // though its text is already back to "Start dictation". An error changes the status text but
    // keeps the idle picture and leaves the toggle usable, so the user can try again.
    const Case cases[] = {
        { RecordingState::Idle, "Tobrin · Ready", "Start dictation", true, TrayImage::Idle },
        { RecordingState::Listening, "Tobrin · Listening…", "Stop dictation", true, TrayImage::Listening },
        { RecordingState::Locked, "Tobrin · Listening…", "Stop dictation", true, TrayImage::Listening },
        { RecordingState::Transcribing, "Tobrin · Transcribing…", "Start dictation", false, TrayImage::Transcribing },
        { RecordingState::Error, "Tobrin · Something went wrong", "Start dictation", true, TrayImage::Idle },
    };
    auto settings = tobrin::store::default_settings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Ready keeps the idle row at its plain text; another availability could replace it once a
        // local model is selected.
        auto shown = tray_presentation(c.state, settings, english_tray_labels(), ModelAvailability::Ready);
        EXPECT_EQ(shown.status, c.status);
        EXPECT_EQ(shown.toggle, c.toggle);
        EXPECT_EQ(shown.toggle_enabled, c.enabled);
        EXPECT_EQ(shown.image, c.image);
        // These four texts stay the same in every state, so they are checked for each row.
        EXPECT_EQ(shown.paste_last, "Paste last dictation");
        EXPECT_EQ(shown.open, "Open Tobrin");
        EXPECT_EQ(shown.updates, "Check for updates");
        EXPECT_EQ(shown.quit, "Quit Tobrin");
    }
}

TEST(TrayPresentation, NamesTheModelTheEngineWillUse)
{
    struct Case {
        EngineMode mode;
        std::optional<std::string> model;
        const char* line;
    };
    // The line is the label, a colon and the name. A local model appears under its stored id, and
    // the "none" text fills in when no id is stored.
    const Case cases[] = {
        { EngineMode::Local, std::nullopt, "Model: none" },
        { EngineMode::Local, "whisper-base", "Model: whisper-base" },
        // The engine mode wins over a stored local model.
        { EngineMode::Gemini, "whisper-base", "Model: Gemini (cloud)" },
        { EngineMode::Gemini, std::nullopt, "Model: Gemini (cloud)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto settings = tobrin::store::default_settings();
        settings.engine_mode = c.mode;
        settings.selected_model_id = c.model;
        EXPECT_EQ(
            tray_presentation(RecordingState::Idle, settings, english_tray_labels(), ModelAvailability::Ready).model,
            c.line);
    }
}

TEST(TrayPresentation, VisibilityFollowsTheSettingAndEmptyTextsStillFormat)
{
    auto settings = tobrin::store::default_settings();
    settings.show_tray_icon = false;
    auto shown = tray_presentation(RecordingState::Idle, settings, Labels {}, ModelAvailability::Ready);
    EXPECT_FALSE(shown.visible);
    // With empty labels only the fixed parts remain: the "Tobrin · " prefix here, and the ": "
    // between label and name in the model line. This is what a user sees when even the English
    // catalog cannot be read.
    EXPECT_EQ(shown.status, "Tobrin · ");
    EXPECT_EQ(shown.model, ": ");
}

TEST(TrayPresentation, TheIdleStatusSaysWhenTheSelectedModelIsNotOnDisk)
{
    using A = ModelAvailability;
    struct Case {
        // Names the case in a failure message; the status would not do, as three of the rows
        // expect "Tobrin · Ready".
        const char* name;
        EngineMode mode;
        std::optional<std::string> model;
        RecordingState state;
        A availability;
        const char* status;
    };
    // A model notice needs three things at once: the Idle state, the Local engine and a selected
    // model. The last three rows each break one of them while the model counts as not downloaded,
    // and the notice must stay away.
    const Case cases[] = {
        { "not downloaded", EngineMode::Local, "whisper-base", RecordingState::Idle, A::NotDownloaded,
          "Tobrin · Model not downloaded: open Tobrin" },
        { "damaged", EngineMode::Local, "whisper-base", RecordingState::Idle, A::Damaged,
          "Tobrin · Model damaged: open Tobrin" },
        { "downloading", EngineMode::Local, "whisper-base", RecordingState::Idle, A::Downloading,
          "Tobrin · Downloading the model…" },
        { "ready", EngineMode::Local, "whisper-base", RecordingState::Idle, A::Ready, "Tobrin · Ready" },
        // A failed dictation still says it failed; Gemini needs no local model.
        { "error over a missing model", EngineMode::Local, "whisper-base", RecordingState::Error, A::NotDownloaded,
          "Tobrin · Something went wrong" },
        { "Gemini", EngineMode::Gemini, "whisper-base", RecordingState::Idle, A::NotDownloaded, "Tobrin · Ready" },
        { "no model chosen", EngineMode::Local, std::nullopt, RecordingState::Idle, A::NotDownloaded,
          "Tobrin · Ready" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from fresh defaults for each row, so an engine mode or model id cannot carry over
        // from the row before.
        auto settings = tobrin::store::default_settings();
        settings.engine_mode = c.mode;
        settings.selected_model_id = c.model;
        auto shown = tray_presentation(c.state, settings, english_tray_labels(), c.availability);
        EXPECT_EQ(shown.status, c.status);
    }
}
