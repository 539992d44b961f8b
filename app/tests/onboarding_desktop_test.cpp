// The first start of the real program on an empty data folder, through its page as
// a user walks it: the onboarding's steps one after the other, a language chosen on
// the way, and the main layout once it is finished, with both choices saved.

#include <gtest/gtest.h>

#include "page_session.h"

#ifndef TOBRIN_PROGRAM
#error "TOBRIN_PROGRAM must name the tobrin program"
#endif

namespace {

using namespace tobrin::testing;
using nlohmann::json;

// The primary button of the step's footer: "Continue", on the last step "Finish".
constexpr const char* kForward = "footer > div:last-child > button:last-child";

TEST(FirstStart, OnboardingOnAnEmptyDataFolderEndsInTheMainLayoutWithItsChoicesSaved)
{
    if (!desktop_available())
        GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
    Sandbox sandbox;
    std::string error;
    auto page = PageSession::start(TOBRIN_PROGRAM, sandbox, {}, error);
    ASSERT_TRUE(page) << error;
    ASSERT_TRUE(page->wait_for("document.querySelector('footer button') && document.querySelector('main h1')"))
        << "no onboarding: " << page->run("return document.body.innerText").dump();
    EXPECT_EQ(page->run("return document.querySelector('nav') === null"), true) << "the main layout came first";

    ASSERT_TRUE(page->click("[role=group] button", "German"));
    ASSERT_TRUE(page->wait_for(R"js([...document.querySelectorAll("[role=group] button[aria-pressed=true]")]
                                        .some((button) => button.textContent.includes("German")))js"));

    // Forward through every step. The indicator marks each step passed in turn and
    // none current on the closing one; the last button ends the onboarding.
    const std::string passed = "document.querySelectorAll('ol li[data-state=passed]').length";
    std::vector<std::string> steps;
    for (int position = 0;; ++position) {
        ASSERT_TRUE(page->wait_for(passed + " === arguments[0]", position)) << "stuck after " << json(steps).dump();
        auto here = page->run("return document.querySelector('ol li[aria-current=step]')?.textContent ?? 'done'");
        steps.push_back(here.get<std::string>());
        ASSERT_TRUE(page->click(kForward)) << "on " << steps.back();
        if (steps.back() == "done")
            break;
    }
    EXPECT_EQ(steps.size(), 5u) << json(steps).dump();
    ASSERT_TRUE(page->wait_for("document.querySelector('nav') !== null")) << "no main layout after the last step";
    EXPECT_EQ(page->run("return document.querySelector('footer button') === null"), true);

    // What the user sees now, as a picture of the whole page.
    std::string png = page->screenshot_png();
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto big_endian = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16)
               | (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    auto size = page->run("return [window.innerWidth * devicePixelRatio, window.innerHeight * devicePixelRatio]");
    EXPECT_EQ(json({ big_endian(16), big_endian(20) }), size) << "the picture is not of the page";

    auto saved = json::parse(read_file(sandbox.data() / "settings.json"), nullptr, false);
    EXPECT_EQ(saved["onboarding_done"], true) << saved.dump();
    const auto& languages = saved["spoken_languages"];
    EXPECT_TRUE(languages.is_array() && std::find(languages.begin(), languages.end(), "de") != languages.end())
        << saved.dump();
}

} // namespace
