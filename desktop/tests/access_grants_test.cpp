/*
 * Resolves permission names against the framework catalogue into a Capability, then asks
 * check_page_call whether a command from a given window, webview and page passes. A passing call
 * yields the entries that matched; for the opener these go through call_scope into check_open_url,
 * which decides on the URL itself. Several tests share the broad ui_grant(), while others resolve
 * a narrow grant or fill a Capability by hand to isolate one rule. The counts are exact, so a
 * change in the catalogue's contents shows up here first.
 */
#include "desktop/access_grants.h"

#include <gtest/gtest.h>

#include <set>

namespace tobrin::desktop {
namespace {

constexpr std::string_view kMainPage = "app://localhost/index.html";
constexpr std::string_view kPillPage = "app://localhost/overlay.html";

// A broad grant: both windows, the core defaults and five plug-in grants.
Capability ui_grant()
{
    auto capability = resolve_capability(framework_catalogue(),
                                         { { "main", "overlay" },
                                           {},
                                           { "core:default", "dialog:allow-open", "opener:default", "os:default",
                                             "process:allow-restart", "updater:default" } });
    // ASSERT_* needs a void function, so a failure is only recorded here; value_or then hands the
    // test an empty grant instead of reading a value that does not exist.
    EXPECT_TRUE(capability.has_value()) << capability.error().message();
    return capability.value_or(Capability {});
}

TEST(FrameworkCatalogue, OffersAnAllowAndADenyForEveryCommand)
{
    auto catalogue = framework_catalogue();
    EXPECT_EQ(catalogue.size(), 17u);
    std::size_t permissions = 0;
    for (const auto& [key, entry] : catalogue)
        permissions += entry.permissions.size();
    // The total is odd, so it is not made of allow and deny pairs alone.
    EXPECT_EQ(permissions, 383u);
    EXPECT_EQ(catalogue["core:window"].permissions.size(), 158u);
    EXPECT_EQ(catalogue["core:window"].default_set.members.size(), 28u);
    // A permission's name need not be its command's name: allow-confirm lets the command `message`
    // through.
    EXPECT_EQ(catalogue["dialog"].permissions["allow-confirm"].allowed_commands,
              std::vector<std::string> { "message" });
}

TEST(ResolveCapability, GrantsExactlyTheExpandedCommands)
{
    auto grant = ui_grant();
    // The per-plug-in counts below add up to this: 28 for window and 79 for the thirteen others
    // make 107.
    EXPECT_EQ(grant.allowed.size(), 107u);
    EXPECT_TRUE(grant.denied.empty());
    EXPECT_TRUE(grant.command_scopes.empty());
    ASSERT_EQ(grant.plugin_scopes.size(), 1u);
    EXPECT_EQ(grant.plugin_scopes["opener"].allow.size(), 4u);

    // One request produced the whole grant, so every entry looks the same: no remote URL, both
    // windows, no webview patterns and no scope.
    GrantEntry expected { std::nullopt, { "main", "overlay" }, {}, std::nullopt };
    std::map<std::string, int> per_plugin;
    for (const auto& [key, entries] : grant.allowed) {
        // No command is reached twice by these permissions, hence one entry for each key.
        ASSERT_EQ(entries.size(), 1u) << key;
        EXPECT_EQ(entries[0], expected) << key;
        // Cuts the plug-in's name out of the key: 7 is the length of "plugin:", and in
        // "plugin:window|title" the bar is at 13, so 6 characters, "window", are taken.
        per_plugin[key.substr(7, key.find('|') - 7)]++;
    }
    std::map<std::string, int> expected_counts { { "app", 8 },     { "dialog", 1 },    { "event", 4 }, { "image", 5 },
                                                 { "menu", 22 },   { "opener", 2 },    { "os", 7 },    { "path", 8 },
                                                 { "process", 1 }, { "resources", 1 }, { "tray", 12 }, { "updater", 4 },
                                                 { "webview", 4 }, { "window", 28 } };
    EXPECT_EQ(per_plugin, expected_counts);
}

TEST(ResolveCapability, NamesWhatCannotBeGranted)
{
    // A local copy, so the looping sets added here do not reach the other tests.
    auto catalogue = framework_catalogue();
    // A set reaching itself through another would expand forever.
    catalogue["looping"].sets["first"] = PermissionSet { "first", "", { "second" } };
    catalogue["looping"].sets["second"] = PermissionSet { "second", "", { "first" } };
    struct Case {
        std::string permission;
        DesktopErrorKind kind;
        std::string named;
    };
    const Case cases[] = {
        { "dialog:allow-fly", DesktopErrorKind::PermissionNotFound, "dialog:allow-fly" },
        { "nowhere:default", DesktopErrorKind::PermissionNotFound, "nowhere:default" },
        { "no-colon", DesktopErrorKind::PermissionNotFound, "no-colon" },
        { "looping:first", DesktopErrorKind::PermissionCycle, "looping:first" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.permission);
        // The bad name follows a valid one, which shows that one failure refuses the whole request
        // and that the error names the culprit, not the first permission. For the cycle, that is
        // the set the request asked for, not the one where the loop closes.
        auto result = resolve_capability(catalogue, { { "main" }, {}, { "core:default", c.permission } });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), c.kind);
        EXPECT_EQ(result.error().detail(), c.named);
    }
}

