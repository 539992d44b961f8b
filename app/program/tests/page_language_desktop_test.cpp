// The page's language in the real program: the language the page saves is the tray's
// too, and the main views laid out in German, Japanese and Arabic (right to left) show
// every text whole, with the layout mirrored only where the language reads the other
// way. Set TOBRIN_SCREENSHOT_DIR to keep a picture of each view looked at.

#include "app/shell/tray_labels.h"
#include "desktop/tests/webdriver_client.h"
#include "tobrin-store/history_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app/program/tests/program_under_test.h"

#ifndef TOBRIN_PROGRAM
#error "TOBRIN_PROGRAM must name the tobrin program"
#endif

namespace {

using namespace tobrin::testing;
using nlohmann::json;
using tobrin::desktop::testing::WebDriverSession;
namespace fs = std::filesystem;

// A build without an update key offers no update check.
std::vector<std::string> tray_menu(const tobrin::app::Labels& labels)
{
    std::vector<std::string> menu { "Tobrin · " + labels.idle,         labels.start, labels.paste_last, "---",
                                    labels.model + ": " + labels.none, "---",        labels.open };
    if (!std::string_view(TOBRIN_UPDATE_PUBKEY).empty())
        menu.push_back(labels.updates);
    menu.insert(menu.end(), { "---", labels.quit });
    return menu;
}

class PageLanguage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!desktop_available())
            GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
        // Past the onboarding and the notes of this version: the main views show at once.
        std::ofstream(sandbox.data() / "settings.json")
            << R"({"onboarding_done":true,"last_seen_version":")" TOBRIN_VERSION R"("})";
        auto history = tobrin::store::open_history_store(sandbox.data());
        ASSERT_TRUE(history) << history.error().message();
        // Latin names and figures inside other scripts, as dictations hold them.
        const std::pair<const char*, const char*> dictations[] = {
            { "en", "Meeting with Anna at 10:30 about the Q3 budget, 4,500 EUR." },
            { "ar", "موعد مع Anna الساعة 10:30 بشأن ميزانية الربع الثالث، 4500 يورو." },
            { "ja", "明日の10時30分にAnnaと会議、予算は4500ユーロです。" },
        };
        for (const auto& [language, text] : dictations)
            ASSERT_TRUE(history->insert_entry({ .text = text, .language = language, .duration_ms = 4200 }));
    }

    void TearDown() override
    {
        m_session.reset();
        end_programs_of(sandbox);
    }

    // The program under WebKitWebDriver, in this test's sandbox.
    WebDriverSession& start_session()
    {
        // The driver hands its environment down to the program.
        std::string error;
        m_session = WebDriverSession::start(TOBRIN_PROGRAM, {}, error, sandbox_environment(sandbox));
        if (!m_session)
            throw std::runtime_error(error);
        return *m_session;
    }

    // Saves the language setting through the page's own command and waits until the
    // page has taken it; the page's document language and direction.
    static json set_language(WebDriverSession& session, const std::string& setting)
    {
        return session.run_async(R"js(
            const [setting, wanted] = arguments;
            const root = document.documentElement;
            const settled = () => root.getAttribute("lang") === wanted;
            const answer = () => done({ lang: root.getAttribute("lang"), dir: root.getAttribute("dir") });
            window.__TOBRIN__.invoke("update_settings", { patch: { uiLanguage: setting } }).then(() => {
              if (settled()) return answer();
              const watch = new MutationObserver(() => settled() && (watch.disconnect(), answer()));
              watch.observe(root, { attributes: true });
            }, (error) => done({ refused: String(error) }));)js",
                                 { setting, setting == "system" ? "en" : setting });
    }

    Sandbox sandbox;

private:
    std::unique_ptr<WebDriverSession> m_session;
};

TEST_F(PageLanguage, TheTrayTakesTheLanguageThePageSaves)
{
    FakeTrayHost host;
    ASSERT_TRUE(host.owned());
    // The system's language is English: "system" must bring the English texts back.
    sandbox.env["LANGUAGE"] = "en_US";
    auto& session = start_session();
    auto item = host.next_item();
    ASSERT_TRUE(item) << "the tray icon never registered";
    EXPECT_TRUE(host.wait_for_labels(*item, [&](const auto& shown) {
        return shown == tray_menu(*tobrin::app::load_tray_labels("en"));
    })) << testing::PrintToString(host.labels(*item));

    for (const char* code : { "de", "ar", "zh-TW", "system" }) {
        SCOPED_TRACE(code);
        auto labels = tobrin::app::load_tray_labels(std::string_view(code) == "system" ? "en" : code);
        ASSERT_TRUE(labels);
        auto page = set_language(session, code);
        EXPECT_EQ(page.value("lang", ""), std::string_view(code) == "system" ? "en" : code) << page.dump();
        EXPECT_TRUE(host.wait_for_labels(*item, [&](const auto& shown) { return shown == tray_menu(*labels); }))
            << testing::PrintToString(host.labels(*item));
        EXPECT_EQ(host.property(*item, "Title"), "Tobrin · " + labels->idle);
    }
}

