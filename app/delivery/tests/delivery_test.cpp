// Delivery of a finished text: the options taken from the settings, the one notice,
// the copy after a failure, turns between deliveries, and paste-last.

#include "app/core/notice.h"
#include "app/core/tests/test_core.h"
#include "app/delivery/delivery.h"
#include "app/delivery/text_inserter.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-store/history_store_state.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

using namespace tobrin::app;
using tobrin::platform::FakeKeyboardOutput;
using tobrin::store::InsertMode;
using tobrin::testing::TestCore;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The notices sent so far, as the page receives them.
std::vector<Json> notices(TestCore& test)
{
    // Other events are skipped, so a test can compare the whole list whatever else the core sends.
    std::vector<Json> sent;
    for (const auto& event : test.events->take_all())
        if (event.event == "notice")
            sent.push_back(Json::parse(event.payload));
    return sent;
}

// Writes modifiers first, in the order given, then the key: Ctrl+V reads "0x11+0x56". The width of
// four includes the "0x", so a small code keeps its zero, as in "0x0d".
std::string pressed(const FakeKeyboardOutput::Call& call)
{
    std::string keys;
    for (auto modifier : call.modifiers)
        keys += fmt::format("{:#04x}+", modifier);
    return keys + fmt::format("{:#04x}", call.key);
}

// Changes the mode and nothing else. The trailing space therefore stays on, as in the default
// settings, unless a test turns it off.
tobrin::store::Settings settings_with(InsertMode mode)
{
    auto settings = tobrin::store::default_settings();
    settings.insert_mode = mode;
    return settings;
}

} // namespace

TEST(DeliverText, SaysInsertedOrCopied)
{
    TestCore test;
    deliver_text(*test.core, settings_with(InsertMode::Paste), "hello");
    deliver_text(*test.core, settings_with(InsertMode::Type), "hello");
    deliver_text(*test.core, settings_with(InsertMode::CopyOnly), "hello");
    // One core takes all three deliveries, so this list checks their order and that each sent
    // exactly one notice.
    EXPECT_EQ(notices(test), (std::vector<Json> { { { "kind", "success" }, { "code", "inserted" } },
                                                  { { "kind", "success" }, { "code", "inserted" } },
                                                  { { "kind", "success" }, { "code", "copied" } } }));
    // The default settings add the trailing space, in copy-only mode too.
    EXPECT_EQ(test.clipboard->text(), "hello ");
}

TEST(DeliverText, ABlankTextIsNotDeliveredAndSaysNothing)
{
    TestCore test;
    // The last text ends in a no-break space, so blank means Unicode white space and not just the
    // ASCII kind.
    for (std::string_view blank : { "", "  ", "\n\t\u00a0" })
        deliver_text(*test.core, settings_with(InsertMode::Paste), blank);
    EXPECT_TRUE(notices(test).empty());
    EXPECT_TRUE(test.keys->calls.empty());
    // No text at all, which differs from an empty string: the clipboard was not even set to "".
    EXPECT_EQ(test.clipboard->text(), std::nullopt);
}

