#include "command_fixture.h"

#include <gtest/gtest.h>

using namespace tobrin::app;
using tobrin::testing::CommandFixture;
using tobrin::testing::FakeClipboard;
using namespace std::chrono_literals;

TEST(CopyToClipboard, CopiesTheTextAloneWhateverTheSettingsSay)
{
    auto settings = tobrin::store::default_settings();
    settings.trailing_space = true;
    settings.auto_submit = tobrin::store::AutoSubmit::Enter;
    CommandFixture fixture(settings);
    EXPECT_EQ(fixture.call("copy_to_clipboard", { { "text", "Hello there" } }), "null");
    EXPECT_EQ(fixture.test.clipboard->text(), "Hello there");
    EXPECT_TRUE(fixture.test.keys->calls.empty()) << "a key was pressed";
    EXPECT_TRUE(fixture.test.events->take_all().empty()) << "a notice went out";
}

TEST(CopyToClipboard, BlankTextLeavesTheClipboardAlone)
{
    CommandFixture fixture;
    fixture.test.clipboard->contents = FakeClipboard::text_contents("kept");
    for (std::string_view text : { "", "  \n" })
        EXPECT_EQ(fixture.call("copy_to_clipboard", { { "text", text } }), "null");
    EXPECT_EQ(fixture.test.clipboard->text(), "kept");
}

TEST(CopyToClipboard, AClipboardThatWillNotTakeTheTextIsRefusedWithItsMessage)
{
    CommandFixture fixture;
    fixture.test.clipboard->failing_sets = 1;
    EXPECT_EQ(refusal_text(fixture.call("copy_to_clipboard", { { "text", "Hello" } })),
              fmt::format("clipboard: {}", tobrin::desktop::kClipboardSetFailed));
    EXPECT_TRUE(fixture.test.events->take_all().empty());
}

TEST(PasteLastDictation, DeliversTheNewestEntryOrNothingAndAlwaysAnswersNull)
{
    auto settings = tobrin::store::default_settings();
    settings.insert_mode = tobrin::store::InsertMode::CopyOnly;
    CommandFixture fixture(settings);

    EXPECT_EQ(fixture.call("paste_last_dictation"), "null");
    EXPECT_FALSE(fixture.test.clipboard->text().has_value());
    EXPECT_TRUE(fixture.test.events->take_all().empty());

    auto& history = fixture.test.core->history();
    for (auto [created_at, text] :
         { std::pair { 2000, "older of the two newest" }, std::pair { 1000, "oldest" }, std::pair { 2000, "newest" } })
        ASSERT_TRUE(history.insert_entry({ .created_at = created_at, .text = text }).has_value());
    EXPECT_EQ(fixture.call("paste_last_dictation"), "null");
    // Delivered with the settings' choices: copied, with the trailing space they ask for.
    EXPECT_EQ(fixture.test.clipboard->text(), "newest ");
    auto notice = fixture.test.events->next();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->event, "notice");
    EXPECT_EQ(notice->payload, R"({"kind":"success","code":"copied"})");
}