// Elements allowed to hold more text than they show: the settings' tab row scrolls
// sideways with faded ends, and a history row in a short list shows two lines of a
// dictation and an ellipsis.
const json kAllowedToCut = { "[role=tablist]", ".line-clamp-2" };

// Every element holding text, on the page as the window shows it: the ones whose
// text runs past their box (across or down, where the box does not scroll) or past
// the window's edges, digits of another script, and the icons turned round.
constexpr const char* kLayoutProbe = R"js(
const [allowed] = arguments;
const faults = [];
// The settled page: a notice sliding in overflows its box by the few pixels it moves.
for (const animation of document.getAnimations()) animation.finish();
const name = (el) => {
  const parts = [];
  for (let at = el; at && at !== document.body && parts.length < 4; at = at.parentElement) {
    const cls = typeof at.className === "string" ? at.className.split(/\s+/).slice(0, 3).join(".") : "";
    parts.unshift(at.tagName.toLowerCase() + (cls ? "." + cls : ""));
  }
  return parts.join(" > ");
};
// The text an element shows: a list's options are drawn by a pop-up of its own.
const shownText = (el) => {
  let text = "";
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode())
    if (!node.parentElement.closest("select, option, script, style")) text += node.data;
  return text.trim();
};
for (const el of document.body.querySelectorAll("*")) {
  if (el instanceof SVGElement || el.getClientRects().length === 0) continue;
  if (el.matches("select, option, input, textarea")) continue;
  if (allowed.some((selector) => el.closest(selector))) continue;
  const text = shownText(el);
  if (text === "") continue;
  const style = getComputedStyle(el);
  if (style.display === "inline" || style.visibility === "hidden") continue;
  const scrolls = (overflow) => overflow === "auto" || overflow === "scroll";
  const fault = (kind) => faults.push({ kind, element: name(el), text: text.slice(0, 60),
    scroll: [el.scrollWidth, el.scrollHeight], client: [el.clientWidth, el.clientHeight] });
  if (!scrolls(style.overflowX) && el.scrollWidth > el.clientWidth + 1) fault("wider than its box");
  else if (!scrolls(style.overflowY) && el.scrollHeight > el.clientHeight + 1) fault("taller than its box");
  const box = el.getBoundingClientRect();
  if (box.left < -1 || box.right > window.innerWidth + 1) fault("past the window's edge");
}
// Figures are written in Latin digits in every language: many reach the page as
// they are, and two kinds of digits must not meet in one view.
const texts = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = texts.nextNode(); node; node = texts.nextNode()) {
  if (/\p{Nd}/u.test(node.data.replace(/[0-9]/g, "")))
    faults.push({ kind: "digits other than 0-9", element: name(node.parentElement), text: node.data.trim().slice(0, 60) });
}
const icons = [...document.querySelectorAll("svg")]
  .filter((icon) => icon.getClientRects().length > 0 && getComputedStyle(icon).animationName === "none");
const isTurned = (icon) => getComputedStyle(icon).transform !== "none";
const turned = icons.filter(isTurned).map((icon) => icon.getAttribute("class") || "");
const pointing = icons.filter((icon) => icon.classList.contains("dir-icon")).length;
const nav = document.querySelector("nav").getBoundingClientRect();
const main = document.querySelector("main").getBoundingClientRect();
return { lang: document.documentElement.lang, dir: document.documentElement.dir, faults, turned, pointing,
         navAtStart: document.documentElement.dir === "rtl" ? nav.left >= main.right - 1 : nav.right <= main.left + 1 };
)js";

struct ViewCase {
    const char* name;
    int nav_button;             // its place among the side bar's buttons
    const char* ready_selector; // shows once the view is there
};

constexpr ViewCase kViews[] = {
    { "home", 1, "main [aria-live]" },
    { "history", 2, "main h1" },
    { "models", 4, "main h1" },
    { "settings", 5, "main [role=tablist]" },
};

// Waits until an element matches `selector`, then for every animation to end, so
// that pictures and measures are of a settled page.
json wait_for(WebDriverSession& session, const std::string& selector)
{
    return session.run_async(R"js(
        const [selector] = arguments;
        // A spinner turns for as long as it shows; every other animation ends, or is
        // cancelled with the element it moved.
        const ending = () => document.getAnimations().filter((a) => a.effect.getComputedTiming().endTime !== Infinity);
        const settle = () => Promise.allSettled(ending().map((a) => a.finished)).then(() => done(true));
        if (document.querySelector(selector)) return void settle();
        const watch = new MutationObserver(() => {
          if (document.querySelector(selector)) { watch.disconnect(); settle(); }
        });
        watch.observe(document.body, { childList: true, subtree: true });)js",
                             { selector });
}

// Clicks a view's button in the side bar, as a user would, and waits for its content.
json open_view(WebDriverSession& session, const ViewCase& view)
{
    std::string button = fmt::format("nav button:nth-of-type({})", view.nav_button);
    if (auto shown = wait_for(session, button); shown != true)
        return shown;
    if (!session.click(button))
        return "the button took no click";
    return wait_for(session, view.ready_selector);
}

