/*
 * Decides which commands a web page may call and which URLs it may open. framework_catalogue lists
 * the known permissions, and resolve_capability expands the permission names of one or more
 * requests against it into a Capability, whose allow and deny maps are keyed by strings such as
 * "plugin:window|set_title". For each call, check_page_call looks the command up in those maps and
 * returns the grants that matched. call_scope turns these grants into allow and deny lists, and
 * check_open_url tests a URL against such lists. Nothing is kept between calls, so the Capability
 * carries all the state from resolving to checking.
 */
#include "desktop/access_grants.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <set>

namespace tobrin::desktop {

namespace {

// Turns a command name into the form used in permission names, so "get_by_id" becomes "get-by-id"
// and its permission "allow-get-by-id".
std::string hyphenated(std::string_view command)
{
    std::string name(command);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// One entry offering allow-/deny- for each command; `defaults` are the commands
// whose allow- permission is in the default set (all of them when empty).
CatalogueEntry entry_with(std::initializer_list<std::string_view> commands, std::vector<std::string_view> defaults = {})
{
    CatalogueEntry entry;
    entry.default_set.identifier = "default";
    for (auto command : commands) {
        // Only the permission's name is hyphenated. The command inside it keeps its underscores,
        // because check_page_call looks up the exact command string the page sent.
        std::string name = hyphenated(command);
        entry.permissions["allow-" + name] = Permission { "allow-" + name, { std::string(command) }, {}, {} };
        entry.permissions["deny-" + name] = Permission { "deny-" + name, {}, { std::string(command) }, {} };
    }
    if (defaults.empty())
        defaults.assign(commands.begin(), commands.end());
    // Each default must also be in `commands`. A default without a matching permission would make
    // resolving the whole "default" set fail with PermissionNotFound.
    for (auto command : defaults)
        entry.default_set.members.push_back("allow-" + hyphenated(command));
    return entry;
}

// Tells whether a grant applies to the kind of page that is calling. A grant without a remote URL
// covers local pages only, and one with a remote URL covers only non-local pages whose URL fits
// its pattern, so no grant covers both.
bool context_matches(const GrantEntry& entry, bool local, std::string_view url)
{
    if (!entry.remote_url)
        return local;
    return !local && glob_match(*entry.remote_url, url);
}

} // namespace

// Builds the whole catalogue anew on each call and returns it by value. The map keys are the part
// of a permission name before its last colon, and add_request drops a leading "core:" from them
// when it forms command keys.
PermissionCatalogue framework_catalogue()
{
    PermissionCatalogue catalogue;

    catalogue["autostart"] = entry_with({ "enable", "disable", "is_enabled" });

    // "core" has no permissions of its own, only a default set that points at the default sets of
    // other entries. Its members are written in full because add_request would otherwise prefix
    // them with "core:" and look them up in this entry.
    CatalogueEntry core;
    core.default_set.identifier = "default";
    core.default_set.members = { "core:path:default",      "core:event:default", "core:window:default",
                                 "core:webview:default",   "core:app:default",   "core:image:default",
                                 "core:resources:default", "core:menu:default",  "core:tray:default" };
    catalogue["core"] = core;

    // The second list narrows the default set. "exit", for example, is left out, so it has to be
    // requested by name as "core:app:allow-exit".
    catalogue["core:app"] = entry_with({ "app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
                                         "fetch_data_store_identifiers", "identifier", "name", "register_listener",
                                         "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
                                         "supports_multiple_windows", kFrameworkVersionCommand, "version" },
                                       { "version", "name", kFrameworkVersionCommand, "identifier", "bundle_type",
                                         "register_listener", "remove_listener", "supports_multiple_windows" });
    catalogue["core:event"] = entry_with({ "emit", "emit_to", "listen", "unlisten" });
    catalogue["core:image"] = entry_with({ "from_bytes", "from_path", "new", "rgba", "size" });
    catalogue["core:menu"] = entry_with({ "append",
                                          "create_default",
                                          "get",
                                          "insert",
                                          "is_checked",
                                          "is_enabled",
                                          "items",
                                          "new",
                                          "popup",
                                          "prepend",
                                          "remove",
                                          "remove_at",
                                          "set_accelerator",
                                          "set_as_app_menu",
                                          "set_as_help_menu_for_nsapp",
                                          "set_as_window_menu",
                                          "set_as_windows_menu_for_nsapp",
                                          "set_checked",
                                          "set_enabled",
                                          "set_icon",
                                          "set_text",
                                          "text" });
    catalogue["core:path"] = entry_with(
        { "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory" });
    catalogue["core:resources"] = entry_with({ "close" });
    catalogue["core:tray"] = entry_with({ "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                                          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible" });
    catalogue["core:webview"] = entry_with(
        { "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
          "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
          "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
          "webview_hide", "webview_position", "webview_show", "webview_size" },
        { "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools" });
    // The 28 window commands that only read window state (and the title bar's own
    // maximize toggle) are the default; the 51 that change a window are not.
    catalogue["core:window"] = entry_with(
        { "activity_name",
          "available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "theme",
          "title",
          "center",
          "close",
          "create",
          "destroy",
          "hide",
          "maximize",
          "minimize",
          "request_user_attention",
          "set_always_on_bottom",
          "set_always_on_top",
          "set_background_color",
          "set_badge_count",
          "set_badge_label",
          "set_closable",
          "set_content_protected",
          "set_cursor_grab",
          "set_cursor_icon",
          "set_cursor_position",
          "set_cursor_visible",
          "set_decorations",
          "set_effects",
          "set_enabled",
          "set_focus",
          "set_focusable",
          "set_fullscreen",
          "set_fullscreen_on_monitor",
          "set_icon",
          "set_ignore_cursor_events",
          "set_max_size",
          "set_maximizable",
          "set_min_size",
          "set_minimizable",
          "set_overlay_icon",
          "set_position",
          "set_progress_bar",
          "set_resizable",
          "set_shadow",
          "set_simple_fullscreen",
          "set_size",
          "set_size_constraints",
          "set_skip_taskbar",
          "set_theme",
          "set_title",
          "set_title_bar_style",
          "set_visible_on_all_workspaces",
          "show",
          "start_dragging",
          "start_resize_dragging",
          "toggle_maximize",
          "unmaximize",
          "unminimize" },
        { "activity_name",      "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
          "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
          "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
          "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
          "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
          "scale_factor",       "scene_identifier",   "theme",           "title" });

    // The message box answers alert, confirm and ask alike.
    CatalogueEntry dialog = entry_with({ "open", "save" });
    // All three names carry the one command "message", so they share the key
    // "plugin:dialog|message". Denying "ask" therefore also refuses "confirm" and "message".
    for (std::string_view kind : { "ask", "confirm", "message" }) {
        std::string name(kind);
        dialog.permissions["allow-" + name] = Permission { "allow-" + name, { "message" }, {}, {} };
        dialog.permissions["deny-" + name] = Permission { "deny-" + name, {}, { "message" }, {} };
    }
    // Replaces the set built by entry_with, which holds only open and save and would leave the
    // message box out of the defaults.
    dialog.default_set.members = { "allow-message", "allow-save", "allow-open" };
    catalogue["dialog"] = dialog;

    catalogue["log"] = entry_with({ "log" });

    CatalogueEntry opener = entry_with({ "open_url", "open_path", "reveal_item_in_dir" });
    // Each pattern is stored as an object with a "url" string, the one shape that check_open_url
    // can match.
    ScopeLists default_urls;
    for (std::string_view pattern : { "mailto:*", "tel:*", "http://*", "https://*" })
        default_urls.allow.push_back(nlohmann::json { { "url", pattern } });
    // This permission allows no command; it only adds URL patterns to the plugin's scope. Without
    // it, "allow-open-url" would let the call through but leave check_open_url with no allow
    // pattern, and every URL would be refused.
    opener.permissions["allow-default-urls"] = Permission { "allow-default-urls", {}, {}, default_urls };
    // "allow-open-path" is left out of the defaults and has to be requested by name.
    opener.default_set.members = { "allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls" };
    catalogue["opener"] = opener;

    // "hostname" is the one command here that is not in the default set.
    catalogue["os"] = entry_with(
        { "arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version" },
        { "arch", "exe_extension", "family", "locale", "os_type", "platform", "version" });
    catalogue["process"] = entry_with({ "exit", "restart" });
    catalogue["updater"] = entry_with({ "check", "download", "download_and_install", "install" });
    return catalogue;
}

namespace {

// Adds what `request` grants to `capability`.
std::expected<void, DesktopError> add_request(const PermissionCatalogue& catalogue, const CapabilityRequest& request,
                                              Capability& capability)
{
    // One grant is copied under each command the request reaches. Both optional fields stay empty,
    // so these grants apply to local pages only and add no command scope in call_scope.
    GrantEntry grant { std::nullopt, request.windows, request.webviews, std::nullopt };
    // Holds the sets now being expanded, from the requested name down to the current one, and so
    // detects a set that contains itself.
    std::set<std::string> expanding;

    // A name is "key:identifier"; the key may itself hold a colon ("core:window").
    auto not_found = [](const std::string& name) {
        return std::unexpected(DesktopError(DesktopErrorKind::PermissionNotFound, name));
    };
    // Expands one name, calling itself for the members of a set. The lambda is passed to itself as
    // `self` because it can't refer to its own name while `auto` is still being deduced.
    auto resolve = [&](auto&& self, const std::string& name) -> std::expected<void, DesktopError> {
        // Splitting at the last colon makes "core:window:allow-set-title" into key "core:window"
        // and identifier "allow-set-title". Splitting at the first would look for an entry "core"
        // instead.
        auto colon = name.rfind(':');
        if (colon == std::string::npos)
            return not_found(name);
        std::string key = name.substr(0, colon);
        std::string identifier = name.substr(colon + 1);
        auto entry = catalogue.find(key);
        if (entry == catalogue.end())
            return not_found(name);
        // Sets are looked up before single permissions, so a set wins if both have the same
        // identifier.
        const PermissionSet* set = nullptr;
        if (identifier == "default")
            set = &entry->second.default_set;
        else if (auto found = entry->second.sets.find(identifier); found != entry->second.sets.end())
            set = &found->second;
        if (set) {
            if (!expanding.insert(name).second)
                return std::unexpected(DesktopError(DesktopErrorKind::PermissionCycle, name));
            for (const auto& member : set->members) {
                // A member without a colon belongs to the same entry: "allow-open" in "dialog"
                // becomes "dialog:allow-open", while "core:path:default" is used as it stands.
                std::string qualified = member.find(':') == std::string::npos ? key + ":" + member : member;
                if (auto done = self(self, qualified); !done)
                    return done;
            }
            // Removing the name once its members are done lets two branches reach the same set
            // without being taken for a cycle. Its grants are then recorded twice, which leaves
            // the decision unchanged.
            expanding.erase(name);
            return {};
        }
        auto permission = entry->second.permissions.find(identifier);
        if (permission == entry->second.permissions.end())
            return not_found(name);
        // Calls name the plugin without "core:", so the five characters are cut off: "core:window"
        // with command "set_title" gives "plugin:window|set_title".
        std::string plugin = key.starts_with("core:") ? key.substr(5) : key;
        for (const auto& command : permission->second.allowed_commands)
            capability.allowed[fmt::format("plugin:{}|{}", plugin, command)].push_back(grant);
        for (const auto& command : permission->second.denied_commands)
            capability.denied[fmt::format("plugin:{}|{}", plugin, command)].push_back(grant);
        // Scope is pooled per plugin and not tied to the request's windows or webviews. Lists from
        // several permissions are appended, so none overwrites another.
        if (permission->second.scope) {
            auto& lists = capability.plugin_scopes[plugin];
            lists.allow.insert(lists.allow.end(), permission->second.scope->allow.begin(),
                               permission->second.scope->allow.end());
            lists.deny.insert(lists.deny.end(), permission->second.scope->deny.begin(),
                              permission->second.scope->deny.end());
        }
        return {};
    };

    for (const auto& name : request.permissions)
        if (auto done = resolve(resolve, name); !done)
            return done;
    return {};
}

} // namespace

// Views the single request as a span of one, so both overloads follow the same path.
std::expected<Capability, DesktopError> resolve_capability(const PermissionCatalogue& catalogue,
                                                           const CapabilityRequest& request)
{
    return resolve_capability(catalogue, std::span(&request, 1));
}

// Merges all requests into one capability. The first name that fails to resolve ends the work, and
// the partly filled capability is dropped, so a caller never gets half of its grants.
std::expected<Capability, DesktopError> resolve_capability(const PermissionCatalogue& catalogue,
                                                           std::span<const CapabilityRequest> requests)
{
    Capability capability;
    for (const auto& request : requests)
        if (auto added = add_request(catalogue, request, capability); !added)
            return std::unexpected(added.error());
    return capability;
}

bool is_local_page(std::string_view url)
{
    // The origin must end where the path starts: "app://localhost.evil/" is not ours.
    constexpr std::string_view kPrefix = "app://localhost/";
    return url.starts_with(kPrefix) || url == "app://localhost";
}

// Builds only the message text; the error from check_page_call carries just the command name.
std::string page_call_refusal(std::string_view command)
{
    return fmt::format("Command {} not allowed by ACL", command);
}

// Returns the grants that let the call through. Success with an empty list means the command
// needed no grant, which happens only for a command without the "plugin:" prefix from a local
// page. In every other successful case the list has at least one entry.
std::expected<std::vector<GrantEntry>, DesktopError>
check_page_call(const Capability& capability, std::string_view command, std::string_view window_label,
                std::string_view webview_label, std::string_view page_url)
{
    bool local = is_local_page(page_url);
    if (!command.starts_with("plugin:") && local)
        return std::vector<GrantEntry> {};

    auto refuse = [&] { return std::unexpected(DesktopError(DesktopErrorKind::NotAllowed, std::string(command))); };
    std::string key(command);
    // Denials come first, so they win over any grant. They are tested by page context alone, not
    // by labels: a denial requested for one window refuses the command in every window.
    if (auto denied = capability.denied.find(key); denied != capability.denied.end())
        for (const auto& entry : denied->second)
            if (context_matches(entry, local, page_url))
                return refuse();

    auto allowed = capability.allowed.find(key);
    if (allowed == capability.allowed.end())
        return refuse();
    // All matching grants are collected instead of stopping at the first, because call_scope joins
    // the scope of each.
    std::vector<GrantEntry> kept;
    for (const auto& entry : allowed->second) {
        if (!context_matches(entry, local, page_url))
            continue;
        // A match on either the webview label or the window label is enough. An empty pattern list
        // matches nothing, so a request naming neither windows nor webviews grants nothing.
        bool matches = std::any_of(entry.webviews.begin(), entry.webviews.end(),
                                   [&](const auto& pattern) { return glob_match(pattern, webview_label); })
                       || std::any_of(entry.windows.begin(), entry.windows.end(),
                                      [&](const auto& pattern) { return glob_match(pattern, window_label); });
        if (matches)
            kept.push_back(entry);
    }
    if (kept.empty())
        return refuse();
    return kept;
}

// Joins the scopes of the matched grants with the plugin's pooled scope. `matched` is the result
// of check_page_call, and `plugin` has to be the short name without "core:", as that is how
// add_request stores it. If nothing is found, both lists stay empty.
ScopeLists call_scope(const Capability& capability, std::string_view plugin, const std::vector<GrantEntry>& matched)
{
    ScopeLists scope;
    auto join = [&](const ScopeLists& lists) {
        scope.allow.insert(scope.allow.end(), lists.allow.begin(), lists.allow.end());
        scope.deny.insert(scope.deny.end(), lists.deny.begin(), lists.deny.end());
    };
    for (const auto& entry : matched)
        if (entry.scope)
            if (auto found = capability.command_scopes.find(*entry.scope); found != capability.command_scopes.end())
                join(found->second);
    if (auto found = capability.plugin_scopes.find(std::string(plugin)); found != capability.plugin_scopes.end())
        join(found->second);
    return scope;
}

std::string open_url_refusal(std::string_view url)
{
    return fmt::format("Not allowed to open url {}", url);
}

// A URL passes only if some allow pattern matches and no deny pattern does, so empty lists refuse
// everything. With "tel:*" allowed and "tel:9*" denied, "tel:123" passes and "tel:911" is refused.
std::expected<void, DesktopError> check_open_url(const ScopeLists& scope, std::string_view url)
{
    auto matches = [&](const nlohmann::json& pattern) {
        // Entries of another shape are skipped without an error, in the deny list as well as in
        // the allow list. The type checks also keep get<std::string>() from throwing.
        if (!pattern.is_object() || !pattern.contains("url") || !pattern["url"].is_string())
            return false;
        return glob_match(pattern["url"].get<std::string>(), url);
    };
    bool denied = std::any_of(scope.deny.begin(), scope.deny.end(), matches);
    bool allowed = std::any_of(scope.allow.begin(), scope.allow.end(), matches);
    if (denied || !allowed)
        return std::unexpected(DesktopError(DesktopErrorKind::NotAllowed, std::string(url)));
    return {};
}

// Matches the whole text, case-sensitively. "*" stands for any run of characters, including an
// empty one and one with slashes or colons; every other character stands for itself, and there is
// no escape.
bool glob_match(std::string_view pattern, std::string_view text)
{
    // Greedy with one back-track point: the last star seen.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        // The star is tested before the literal comparison, since the text may itself contain "*".
        // In the other order, pattern "*" would use up the star of text "*a" as a literal and then
        // fail on "a".
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching restarts behind
            // it. For "a*c" and "abcc", the star first takes "b", then "bc" when a "c" is left
            // over, and the match succeeds. Earlier stars need no retry, as the last one can
            // absorb whatever they could, and `resume` only grows, so the loop ends.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end match the empty rest, so "tel:*" accepts "tel:". Any other leftover
    // pattern character means the text was too short.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace tobrin::desktop
