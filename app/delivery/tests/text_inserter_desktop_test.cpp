// Insertion into a real X11 text window of another process, with the real GTK
// clipboard and XTest keys; the user's clipboard is another program's, read back with
// xclip afterwards.

// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/delivery/tests/text_target.h"
#include "app/delivery/text_inserter.h"
#include "desktop/clipboard.h"
#include "desktop/testing/gtk_thread.h"
#include "desktop/testing/x_selection_owner.h"
#include "platform/keyboard_output.h"
#include "tobrin-base/testing/command_output.h"
#include "tobrin-base/utf8.h"

#include <cstdlib>
#include <random>
#include <set>

#include <X11/Xlib.h>

using namespace tobrin::app;
using tobrin::store::InsertMode;
using tobrin::store::PasteKey;
using tobrin::testing::TextTarget;
using tobrin::testing::XSelectionOwner;
using namespace std::chrono_literals;

namespace {

// Emoji, Chinese, right-to-left Hebrew and Arabic, Latin-1, a tab and line breaks.
const std::string kMixedText = "Hello \U0001F389 \u4e2d\u6587 \u05e2\u05d1\u05e8\u05d9\u05ea "
                               "\u0645\u0631\u062d\u0628\u0627 caf\u00e9\tcolumn\nsecond line\r\nthird";
const std::string kMixedTextAsShown = "Hello \U0001F389 \u4e2d\u6587 \u05e2\u05d1\u05e8\u05d9\u05ea "
                                      "\u0645\u0631\u062d\u0628\u0627 caf\u00e9\tcolumn\nsecond line\nthird";

std::string xclip_read(const std::string& target)
{
    return tobrin::testing::command_output("xclip -o -selection clipboard -t '" + target + "' 2>/dev/null");
}

// Keycodes the display's map leaves without any symbol: the most a text's characters
// off the keyboard could be spread over.
int spare_keycode_count()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    int first = 0, last = 0, width = 0;
    XDisplayKeycodes(display, &first, &last);
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &width);
    int spare = 0;
    for (int keycode = 0; keycode <= last - first; ++keycode) {
        bool empty = true;
        for (int column = 0; column < width; ++column)
            empty = empty && symbols[keycode * width + column] == NoSymbol;
        spare += empty ? 1 : 0;
    }
    XFree(symbols);
    XCloseDisplay(display);
    return spare;
}

std::string image_bytes()
{
    std::string bytes = "\x89PNG\r\n\x1a\n";
    std::mt19937 random(5);
    while (bytes.size() < 50'000)
        bytes.push_back(static_cast<char>(random() & 0xFF));
    return bytes;
}

class InsertDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
        m_gtk = std::make_unique<tobrin::testing::GtkThread>();
        ASSERT_TRUE(m_gtk->ready());
        inserter = std::make_unique<TextInserter>(tobrin::desktop::make_gtk_clipboard(m_gtk->loop),
                                                  [] { return tobrin::platform::open_keyboard_output(); });
        window = std::make_unique<TextTarget>(TOBRIN_TEXT_TARGET_WINDOW);
        ASSERT_TRUE(window->ready()) << "the text window did not get the focus";
    }

    static InsertOptions options(InsertMode mode, std::optional<SubmitKey> submit = std::nullopt,
                                 PasteKey paste_key = PasteKey::CtrlV)
    {
        return { 150, submit, mode, paste_key, false };
    }

    void expect_window_text(const std::string& expected)
    {
        auto other = window->wait_for_text(expected);
        EXPECT_EQ(other, std::nullopt) << "the window shows something else";
    }

    std::unique_ptr<tobrin::testing::GtkThread> m_gtk;
    std::unique_ptr<TextInserter> inserter;
    std::unique_ptr<TextTarget> window;
};

} // namespace

TEST_F(InsertDesktopTest, PastesAndPutsTheUsersTextAndImageBack)
{
    const std::string image = image_bytes();
    {
        XSelectionOwner user({ { "UTF8_STRING", "the user's own text" }, { "image/png", image } },
                             XSelectionOwner::Answers::Yes);
        ASSERT_TRUE(user.owns());
        ASSERT_TRUE(inserter->insert_text(kMixedText, options(InsertMode::Paste)));
        expect_window_text(kMixedTextAsShown);
    }
    // The program that owned it is gone; what it offered is back, byte for byte.
    EXPECT_EQ(xclip_read("UTF8_STRING"), "the user's own text");
    auto restored_image = xclip_read("image/png");
    EXPECT_TRUE(restored_image == image) << "image of " << restored_image.size() << " bytes";
}