// Each window granted what its own page calls: what one request grants reaches
// only its own windows, however the requests overlap.
TEST(ResolveCapability, GrantsEachRequestOnlyToItsOwnWindows)
{
    // Both requests grant listen and unlisten, but only the first grants the opener. If the
    // windows of overlapping requests were merged, "overlay" would gain open_url as well.
    const CapabilityRequest requests[] = {
        { { "main" },
          {},
          { "core:event:allow-listen", "core:event:allow-unlisten", "opener:allow-open-url",
            "opener:allow-default-urls" } },
        { { "overlay" }, {}, { "core:event:allow-listen", "core:event:allow-unlisten" } },
    };
    auto grant = resolve_capability(framework_catalogue(), requests);
    ASSERT_TRUE(grant) << grant.error().message();
    struct Case {
        std::string_view command;
        std::string_view window;
        bool allowed;
    };
    const Case cases[] = {
        { "plugin:event|listen", "main", true },        { "plugin:event|listen", "overlay", true },
        { "plugin:event|unlisten", "overlay", true },   { "plugin:opener|open_url", "main", true },
        { "plugin:opener|open_url", "overlay", false }, { "plugin:event|emit_to", "overlay", false },
        { "plugin:event|emit", "overlay", false },      { "plugin:process|restart", "overlay", false },
        { "plugin:process|restart", "main", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + std::string(c.window));
        // Each window calls from its own page, so a refusal comes from the grant and not from a
        // foreign page.
        auto page = c.window == "main" ? kMainPage : kPillPage;
        EXPECT_EQ(check_page_call(*grant, c.command, c.window, c.window, page).has_value(), c.allowed);
    }

    // One unknown name refuses the whole grant, whichever request holds it.
    const CapabilityRequest broken[] = { requests[0], { { "overlay" }, {}, { "event:allow-listen" } } };
    auto refused = resolve_capability(framework_catalogue(), broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail(), "event:allow-listen");
}

// One call and its expected verdict. The test passes `window` both as the window's and as the
// webview's label.
struct CallCase {
    std::string_view command;
    std::string_view window;
    std::string_view page;
    bool allowed;
};

constexpr CallCase kCallCases[] = {
    { "plugin:event|listen", "main", kMainPage, true },
    { "plugin:event|listen", "overlay", kPillPage, true },
    { "plugin:event|unlisten", "overlay", kPillPage, true },
    { "plugin:window|hide", "main", kMainPage, false },
    { "plugin:window|hide", "overlay", kPillPage, false },
    { "plugin:window|title", "main", kMainPage, true },
    { "plugin:Window|title", "main", kMainPage, false },     // keys compare exactly
    { "plugin:event|listen", "settings", kMainPage, false }, // not a granted window
    { "plugin:log|log", "main", kMainPage, false },          // plug-in runs, but no grant
    { "plugin:autostart|enable", "main", kMainPage, false },
    { "plugin:dialog|message", "main", kMainPage, false },
    { "plugin:dialog|open", "main", kMainPage, true },
    { "plugin:os|hostname", "main", kMainPage, false },
    { "plugin:process|exit", "main", kMainPage, false },
    { "plugin:process|restart", "main", kMainPage, true },
    { "plugin:opener|open_path", "main", kMainPage, false },
    { "plugin:nosuch|thing", "main", kMainPage, false },
    { "get_settings", "main", kMainPage, true }, // own commands need no grant
    { "get_settings", "overlay", kPillPage, true },
    { "get_settings", "main", "http://127.0.0.1:8080/", false }, // but only from own pages
    { "get_settings", "main", "app://localhost.example.com/", false },
    { "plugin:event|listen", "main", "https://example.com/app://localhost/", false },
};

TEST(CheckPageCall, FollowsTheGrant)
{
    auto grant = ui_grant();
    for (const auto& c : kCallCases) {
        SCOPED_TRACE(std::string(c.command) + " from " + std::string(c.window) + " " + std::string(c.page));
        auto result = check_page_call(grant, c.command, c.window, c.window, c.page);
        EXPECT_EQ(result.has_value(), c.allowed);
        // A refusal carries the command as its detail, not the window or the page.
        if (!result) {
            EXPECT_EQ(result.error().kind(), DesktopErrorKind::NotAllowed);
            EXPECT_EQ(result.error().detail(), c.command);
        }
    }
}

