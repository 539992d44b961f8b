// The insertion's sequence of clipboard and key steps, on fakes that share one
// journal; the real clipboard and keys are exercised in insert_desktop_test.cpp.

#include "app/delivery/tests/fake_clipboard.h"
#include "app/delivery/text_inserter.h"
#include "platform/fake/fake_keyboard_output.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

using namespace tobrin::app;
using tobrin::desktop::ClipboardSnapshot;
using tobrin::platform::FakeKeyboardOutput;
using tobrin::store::InsertMode;
using tobrin::store::PasteKey;
using namespace std::chrono_literals;

namespace {

// Encodes by the size of the code point, with six bits in each continuation byte. U+0645 falls in
// the two-byte range: 0x645 >> 6 is 0x19, giving 0xD9, and the low six bits are 5, giving 0x85.
std::string utf8(std::u32string_view text)
{
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            // U+1F389 becomes F0 9F 8E 89: nothing is left above bit 18, then come the groups
            // 0x1F, 0x0E and 0x09.
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Gives the journal's wording for a key call, for example "keys 0x11 0x56" with the modifiers
// first. The expected lists in the tests depend on this exact form.
std::string describe(const FakeKeyboardOutput::Call& call)
{
    switch (call.kind) {
    case FakeKeyboardOutput::Call::Kind::Press: {
        std::string keys = "keys";
        for (auto modifier : call.modifiers)
            keys += fmt::format(" {:#04x}", modifier);
        return keys + fmt::format(" {:#04x}", call.key);
    }
    case FakeKeyboardOutput::Call::Kind::Type: return "type " + utf8(call.text);
    case FakeKeyboardOutput::Call::Kind::EndTyping: return "end typing";
    }
    // The switch has no default, so a compiler can warn about a kind it does not handle; this
    // return covers a value outside the cases.
    return "?";
}

// Clipboard calls, key calls and pauses all go into one journal, so a test can check the order of
// steps across the three. Each test gets a new fixture, and with it an empty journal and fresh
// fakes.
class InsertTest : public ::testing::Test {
protected:
    InsertTest()
    {
        clipboard->on_call = [this](const std::string& call) { journal.push_back(call); };
        keys->on_call = [this](const FakeKeyboardOutput::Call& call) { journal.push_back(describe(call)); };
    }

    // The 150 is the restore delay and shows up in the journal as "wait 150". The trailing space
    // is off unless asked for, so most tests expect the text unchanged.
    InsertOptions options(InsertMode mode, std::optional<SubmitKey> submit = std::nullopt, bool trailing_space = false)
    {
        return { 150, submit, mode, PasteKey::CtrlV, trailing_space };
    }

    // The fakes, the journal and the counter are declared before the inserter, which takes them or
    // refers to them: they are built first and destroyed last.
    std::shared_ptr<tobrin::testing::FakeClipboard> clipboard = std::make_shared<tobrin::testing::FakeClipboard>();
    std::shared_ptr<FakeKeyboardOutput> keys = std::make_shared<FakeKeyboardOutput>();
    std::vector<std::string> journal;
    int opened { 0 };
    TextInserter inserter { clipboard,
                            [this] {
                                ++opened;
                                // The inserter gets an output that forwards to the shared fake, so
                                // the recorded calls outlive any output it drops and reopens.
                                return tobrin::platform::forward_to(keys);
                            },
                            [this](std::chrono::milliseconds pause) {
                                // Pauses are written down and not slept, which keeps the tests
                                // fast and makes each pause a step that can be checked.
                                journal.push_back(fmt::format("pause {}", pause.count()));
                            } };
};

const std::string kUserText = "the user's text";

} // namespace

TEST_F(InsertTest, BlankTextTouchesNothing)
{
    // A submit key and a trailing space are asked for as well: a blank text must not lead to a
    // bare Enter or a lone space.
    for (auto mode : { InsertMode::Paste, InsertMode::Type, InsertMode::CopyOnly })
        for (std::string_view text : { "", " ", "\r\n\t\u2028\u3000" })
            EXPECT_TRUE(inserter.insert_text(text, options(mode, SubmitKey::Enter, true)).has_value());
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty journal.
    EXPECT_TRUE(journal.empty()) << journal.front();
    // The key output is opened when keys are first needed, not when the inserter is built.
    EXPECT_EQ(opened, 0);
}

TEST_F(InsertTest, CopyOnlyLeavesTheTextWithItsTrailingSpaceAndPressesNothing)
{
    struct Case {
        std::string text;
        bool trailing_space;
        std::string copied;
    };
    // The space is added only when the text does not already end in white space, and a line feed
    // or no-break space counts as such. CR LF becomes LF, a lone CR stays, and an invalid byte is
    // copied as it is.
    const Case cases[] = {
        { "hello", true, "hello " },       { "hello\n", true, "hello\n" },    { "hello\u00a0", true, "hello\u00a0" },
        { "hello", false, "hello" },       { "a\r\nb\r\n", false, "a\nb\n" }, { "lone\rcr", false, "lone\rcr" },
        { "bad \xff", true, "bad \xff " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        journal.clear();
        ASSERT_TRUE(
            inserter.insert_text(c.text, options(InsertMode::CopyOnly, SubmitKey::CtrlEnter, c.trailing_space)));
        // Compares the whole journal: copying takes no snapshot, does not read back and ignores
        // the submit key.
        EXPECT_EQ(journal, std::vector<std::string> { "set " + c.copied });
        EXPECT_EQ(clipboard->text(), c.copied);
    }
}

TEST_F(InsertTest, PasteSavesTheClipboardPastesAndPutsItBackBeforeSubmitting)
{
    clipboard->contents = tobrin::testing::FakeClipboard::text_contents(kUserText);
    ASSERT_TRUE(inserter.insert_text("hello", options(InsertMode::Paste, SubmitKey::Enter)));
    // The first read confirms that the clipboard took the text before any key is pressed. The
    // second, after the wait, confirms that it is still ours before the restore overwrites it. The
    // submit key comes last, after a pause.
    EXPECT_EQ(journal, (std::vector<std::string> { "snapshot", "set hello", "read", "keys 0x11 0x56", "wait 150",
                                                   "read", "restore", "pause 40", "keys 0x0d" }));
    EXPECT_EQ(clipboard->text(), kUserText);
}

TEST_F(InsertTest, PressesTheChosenPasteAndSubmitKeys)
{
    struct Case {
        PasteKey paste_key;
        std::optional<SubmitKey> submit;
        std::string paste_keys;
        std::optional<std::string> submit_keys;
    };
    const Case cases[] = {
        { PasteKey::CtrlV, std::nullopt, "keys 0x11 0x56", std::nullopt },
        { PasteKey::ShiftInsert, SubmitKey::Enter, "keys 0x10 0x2d", "keys 0x0d" },
        { PasteKey::CtrlShiftV, SubmitKey::CtrlEnter, "keys 0x11 0x10 0x56", "keys 0x11 0x0d" },
        // A new line in chat programs that send on Enter: Shift+Enter, never a bare Enter.
        { PasteKey::CtrlV, SubmitKey::ShiftEnter, "keys 0x11 0x56", "keys 0x10 0x0d" },
    };
    for (const auto& c : cases) {
        // One fixture serves all the cases and the fake keeps adding to its calls, so they are
        // emptied for each case.
        keys->calls.clear();
        journal.clear();
        InsertOptions chosen = options(InsertMode::Paste, c.submit);
        chosen.paste_key = c.paste_key;
        ASSERT_TRUE(inserter.insert_text("x", chosen));
        std::vector<std::string> pressed;
        for (const auto& call : keys->calls)
            pressed.push_back(describe(call));
        std::vector<std::string> expected { c.paste_keys };
        if (c.submit_keys)
            expected.push_back(*c.submit_keys);
        EXPECT_EQ(pressed, expected);
    }
}

TEST_F(InsertTest, PasteLeavesWhatAnotherProgramCopiedMeanwhile)
{
    clipboard->contents = tobrin::testing::FakeClipboard::text_contents(kUserText);
    // Runs between the paste keys and the second read. It changes the contents directly, so the
    // journal shows no "set" for it.
    clipboard->during_wait = [](tobrin::testing::FakeClipboard& board) {
        board.contents = tobrin::testing::FakeClipboard::text_contents("copied meanwhile");
    };
    ASSERT_TRUE(inserter.insert_text("hello", options(InsertMode::Paste)));
    EXPECT_EQ(clipboard->text(), "copied meanwhile");
    EXPECT_EQ(std::ranges::count(journal, "restore"), 0);
}

TEST_F(InsertTest, PasteWithoutASnapshotOrWithNothingSavedLeavesTheText)
{
    // The owner never answers, or offered only what could not be saved: the dictated
    // text stays rather than an empty clipboard.
    clipboard->answers = false;
    // The fake answers again once a set succeeds, since the inserter then owns the clipboard. Only
    // the snapshot fails; the read that follows finds "first" and the paste goes on.
    ASSERT_TRUE(inserter.insert_text("first", options(InsertMode::Paste)));
    EXPECT_EQ(clipboard->text(), "first");

    // No entries but marked incomplete: there was something on the clipboard and none of it could
    // be saved.
    clipboard->contents = ClipboardSnapshot { {}, true };
    ASSERT_TRUE(inserter.insert_text("second", options(InsertMode::Paste)));
    EXPECT_EQ(clipboard->text(), "second");
    EXPECT_EQ(std::ranges::count(journal, "restore"), 0);

    // An empty clipboard is empty again afterwards.
    clipboard->contents = ClipboardSnapshot { {}, false };
    ASSERT_TRUE(inserter.insert_text("third", options(InsertMode::Paste)));
    // No entries and not incomplete means the clipboard really was empty, so this time the restore
    // does run and removes "third".
    EXPECT_EQ(clipboard->contents, (ClipboardSnapshot { {}, false }));
}

TEST_F(InsertTest, PasteRetriesAClipboardThatDoesNotTakeTheText)
{
    clipboard->contents = tobrin::testing::FakeClipboard::text_contents(kUserText);
    // An ignored set reports success, and only the read afterwards shows that the text is not
    // there. Four are ignored and the fifth of five attempts works, with a pause of 30 ms between
    // attempts.
    clipboard->ignored_sets = 4;
    ASSERT_TRUE(inserter.insert_text("hello", options(InsertMode::Paste)));
    EXPECT_EQ(std::ranges::count(journal, "set hello"), 5);
    EXPECT_EQ(std::ranges::count(journal, "pause 30"), 4);
    EXPECT_EQ(clipboard->text(), kUserText);

    journal.clear();
    // One more than before uses up all five attempts.
    clipboard->ignored_sets = 5;
    auto failed = inserter.insert_text("hello", options(InsertMode::Paste, SubmitKey::Enter));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(),
              InsertError(InsertErrorKind::Clipboard, "the clipboard did not take the text; nothing was pasted"));
    EXPECT_EQ(std::ranges::count(journal, "set hello"), 5);
    EXPECT_TRUE(std::ranges::none_of(journal, [](const std::string& call) { return call.starts_with("keys"); }));
    // The ignored sets changed nothing, so the user's text is still there although the insertion
    // failed.
    EXPECT_EQ(clipboard->text(), kUserText);
}

TEST_F(InsertTest, FailuresEndTheInsertionWhereTheyHappen)
{
    // A set that fails outright is not tried again, unlike an ignored one: a second attempt would
    // have succeeded here.
    clipboard->failing_sets = 1;
    auto refused = inserter.insert_text("hello", options(InsertMode::Paste, SubmitKey::Enter));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              InsertError(InsertErrorKind::Clipboard, "Could not place the specified text to the clipboard"));
    EXPECT_TRUE(keys->calls.empty());