TEST(DeliverText, TakesTheSubmitKeyFromTheSettings)
{
    struct Case {
        std::optional<tobrin::store::AutoSubmit> auto_submit;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        { std::nullopt, { "0x11+0x56" } },
        { tobrin::store::AutoSubmit::Enter, { "0x11+0x56", "0x0d" } },
        { tobrin::store::AutoSubmit::CtrlEnter, { "0x11+0x56", "0x11+0x0d" } },
        // A stored "shift_enter" presses Shift+Enter: a new line, not a sent message.
        { tobrin::store::AutoSubmit::ShiftEnter, { "0x11+0x56", "0x10+0x0d" } },
    };
    for (const auto& c : cases) {
        // A new core for each case, so the recorded calls are those of this delivery alone.
        TestCore test;
        auto settings = settings_with(InsertMode::Paste);
        settings.auto_submit = c.auto_submit;
        deliver_text(*test.core, settings, "hello");
        std::vector<std::string> keys;
        for (const auto& call : test.keys->calls)
            keys.push_back(pressed(call));
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(DeliverText, CopiesTheTextWhenKeysAreRefusedAndSaysWhy)
{
    TestCore test;
    // Refuses the first key call, which is the typing itself.
    test.keys->fail_at = 1;
    auto settings = settings_with(InsertMode::Type);
    settings.auto_submit = tobrin::store::AutoSubmit::Enter;
    deliver_text(*test.core, settings, "hello");
    // The 12 events come from "hello" plus the default trailing space: six characters, each
    // pressed and released.
    EXPECT_EQ(notices(test),
              (std::vector<Json> { { { "kind", "warning" },
                                     { "code", "copied_no_permission" },
                                     { "detail", "keyboard input: the X server took 0/12 synthesized key events, then "
                                                 "an XTest request failed: BadValue" } } }));
    // The copy has neither the trailing space nor a submit key.
    EXPECT_EQ(test.clipboard->text(), "hello");
    EXPECT_EQ(test.keys->calls.size(), 2u) << "typed once, its keycodes given back, nothing more";
}

TEST(DeliverText, CopiesTheTextWhenTheClipboardFailsAndSaysWhy)
{
    TestCore test;
    // Just one set fails. The paste uses it up, so the fallback copy that follows succeeds, and
    // the notice is a warning.
    test.clipboard->failing_sets = 1;
    deliver_text(*test.core, settings_with(InsertMode::Paste), "hello");
    EXPECT_EQ(notices(test), (std::vector<Json> { { { "kind", "warning" },
                                                    { "code", "insert_failed" },
                                                    { "detail", "clipboard: Could not place the specified text to the "
                                                                "clipboard" } } }));
    // The fallback copies the text as it was passed in; the paste would have set "hello " with the
    // trailing space.
    EXPECT_EQ(test.clipboard->text(), "hello");
}

TEST(DeliverText, AFailedCopyIsAnErrorNamingBothFailures)
{
    // Nothing reached the clipboard: telling the user it was copied would be wrong.
    TestCore test;
    // Typing fails before the clipboard is touched, so the single failing set is left for the
    // fallback copy and both steps fail.
    test.keys->fail_at = 1;
    test.clipboard->failing_sets = 1;
    deliver_text(*test.core, settings_with(InsertMode::Type), "hello");
    // The code is the same as for a failed paste whose copy worked; the kind "error" and the
    // second half of the detail tell the two apart.
    EXPECT_EQ(notices(test),
              (std::vector<Json> { { { "kind", "error" },
                                     { "code", "insert_failed" },
                                     { "detail", "keyboard input: the X server took 0/12 synthesized key events, then "
                                                 "an XTest request failed: BadValue; copy to the clipboard: Could not "
                                                 "place the specified text to the clipboard" } } }));
    EXPECT_EQ(test.clipboard->text(), std::nullopt);
}

TEST(DeliverText, NoOtherDeliveryComesBetweenAFailureAndItsCopy)
{
    TestCore test;
    std::vector<std::string> journal;
    // Both deliveries write to the journal from their own threads. It is read without the lock
    // further down, after the second thread has been joined.
    std::mutex journal_mutex;
    auto note = [&](std::string call) {
        std::lock_guard lock(journal_mutex);
        journal.push_back(std::move(call));
    };
    test.clipboard->on_call = note;
    std::thread second;
    bool second_waited = false;
    test.keys->fail_at = 1;
    // Runs on the first delivery's thread in the middle of its insertion, so that delivery holds
    // its turn for as long as this function does not return.
    test.keys->on_call = [&](const FakeKeyboardOutput::Call& call) {
        // Giving the keycodes back is not noted, which keeps the journal to the failed attempt and
        // the two copies.
        if (call.kind == FakeKeyboardOutput::Call::Kind::EndTyping)
            return;
        note("keys");
        // The second delivery is started once; the thread stays joinable until the test joins it.
        if (second.joinable())
            return;
        // The first delivery's keys are about to fail. A second delivery asks for its
        // turn now; turns go in the order asked, so only a first delivery that keeps
        // its turn for the copy can copy before the second runs.
        second = std::thread([&] { deliver_text(*test.core, settings_with(InsertMode::CopyOnly), "second"); });
        // The wait ends when the second delivery is queued. The deadline lets the test fail
        // instead of hanging when that never happens.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!(second_waited = test.core->inserter().waiting_turns() == 1)
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    deliver_text(*test.core, settings_with(InsertMode::Type), "first");
    second.join();
    ASSERT_TRUE(second_waited);
    // "first" has no trailing space because it is the fallback copy; "second " has one because it
    // is an ordinary copy. Had the first delivery given up its turn, "set second " could come
    // before "set first".
    EXPECT_EQ(journal, (std::vector<std::string> { "keys", "set first", "set second " }));
    EXPECT_EQ(test.clipboard->text(), "second ");
}

TEST(PasteLastEntry, DeliversTheNewestEntrysFinalText)
{
    tobrin::testing::LogCapture capture;
    tobrin::base::set_max_log_level(tobrin::base::LogLevel::Info);
    auto settings = settings_with(InsertMode::CopyOnly);
    // Without the trailing space the clipboard can be compared with the entry's exact text.
    settings.trailing_space = false;
    TestCore test(settings);
    paste_last_entry(*test.core);
    EXPECT_TRUE(capture.contains("paste last: history is empty"));
    EXPECT_TRUE(notices(test).empty());

    auto& history = test.core->history();
    ASSERT_TRUE(history.insert_entry({ .created_at = 1000, .text = "older" }));
    auto first = history.insert_entry({ .created_at = 2000, .text = "same time, lower id" });
    // Two entries share the newest time, so the higher id has to decide. The raw text differs from
    // the final text to show which of them is delivered.
    auto newest = history.insert_entry({ .created_at = 2000, .text = "final text", .raw_text = "raw text" });
    ASSERT_TRUE(first && newest);
    // The thread gets a shared pointer of its own, as the real callers' threads do; the join makes
    // the results complete before they are checked.
    std::thread([core = test.core] { paste_last_thread_main(core); }).join();
    EXPECT_EQ(test.clipboard->text(), "final text");
    EXPECT_TRUE(capture.contains(fmt::format("pasting the last dictation again (entry {})", newest->id)));
    EXPECT_EQ(notices(test), (std::vector<Json> { { { "kind", "success" }, { "code", "copied" } } }));
}

TEST(PasteLastEntry, AStoreFailureIsLoggedOnly)
{
    tobrin::testing::LogCapture capture;
    TestCore test;
    // With the table gone the query itself fails, so the error comes from the real database code.
    with_database(test.core->history(),
                  [](tobrin::store::Database& db) { return db.execute_batch("DROP TABLE entries"); });
    paste_last_entry(*test.core);
    bool logged = false;
    // Only the level and the start of the message are compared; what follows is the database's own
    // wording.
    for (const auto& record : capture.records())
        logged |= record.level == tobrin::base::LogLevel::Warn
                  && record.message.starts_with("paste last: database error");
    EXPECT_TRUE(logged);
    EXPECT_TRUE(notices(test).empty());
    EXPECT_TRUE(test.keys->calls.empty());
}
