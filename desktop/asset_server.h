#pragma once

#include "desktop/embedded_assets.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tobrin::desktop {

// Scheme and origin under which the framework serves the embedded page. Pages
// loaded from here are the program's own ("local") pages.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";

struct AssetResponse {
    int status { 200 };
    std::string content_type;
    std::optional<std::string> content_security_policy; // only on HTML pages
    std::string body;
};

// Answers one request of the app:// scheme from the table. `request_path` is the
// URL's path as requested (still percent-encoded). `policy` is the configured
// content security policy; without one, pages are served without the header.
AssetResponse serve_app_request(const EmbeddedAssets&, const std::optional<std::string>& policy,
                                std::string_view request_path);

// The configured policy with the page's script hashes added to script-src ('self'
// first), and `object-src 'none'`, `base-uri 'none'`, `form-action 'none'` added
// when the configuration does not set those directives itself.
std::string page_security_policy(std::string_view configured, std::span<const std::string> script_hashes);

// From the content where it is recognisable (PNG, WOFF fonts), else from the name.
std::string asset_content_type(std::string_view key, std::string_view content);

} // namespace tobrin::desktop
