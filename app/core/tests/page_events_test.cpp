/*
 * Pins the exact JSON text that pages receive for history changes, live text and the recording
 * status. Events go through the recording sink, whose empty window name means every window, and
 * come back in sending order. Comparing whole strings fixes key order and the nulls as well as the
 * values.
 */
#include "app/core/events.h"
#include "app/core/recording_status.h"
#include "app/core/tests/fake_event_sink.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tobrin::app;
using tobrin::testing::FakeEventSink;
using tobrin::testing::SentEvent;

TEST(PageEvents, HistoryChangedAndLiveTextGoToEveryWindow)
{
    FakeEventSink events;
    emit_history_changed(events);
    emit_live_text(events, "so \"this\" is \u0645\u0631\u062d\u0628\u0627", LiveTextStage::Partial);
    emit_live_text(events, "", LiveTextStage::Final);
    EXPECT_EQ(events.take_all(), (std::vector<SentEvent> {
                                     { "", "history-changed", "null" },
                                     { "", "live-text",
                                       R"({"text":"so \"this\" is )"
                                       "\u0645\u0631\u062d\u0628\u0627"
                                       R"(","final":false})" },
                                     { "", "live-text", R"({"text":"","final":true})" },
                                 }));
}

TEST(RecordingStatusJson, WritesAllThreeKeysWithNullsForWhatIsAbsent)
{
    struct Case {
        RecordingStatus status;
        std::string json;
    };
    // A start time is null only when the optional is empty: 0 and -5 are written as numbers, so a
    // test for zero in the writer would break these cases.
    const Case cases[] = {
        { {}, R"({"state":"idle","startedAt":null,"error":null})" },
        { { RecordingState::Listening, 1700000000123, std::nullopt },
          R"({"state":"listening","startedAt":1700000000123,"error":null})" },
        { { RecordingState::Locked, -5, std::nullopt }, R"({"state":"locked","startedAt":-5,"error":null})" },
        { { RecordingState::Transcribing, 0, std::nullopt }, R"({"state":"transcribing","startedAt":0,"error":null})" },
        { { RecordingState::Error, std::nullopt, "too_short" },
          R"({"state":"error","startedAt":null,"error":"too_short"})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(write_recording_status_json(c.status), c.json);
    }

    // The key-diagnostic status carries the state under a key of its own, after the
    // members written before it.
    nlohmann::ordered_json status;
    // ordered_json keeps insertion order, so the state must come second here; a plain
    // nlohmann::json would sort "recording" before "shortcut".
    status["shortcut"] = "Ctrl";
    write_recording_state_entry(status, "recording", RecordingState::Transcribing);
    EXPECT_EQ(status.dump(), R"({"shortcut":"Ctrl","recording":"transcribing"})");
}