TEST(CheckPageCall, OwnCommandsGetNoEntriesAndGrantedOnesTheirEntry)
{
    auto grant = ui_grant();
    // An empty list is a success, not a refusal: own commands pass without a grant, so there is no
    // entry to return. Callers must test the result itself, not whether the list is empty.
    EXPECT_TRUE(check_page_call(grant, "get_settings", "main", "main", kMainPage)->empty());
    EXPECT_EQ(check_page_call(grant, "plugin:dialog|open", "main", "main", kMainPage)->size(), 1u);
}

TEST(CheckPageCall, ADuplicatedEntryPassesLikeOne)
{
    // The default set already holds the devtools permission, and naming it again adds a second
    // entry under the same key; the two are not merged.
    auto grant = resolve_capability(
        framework_catalogue(),
        { { "main" }, {}, { "core:webview:default", "core:webview:allow-internal-toggle-devtools" } });
    ASSERT_TRUE(grant);
    ASSERT_EQ(grant->allowed["plugin:webview|internal_toggle_devtools"].size(), 2u);
    auto result = check_page_call(*grant, "plugin:webview|internal_toggle_devtools", "main", "main", kMainPage);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), 2u);
}

TEST(CheckPageCall, ADenialWinsForEveryWindow)
{
    auto grant = resolve_capability(framework_catalogue(), { { "main" }, {}, { "core:event:default" } });
    ASSERT_TRUE(grant);
    // The denial names a window that is not calling, yet it refuses "main": the windows of a
    // denial are not compared. Other commands, such as listen, keep their grant.
    grant->denied["plugin:event|emit"].push_back(GrantEntry { std::nullopt, { "nobody" }, {}, std::nullopt });
    EXPECT_FALSE(check_page_call(*grant, "plugin:event|emit", "main", "main", kMainPage));
    EXPECT_TRUE(check_page_call(*grant, "plugin:event|listen", "main", "main", kMainPage));
}

TEST(CheckPageCall, WebviewPatternsAndRemoteEntries)
{
    Capability grant;
    // Matching either list is enough: the window "other" is not in the window list, but the
    // webview "side-panel" fits "side-*". "panel" fits neither.
    grant.allowed["plugin:os|arch"].push_back(GrantEntry { std::nullopt, { "main" }, { "side-*" }, std::nullopt });
    // An entry with a URL pattern applies to pages matching it and not to the app's own pages,
    // even though its window pattern "*" fits any label.
    grant.allowed["plugin:os|platform"].push_back(
        GrantEntry { "https://docs.example.com/*", { "*" }, {}, std::nullopt });
    EXPECT_TRUE(check_page_call(grant, "plugin:os|arch", "other", "side-panel", kMainPage));
    EXPECT_FALSE(check_page_call(grant, "plugin:os|arch", "other", "panel", kMainPage));
    EXPECT_TRUE(check_page_call(grant, "plugin:os|platform", "x", "x", "https://docs.example.com/a"));
    EXPECT_FALSE(check_page_call(grant, "plugin:os|platform", "x", "x", "https://evil.example.com/a"));
    EXPECT_FALSE(check_page_call(grant, "plugin:os|platform", "x", "x", kMainPage));
}

TEST(CheckOpenUrl, OnlyTheFourSchemesOfTheDefaultScope)
{
    auto grant = ui_grant();
    // Dereferenced unchecked: ui_grant() includes opener:default, which grants open_url.
    auto matched = *check_page_call(grant, "plugin:opener|open_url", "main", "main", kMainPage);
    auto scope = call_scope(grant, "opener", matched);
    for (std::string_view url : { "https://example.com/key", "http://example.com", "mailto:a@example.com", "tel:+123" })
        EXPECT_TRUE(check_open_url(scope, url)) << url;
    for (std::string_view url : { "file:///etc/passwd", "ftp://example.com", "javascript:alert(1)", "HTTPS://x", "" }) {
        auto result = check_open_url(scope, url);
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error().kind(), DesktopErrorKind::NotAllowed);
        EXPECT_EQ(result.error().detail(), url);
    }
    // This URL also fits the allowed https pattern, so the refusal shows that a denial beats an
    // allowance.
    scope.deny.push_back(nlohmann::json { { "url", "https://blocked.example.com/*" } });
    EXPECT_FALSE(check_open_url(scope, "https://blocked.example.com/x"));
    // Without any allow entry nothing may be opened; an empty scope does not mean unrestricted.
    EXPECT_FALSE(check_open_url(ScopeLists {}, "https://example.com"));
}

TEST(GlobMatch, StarMatchesAnyRun)
{
    struct Case {
        std::string_view pattern, text;
        bool match;
    };
    for (auto c :
         { Case { "main", "main", true }, Case { "main", "mainx", false }, Case { "*", "", true },
           Case { "a*b*c", "aXbYbZc", true }, Case { "a*b*c", "aXbYbZ", false }, Case { "https://*", "https://", true },
           Case { "*.html", "a.html.js", false }, Case { "m?in", "main", false } }) {
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
    }
}

} // namespace
} // namespace tobrin::desktop
