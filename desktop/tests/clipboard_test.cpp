// The GTK clipboard against the test desktop's X server, read and filled by other
// programs: xclip and a selection owner of the test's own.

// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "desktop/clipboard.h"
#include "desktop/testing/gtk_thread.h"
#include "desktop/testing/x_selection_owner.h"
#include "tobrin-base/testing/command_output.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <future>
#include <random>

using namespace tobrin::desktop;
using tobrin::testing::command_output;
using tobrin::testing::GtkThread;
using tobrin::testing::XSelectionOwner;
using namespace std::chrono_literals;

namespace {

bool have_display()
{
    return std::getenv("DISPLAY") != nullptr;
}

// Runs xclip as a separate process, so the request crosses the X server as another program's
// would. The quotes around the target keep the shell from ending the command at the semicolon in
// "text/plain;charset=utf-8"; a target must not hold a single quote itself. Error output is
// dropped, so a refused target shows only in what the comparison gets.
std::string xclip_read(const std::string& target)
{
    return command_output("xclip -o -selection clipboard -t '" + target + "' 2>/dev/null");
}

// Who owns the clipboard, seen from a connection of the test's own.
Window clipboard_owner()
{
    Display* display = XOpenDisplay(nullptr);
    // False has the server create the atom when no program has used the name yet. None as the
    // owner means nobody holds the clipboard.
    Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
    XCloseDisplay(display);
    return owner;
}

// The eight signature bytes and a NUL come first, so a reader that takes the data for text or
// stops at a NUL cuts it short. The fixed seed gives the same bytes on every run; a size under 9
// still yields those 9.
std::string binary_image(std::size_t size)
{
    std::string bytes = "\x89PNG\r\n\x1a\n";
    // Added on its own, since a NUL inside the literal would end the string there.
    bytes.push_back('\0');
    std::mt19937 random(11);
    while (bytes.size() < size)
        bytes.push_back(static_cast<char>(random() & 0xFF));
    return bytes;
}

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_display())
            GTEST_SKIP() << "needs an X display";
        m_gtk = std::make_unique<GtkThread>();
        ASSERT_TRUE(m_gtk->ready());
        clipboard = make_gtk_clipboard(m_gtk->loop);
    }

    // Declared before the clipboard, so it is destroyed after it: the loop the clipboard was made
    // with outlives the test's reference.
    std::unique_ptr<GtkThread> m_gtk;
    std::shared_ptr<Clipboard> clipboard;
};

} // namespace

