/*
 * Checks that a notice comes out twice, as one log record and as one "notice" event for every
 * window, and that a delayed notice waits for the main loop. The first test runs a table of
 * notices through emit_notice and compares both outputs exactly. The second drives the fake
 * shell's clock by hand, so the delay is tested without sleeping, and then ends the loop to reach
 * the immediate path.
 */
#include "app/core/notice.h"
#include "app/core/tests/test_core.h"
#include "tobrin-base/testing/log_capture.h"

#include <gtest/gtest.h>

using namespace tobrin::app;
using tobrin::base::LogLevel;
using tobrin::testing::FakeEventSink;
using tobrin::testing::LogCapture;
using tobrin::testing::SentEvent;
using tobrin::testing::TestCore;
using namespace std::chrono_literals;

TEST(EmitNotice, LogsProblemsWithTheirDetailAndSendsTheDetailOnlyWhenThereIsOne)
{
    // The two expectations differ on purpose: the log text depends on the kind of notice, while
    // the payload carries the detail for all four kinds.
    struct Case {
        Notice notice;
        LogLevel level;
        std::string logged;
        std::string payload;
    };
    // An absent detail leaves the key out of the payload, while an empty one is still written as
    // "detail":"". Escaping applies to the payload alone; the log keeps quotes, newlines and even
    // the bad byte 0xff as they came.
    const Case cases[] = {
        // No detail, or an empty one, leaves nothing after the code: a reader matching
        // the line's end finds the code alone.
        { Notice::warning("too_short"), LogLevel::Warn, "notice too_short",
          R"({"kind":"warning","code":"too_short"})" },
        { Notice::error("no_model", ""), LogLevel::Warn, "notice no_model",
          R"({"kind":"error","code":"no_model","detail":""})" },
        { Notice::error("cloud_quota", "429: slow down"), LogLevel::Warn, "notice cloud_quota 429: slow down",
          R"({"kind":"error","code":"cloud_quota","detail":"429: slow down"})" },
        // Successes and infos keep their detail out of the log: it may be user content.
        { Notice::success("mossline_imported", "12 dictations, 2 keys"), LogLevel::Info, "notice mossline_imported",
          R"({"kind":"success","code":"mossline_imported","detail":"12 dictations, 2 keys"})" },
        { Notice::info("update_available", "0.2.0"), LogLevel::Info, "notice update_available",
          R"({"kind":"info","code":"update_available","detail":"0.2.0"})" },
        { Notice::success("inserted", ""), LogLevel::Info, "notice inserted",
          R"({"kind":"success","code":"inserted","detail":""})" },
        { Notice::warning("insert_failed", "clipboard: \"busy\"\n\tby x\\y \u00e9\u0001"), LogLevel::Warn,
          "notice insert_failed clipboard: \"busy\"\n\tby x\\y \u00e9\u0001",
          R"({"kind":"warning","code":"insert_failed","detail":"clipboard: \"busy\"\n\tby x\\y )"
          "\u00e9"
          R"(\u0001"})" },
        // A detail that is not UTF-8 (a system message in another code page) is mended.
        { Notice::error("unknown", std::string("bad \xff byte")), LogLevel::Warn, "notice unknown bad \xff byte",
          R"({"kind":"error","code":"unknown","detail":"bad )"
          "\xef\xbf\xbd"
          R"( byte"})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        // A fresh sink and capture for each case keep the counts below from picking up an earlier
        // case's output.
        FakeEventSink events;
        LogCapture logs;
        emit_notice(events, c.notice);

        auto records = logs.records();
        // Stops the test here when the count is wrong, because the lines below index the first
        // record.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, c.level);
        EXPECT_EQ(records[0].target, "tobrin_lib::state");
        EXPECT_EQ(records[0].message, c.logged);
        EXPECT_EQ(events.take_all(), (std::vector<SentEvent> { { "", "notice", c.payload } }));
    }
}

TEST(EmitNoticeLater, SendsOnTheMainLoopAfterTheDelayOrAtOnceWhenTheLoopHasEnded)
{
    TestCore test;
    const std::vector<SentEvent> sent { { "", "notice", R"({"kind":"success","code":"mossline_migrated"})" } };
    emit_notice_later(test.core, Notice::success("mossline_migrated"));
    // One millisecond short of the delay nothing may be sent; the next advance lands exactly on
    // kNoticeDelay, where the notice is already due.
    test.shell->advance(kNoticeDelay - 1ms);
    EXPECT_TRUE(test.events->take_all().empty()) << "sent before its time";
    test.shell->advance(1ms);
    EXPECT_EQ(test.events->take_all(), sent);

    test.shell->end_loop();
    LogCapture logs;
    // No advance follows this call, so the event can only have been sent during it. The earlier
    // take_all emptied the sink, which is why a single event is expected again.
    emit_notice_later(test.core, Notice::success("mossline_migrated"));
    EXPECT_EQ(test.events->take_all(), sent);
    EXPECT_TRUE(logs.contains("no main loop for a delayed notice; sending it now"));
}
