#pragma once

#include "desktop/desktop_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::desktop {

struct ScopeLists {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

// "allow-x" or "deny-x": the commands it allows or denies, and at most a scope.
struct Permission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<ScopeLists> scope;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    // Identifiers of the entry's own permissions or sets, or "key:identifier" names
    // of another entry's.
    std::vector<std::string> members;
};

struct CatalogueEntry {
    PermissionSet default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> sets;
};

// Catalogue key ("core:window", "dialog", ...) to what it offers to grant.
using PermissionCatalogue = std::map<std::string, CatalogueEntry>;

// The name under which the `app` module answers the framework's own version.
inline constexpr std::string_view kFrameworkVersionCommand = "framework_version";

// Everything the framework's built-in modules and plug-ins offer to grant.
PermissionCatalogue framework_catalogue();

struct GrantEntry {
    std::optional<std::string> remote_url; // none: local pages only
    std::vector<std::string> windows;      // glob patterns of window labels
    std::vector<std::string> webviews;     // glob patterns of web view labels
    std::optional<std::uint64_t> scope;    // a key of Capability::command_scopes

    bool operator==(const GrantEntry&) const = default;
};

// A resolved grant. Keys are "plugin:<plug-in>|<command>".
struct Capability {
    std::map<std::string, std::vector<GrantEntry>> allowed;
    std::map<std::string, std::vector<GrantEntry>> denied;
    std::map<std::uint64_t, ScopeLists> command_scopes;
    std::map<std::string, ScopeLists> plugin_scopes;
};

// What an application asks for: permission names such as "core:default",
// "dialog:allow-open", "opener:default", for the given windows, local pages only.
struct CapabilityRequest {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::vector<std::string> permissions;
};

// Expands sets recursively. An unknown name is PermissionNotFound, a set that
// includes itself PermissionCycle; the detail names it.
std::expected<Capability, DesktopError> resolve_capability(const PermissionCatalogue&, const CapabilityRequest&);
// The same for several requests, each granting its permissions to its own windows
// only: how each window gets what its page calls and nothing of another's.
std::expected<Capability, DesktopError> resolve_capability(const PermissionCatalogue&,
                                                           std::span<const CapabilityRequest>);

// True when `url` is a page of the program's own (served from the app:// scheme).
bool is_local_page(std::string_view url);

// Runs before any page call reaches a command. Gives the entries that matched
// (none for a program command from a local page), or NotAllowed naming the command.
std::expected<std::vector<GrantEntry>, DesktopError> check_page_call(const Capability&, std::string_view command,
                                                                     std::string_view window_label,
                                                                     std::string_view webview_label,
                                                                     std::string_view page_url);
// What the page is told when check_page_call refuses `command`.
std::string page_call_refusal(std::string_view command);

// The scope a plug-in command sees: the matched entries' command scopes joined
// with its plug-in's scope.
ScopeLists call_scope(const Capability&, std::string_view plugin, const std::vector<GrantEntry>& matched);

// The opener's rule: refused (NotAllowed naming the address) when a deny pattern
// matches, allowed only when an allow pattern matches. Patterns are objects {"url": glob}.
std::expected<void, DesktopError> check_open_url(const ScopeLists&, std::string_view url);
// What the page is told when check_open_url refuses `url`.
std::string open_url_refusal(std::string_view url);

// "*" matches any run of characters; every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

} // namespace tobrin::desktop