TEST_F(ClipboardTest, OffersTheTextUnderEveryTextTargetWithTheNoHistoryHint)
{
    // Characters of two, three and four UTF-8 bytes, right-to-left letters, a newline and a tab: a
    // lossy conversion would show.
    const std::string text = "h\u00e9llo \u2713 \U0001F389\n\u0645\u0631\u062d\u0628\u0627\ttab";
    ASSERT_TRUE(clipboard->set_text(text).has_value());

    EXPECT_EQ(clipboard->read_text(), text);
    // Must stay ahead of the xclip reads, which do count as fetches. With 0 ms it only asks what
    // has happened so far.
    EXPECT_FALSE(clipboard->wait_for_fetch(0ms)) << "our own read counted as the target's fetch";

    auto targets = xclip_read("TARGETS");
    for (auto target : { "UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "x-kde-passwordManagerHint" })
        EXPECT_NE(targets.find(target), std::string::npos) << target << " missing from " << targets;
    EXPECT_EQ(xclip_read("x-kde-passwordManagerHint"), "secret");
    EXPECT_EQ(xclip_read("UTF8_STRING"), text);
    EXPECT_EQ(xclip_read("text/plain;charset=utf-8"), text);
    EXPECT_TRUE(clipboard->wait_for_fetch(5s));
}

TEST_F(ClipboardTest, PutsBackEveryTargetAnotherProgramHadOffered)
{
    const std::string image = binary_image(100'000);
    {
        XSelectionOwner user({ { "UTF8_STRING", "the user's own text" }, { "image/png", image } },
                             XSelectionOwner::Answers::Yes);
        ASSERT_TRUE(user.owns());
        // Taken before set_text, which makes the user's program lose the clipboard and its offers
        // with it.
        auto saved = clipboard->snapshot();
        ASSERT_TRUE(saved.has_value());
        EXPECT_FALSE(saved->incomplete);
        // Stops the test here on a wrong count, as the next lines index both entries.
        ASSERT_EQ(saved->entries.size(), 2u);
        EXPECT_EQ(saved->entries[0].target, "UTF8_STRING");
        EXPECT_EQ(saved->entries[1].bytes, image);

        ASSERT_TRUE(clipboard->set_text("dictated").has_value());
        EXPECT_EQ(xclip_read("UTF8_STRING"), "dictated");
        ASSERT_TRUE(clipboard->restore(*saved).has_value());
    }
    // The other program is gone; what it offered is still there, byte for byte.
    EXPECT_EQ(xclip_read("UTF8_STRING"), "the user's own text");
    EXPECT_EQ(xclip_read("image/png"), image);
    EXPECT_NE(xclip_read("TARGETS").find("image/png"), std::string::npos);
    // The read of "dictated" was a real fetch of our text, so false here also means that the
    // restore left no trace of it.
    EXPECT_FALSE(clipboard->wait_for_fetch(0ms)) << "reads of the restored data counted as fetches of our text";
}

// Two snapshots without entries are restored to opposite effect: a complete one says the clipboard
// was empty and clears it, an incomplete one leaves the present text alone.
TEST_F(ClipboardTest, AnEmptyClipboardIsLeftEmpty)
{
    // Gives the clipboard an owner first, so that None below shows that the restore cleared it.
    ASSERT_TRUE(clipboard->set_text("first").has_value());
    ASSERT_TRUE(clipboard->restore({ {}, false }).has_value());
    ASSERT_EQ(clipboard_owner(), None);

    auto saved = clipboard->snapshot();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, (ClipboardSnapshot { {}, false }));
    ASSERT_TRUE(clipboard->set_text("dictated").has_value());
    // Nothing of what was there was saved: the text stays rather than nothing.
    ASSERT_TRUE(clipboard->restore({ {}, true }).has_value());
    EXPECT_EQ(xclip_read("UTF8_STRING"), "dictated");
    ASSERT_TRUE(clipboard->restore(*saved).has_value());
    EXPECT_EQ(clipboard_owner(), None);
}

TEST_F(ClipboardTest, AnOwnerThatNeverAnswersDoesNotHoldUpTheCaller)
{
    XSelectionOwner hung({ { "UTF8_STRING", "never served" } }, XSelectionOwner::Answers::Never);
    ASSERT_TRUE(hung.owns());
    // GTK itself would wait 30 s for the answer; both calls give up long before.
    auto started = std::chrono::steady_clock::now();
    // No value at all, unlike an empty clipboard, whose snapshot is a value without entries.
    EXPECT_EQ(clipboard->snapshot(), std::nullopt);
    EXPECT_EQ(clipboard->read_text(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // Taking the clipboard over does not need the hung owner.
    ASSERT_TRUE(clipboard->set_text("dictated").has_value());
    EXPECT_EQ(xclip_read("UTF8_STRING"), "dictated");
}

TEST_F(ClipboardTest, WaitingCallsRefuseToRunOnTheMainThread)
{
    ASSERT_TRUE(clipboard->set_text("text").has_value());
    std::promise<std::pair<std::optional<std::string>, bool>> answers;
    // The fetch wait is given 10 s but the test allows 5 s for both answers, so a call that really
    // waited would fail the test instead of just slowing it.
    m_gtk->loop.post([&] { answers.set_value({ clipboard->read_text(), clipboard->wait_for_fetch(10s) }); });
    auto future = answers.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready) << "the main thread blocked waiting for itself";
    // The clipboard does hold "text", so the missing value is a refusal and not an empty
    // clipboard.
    EXPECT_EQ(future.get(), std::make_pair(std::optional<std::string>(), false));
}