TEST_F(InsertDesktopTest, PastesWithEveryPasteKey)
{
    std::string expected;
    for (auto key : { PasteKey::CtrlV, PasteKey::ShiftInsert, PasteKey::CtrlShiftV }) {
        std::string piece = fmt::format("[{}]", static_cast<int>(key));
        ASSERT_TRUE(inserter->insert_text(piece, options(InsertMode::Paste, std::nullopt, key)));
        expected += piece;
        expect_window_text(expected);
    }
}

TEST_F(InsertDesktopTest, TypesEveryKindOfCharacter)
{
    ASSERT_TRUE(inserter->insert_text(kMixedText, options(InsertMode::Type)));
    expect_window_text(kMixedTextAsShown);

    // More different characters than keycodes are borrowed: some are mapped anew
    // while the window may still be reading the keys typed before.
    const std::string chinese = "我们明天上午九点在会议室讨论"
                                "新的项目计划和预算安排。";
    window->send("clear");
    expect_window_text("");
    ASSERT_TRUE(inserter->insert_text(chinese, options(InsertMode::Type)));
    expect_window_text(chinese);
}

TEST_F(InsertDesktopTest, TypesMoreDifferentCharactersThanSpareKeycodesInOrder)
{
    // Greek and Cyrillic letters, none on the test keyboard: first each once, then
    // runs of one letter, then back in reverse order, so letters come back after
    // their keycodes went to others, between letters the keyboard has.
    std::u32string letters;
    for (char32_t c = U'\u03b1'; c <= U'\u03c9'; ++c)
        if (c != U'\u03c2') // final sigma: one sigma is enough
            letters.push_back(c);
    for (char32_t c = U'\u0430'; c < U'\u0440'; ++c)
        letters.push_back(c);
    std::u32string text = letters + U" ";
    for (std::size_t i = 0; i < letters.size(); i += 5)
        text += std::u32string(3, letters[i]) + U"x";
    text += U" ";
    for (auto c = letters.rbegin(); c != letters.rend(); ++c)
        text += std::u32string { *c, *c, U'.' };
    std::string utf8;
    for (char32_t c : text)
        tobrin::base::append_utf8(utf8, c);
    ASSERT_GT(static_cast<int>(std::set<char32_t>(letters.begin(), letters.end()).size()), spare_keycode_count());

    ASSERT_TRUE(inserter->insert_text(utf8, options(InsertMode::Type)));
    expect_window_text(utf8);
}

TEST_F(InsertDesktopTest, TheWindowSeesTheSubmitKeys)
{
    struct Case {
        SubmitKey submit;
        std::string enter;
        std::string shown; // Ctrl+Enter adds no line in the window
    };
    const Case cases[] = {
        { SubmitKey::Enter, "none", "a\n" },
        { SubmitKey::CtrlEnter, "ctrl", "a" },
        { SubmitKey::ShiftEnter, "shift", "a\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enter);
        window->send("clear");
        expect_window_text("");
        for (auto mode : { InsertMode::Paste, InsertMode::Type }) {
            window->send("clear");
            expect_window_text("");
            ASSERT_TRUE(inserter->insert_text("a", options(mode, c.submit)));
            EXPECT_EQ(window->next_enter(), c.enter);
            expect_window_text(c.shown);
        }
    }
}

TEST_F(InsertDesktopTest, AClipboardOwnerThatNeverAnswersDoesNotStopThePaste)
{
    XSelectionOwner hung({ { "UTF8_STRING", "never served" } }, XSelectionOwner::Answers::Never);
    ASSERT_TRUE(hung.owns());
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(inserter->insert_text("delivered anyway", options(InsertMode::Paste)));
    // Waiting for the hung owner as GTK would (30 s) is the fault this guards against.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    expect_window_text("delivered anyway");
    // Nothing could be saved, so the text stays on the clipboard.
    EXPECT_EQ(xclip_read("UTF8_STRING"), "delivered anyway");
}
