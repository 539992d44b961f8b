// The first start of the real program on an empty data folder, through its page as
// a user walks it: the onboarding's steps one after the other, a language chosen on
// the way, the offered model's download started from the loopback host, and the main
// layout once it is finished, with both choices saved.

#include "tobrin-engine/catalog.h"
#include "tobrin-engine/tests/store_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "app/program/tests/page_session.h"

#ifndef TOBRIN_PROGRAM
#error "TOBRIN_PROGRAM must name the tobrin program"
#endif

namespace {

using namespace tobrin::testing;
using nlohmann::json;

// The primary button of the step's footer: "Continue", on the last step "Finish".
constexpr const char* kForward = "footer > div:last-child > button:last-child";

// Serves every file of the built-in catalog under /mirror/<id>/<file>, as the model
// base then asks for it: its whole length announced, the first megabyte sent, and
// the rest held back until the host ends. A download started from the onboarding
// is under way, and stays so, while the test looks.
class HeldCatalogHost {
public:
    HeldCatalogHost()
    {
        auto catalog = tobrin::engine::parse_catalog(tobrin::engine::builtin_catalog_json());
        if (!catalog)
            return;
        for (const auto& model : *catalog)
            for (const auto& file : model.files)
                m_host.on("/mirror/" + model.id + "/" + file.rel_path,
                          [this, size = file.size](const httplib::Request&, httplib::Response& response) {
                              response.set_content_provider(
                                  size, "application/octet-stream",
                                  [this, size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      static const std::string kZeros(kSent, '\0');
                                      std::size_t sent = std::min<std::size_t>(kSent, size);
                                      if (offset < sent)
                                          return sink.write(kZeros.data(), sent - offset);
                                      m_released.wait_for(std::chrono::seconds(30));
                                      return false;
                                  });
                          });
        m_served = !catalog->empty();
    }
    ~HeldCatalogHost() { m_release.set_value(); }

    bool served() const { return m_served; }
    std::string base() const { return m_host.base() + "/mirror"; }
    std::vector<tobrin::engine::test::SeenRequest> requests() const { return m_host.requests(); }

private:
    static constexpr std::size_t kSent = 1 << 20;
    std::promise<void> m_release;
    std::shared_future<void> m_released { m_release.get_future().share() };
    bool m_served { false };
    // Declared last, so it ends first, while the promise its handlers wait on still
    // exists; the destructor's body has released them by then.
    tobrin::engine::test::ModelHost m_host;
};

TEST(FirstStart, OnboardingOnAnEmptyDataFolderEndsInTheMainLayoutWithItsChoicesSaved)
{
    if (!desktop_available())
        GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
    HeldCatalogHost host;
    ASSERT_TRUE(host.served());
    Sandbox sandbox;
    sandbox.env["TOBRIN_MODEL_BASE"] = host.base();
    std::string error;
    auto page = PageSession::start(TOBRIN_PROGRAM, sandbox, {}, error);
    ASSERT_TRUE(page) << error;
    ASSERT_TRUE(page->record("model-download-progress"));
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
    std::string downloading;
    for (int position = 0;; ++position) {
        ASSERT_TRUE(page->wait_for(passed + " === arguments[0]", position)) << "stuck after " << json(steps).dump();
        auto here = page->run("return document.querySelector('ol li[aria-current=step]')?.textContent ?? 'done'");
        steps.push_back(here.get<std::string>());
        // The model step chooses the model offered first and starts its download:
        // the user only goes on, and sees it come in.
        if (page->run("return document.querySelector('main h1')?.textContent") == "Your speech model") {
            ASSERT_TRUE(page->wait_for("window.__recorded['model-download-progress'].length > 0"))
                << page->run("return document.body.innerText").dump() << "\n"
                << host.requests().size() << " requests\n"
                << read_file(sandbox.log_file());
            ASSERT_TRUE(page->wait_for(R"js([...document.querySelectorAll("main button[aria-pressed=true]")]
                                              .some((b) => b.textContent.includes("Downloading")))js"))
                << page->run("return document.body.innerText").dump();
            EXPECT_EQ(page->run("return document.querySelector('[role=progressbar]') !== null"), true);
            downloading = page->recorded("model-download-progress").back()["id"].get<std::string>();
        }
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
    // The model whose download the user saw is the one chosen, and it came from the
    // configured host.
    ASSERT_FALSE(downloading.empty()) << "no model step among " << json(steps).dump();
    EXPECT_EQ(saved["selected_model_id"], downloading) << saved.dump();
    auto requests = host.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().path.rfind("/mirror/" + downloading + "/", 0), 0u) << requests.front().path;
}

} // namespace