    // A failed restore is still a failure, and no submit key follows.
    journal.clear();
    // Gives the snapshot something to save, so that there is a restore to fail.
    clipboard->contents = tobrin::testing::FakeClipboard::text_contents(kUserText);
    clipboard->restore_error = tobrin::desktop::DesktopError(tobrin::desktop::DesktopErrorKind::ClipboardNotRestored);
    auto not_restored = inserter.insert_text("hello", options(InsertMode::Paste, SubmitKey::Enter));
    ASSERT_FALSE(not_restored.has_value());
    EXPECT_EQ(not_restored.error(),
              InsertError(InsertErrorKind::Clipboard, "could not take the clipboard back to restore it"));
    EXPECT_EQ(journal.back(), "restore");
    clipboard->restore_error.reset();

    // Keys the X server refused: the text stays on the clipboard, nothing is restored.
    journal.clear();
    // fail_at counts calls from the fake's beginning. The part before made one paste press, so the
    // next call, number 2, is the one refused.
    keys->fail_at = keys->calls.size() + 1;
    auto no_keys = inserter.insert_text("hello", options(InsertMode::Paste, SubmitKey::Enter));
    ASSERT_FALSE(no_keys.has_value());
    // Ctrl and V, each pressed and released, make the four events.
    EXPECT_EQ(no_keys.error(),
              InsertError(InsertErrorKind::Input,
                          "the X server took 0/4 synthesized key events, then an XTest request failed: BadValue"));
    EXPECT_EQ(journal.back(), "keys 0x11 0x56");
    EXPECT_EQ(clipboard->text(), "hello");
}