void keep_screenshot(WebDriverSession& session, const std::string& file_name)
{
    const char* folder = std::getenv("TOBRIN_SCREENSHOT_DIR");
    if (!folder || !*folder)
        return;
    std::string encoded = session.screenshot();
    ASSERT_FALSE(encoded.empty());
    gsize length = 0;
    guchar* bytes = g_base64_decode(encoded.c_str(), &length);
    std::ofstream(fs::path(folder) / file_name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    g_free(bytes);
}

TEST_F(PageLanguage, TheMainViewsShowEveryTextWholeInGermanJapaneseAndArabic)
{
    sandbox.env["LANGUAGE"] = "en_US";
    auto& session = start_session();
    const std::pair<const char*, const char*> languages[] = { { "de", "ltr" }, { "ja", "ltr" }, { "ar", "rtl" } };
    for (const auto& [code, direction] : languages) {
        SCOPED_TRACE(code);
        ASSERT_EQ(set_language(session, code), (json { { "lang", code }, { "dir", direction } }));
        for (const auto& view : kViews) {
            SCOPED_TRACE(view.name);
            ASSERT_EQ(open_view(session, view), true);
            keep_screenshot(session, fmt::format("{}-{}.png", code, view.name));
            auto layout = session.run(kLayoutProbe, json::array({ kAllowedToCut }));
            EXPECT_EQ(layout.value("lang", ""), code);
            EXPECT_EQ(layout.value("dir", ""), direction);
            EXPECT_EQ(layout["faults"], json::array()) << layout["faults"].dump(1);
            EXPECT_EQ(layout["navAtStart"], true);
            // The icons that point along the reading direction turn in right-to-left
            // text, and only there; a play button or a microphone never does.
            bool rtl = std::string_view(direction) == "rtl";
            EXPECT_EQ(layout["turned"].size(), rtl ? layout.value("pointing", 0u) : 0u) << layout["turned"].dump();
            for (const auto& icon : layout["turned"])
                EXPECT_NE(icon.get<std::string>().find("dir-icon"), std::string::npos) << icon.dump();
        }
    }
}

// The program's own process, found by the sandbox's data folder in its environment
// (the driver starts it), and the library files it has mapped whose names hold `text`.
std::set<std::string> mapped_by_program(const Sandbox& sandbox, std::string_view text)
{
    std::string marker = "TOBRIN_DATA_DIR=" + sandbox.data().string();
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string environment = read_file(entry.path() / "environ");
        std::string comm = read_file(entry.path() / "comm");
        if (environment.find(marker + '\0') == std::string::npos || !comm.starts_with("tobrin"))
            continue;
        std::istringstream maps(read_file(entry.path() / "maps"));
        for (std::string line; std::getline(maps, line);)
            if (auto slash = line.find('/'); slash != std::string::npos && line.find(text, slash) != std::string::npos)
                files.insert(line.substr(slash));
    }
    return files;
}

// On a machine without a GPU render node (this test desktop has none) the program
// keeps the graphics driver out of its process, and the desktop's dark theme and its
// wish for no animations still reach the page: WebKit's media queries do not show
// them then, the page takes them from the program.
TEST_F(PageLanguage, TheDesktopsDarkThemeAndStillnessReachThePageWithoutTheGraphicsDriver)
{
    if (fs::exists("/dev/dri"))
        GTEST_SKIP() << "this machine has render nodes";
    auto config = sandbox.data().parent_path() / "config";
    fs::create_directories(config / "gtk-3.0");
    std::ofstream(config / "gtk-3.0" / "settings.ini")
        << "[Settings]\ngtk-application-prefer-dark-theme=1\ngtk-enable-animations=0\n";
    sandbox.env["XDG_CONFIG_HOME"] = config.string();
    auto& session = start_session();
    auto look = session.run_async(R"js(
        const root = document.documentElement;
        const shown = document.getElementById("root");
        // The motion is marked before the page starts; the theme before its first picture.
        const settled = () => root.dataset.theme !== undefined && shown.childElementCount > 0;
        const answer = () => done({ theme: root.dataset.theme, motion: root.dataset.motion ?? null });
        if (settled()) answer();
        else {
          const watch = new MutationObserver(() => settled() && (watch.disconnect(), answer()));
          watch.observe(document, { attributes: true, childList: true, subtree: true });
        })js");
    EXPECT_EQ(look.value("theme", ""), "dark") << look.dump();
    EXPECT_EQ(look.value("motion", ""), "reduced") << look.dump();
    // The control: the program was found, and WebKit is mapped in it.
    EXPECT_FALSE(mapped_by_program(sandbox, "libwebkit2gtk").empty());
    for (const char* library : { "swrast_dri", "libLLVM", "libEGL_mesa" })
        EXPECT_EQ(mapped_by_program(sandbox, library), std::set<std::string> {}) << library;
}

} // namespace