TEST_F(InsertTest, KeysThatCannotBeOpenedAreAnInputError)
{
    // An inserter of its own whose key output cannot be opened. Typing needs keys at once, so the
    // failure is an input error with the opener's reason in its message.
    TextInserter without_keys(clipboard, [] {
        return std::unexpected(tobrin::platform::KeyOutputError { tobrin::platform::KeyOutputErrorKind::NoXTest, {} });
    });
    auto failed = without_keys.insert_text("hello", options(InsertMode::Type));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(),
              InsertError(InsertErrorKind::Input, "cannot send keys: the X server has no XTest extension"));
}

TEST_F(InsertTest, TypingSendsPiecesTabsAndEnters)
{
    const std::string seventy(70, 'x');
    struct Case {
        std::string text;
        std::vector<std::string> journal;
    };
    // Typing turns CR LF, LF and also a lone CR into Enter, while copying keeps a lone CR. Text
    // goes out in pieces of at most 32 characters, so 70 become 32, 32 and 6. An invalid byte is
    // typed as U+FFFD. The keycodes are given back once, at the end.
    const Case cases[] = {
        { "a\r\nb", { "type a", "keys 0x0d", "type b", "end typing" } },
        { "a\rb", { "type a", "keys 0x0d", "type b", "end typing" } },
        { "\tx\n", { "keys 0x09", "type x", "keys 0x0d", "end typing" } },
        { seventy, { "type " + std::string(32, 'x'), "type " + std::string(32, 'x'), "type xxxxxx", "end typing" } },
        { "\U0001F389\u0645", { "type \U0001F389\u0645", "end typing" } },
        { "ok\xff", { "type ok\uFFFD", "end typing" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        journal.clear();
        ASSERT_TRUE(inserter.insert_text(c.text, options(InsertMode::Type)));
        EXPECT_EQ(journal, c.journal);
    }
    EXPECT_EQ(opened, 1) << "the key output is opened once and kept";
}

TEST_F(InsertTest, TypingStopsAtTheFailedPieceAndGivesTheKeycodesBack)
{
    // Call 1 types "one" and call 2 is the Tab, which is refused after one of its two events,
    // press and release.
    keys->fail_at = 2;
    keys->failure = { tobrin::platform::KeyOutputErrorKind::RequestFailed, "X error 2 on request 132.2", 1, 0 };
    auto failed = inserter.insert_text("one\ttwo three", options(InsertMode::Type, SubmitKey::Enter));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), InsertErrorKind::Input);
    EXPECT_EQ(failed.error().message(),
              "the X server took 1/2 synthesized key events, then an XTest request failed: X error 2 on request 132.2");
    // "two three" and the Enter are not sent, but the keycodes are given back even after the
    // failure.
    EXPECT_EQ(journal, (std::vector<std::string> { "type one", "keys 0x09", "end typing" }));

    // The refused connection is given up on: the next insertion opens a new one.
    keys->fail_at.reset();
    ASSERT_TRUE(inserter.insert_text("again", options(InsertMode::Type)));
    EXPECT_EQ(opened, 2);
}

TEST(ComparableText, IgnoresLineEndStyleAndTrailingLineFeeds)
{
    // CR LF becomes LF first, then the line feeds at the end are dropped: "a\nb\n\n\n" ends as
    // "a\nb".
    EXPECT_EQ(comparable_text("a\r\nb\r\n\n"), "a\nb");
    // A lone CR is not taken for a line end, not even as the last character.
    EXPECT_EQ(comparable_text("a\rb\r"), "a\rb\r");
    EXPECT_EQ(comparable_text("\n"), "");
}
