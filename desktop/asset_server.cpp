/*
 * Answers page requests from the embedded asset table and builds the security policy sent with
 * HTML. serve_app_request turns the URL path into a table key, tries fallbacks when the key is
 * missing, then derives the content type and policy from the key that was found.
 * page_security_policy parses the configured text into directives, amends them and writes them out
 * again in order. Nothing is kept between requests.
 */
#include "desktop/asset_server.h"

#include "tobrin-base/ascii_trim.h"
#include "tobrin-base/log.h"
#include "tobrin-base/percent_encoding.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace tobrin::desktop {

namespace {

constexpr std::string_view kAssetServerLog = "tobrin_desktop::manager";

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Splits at semicolons, then at spaces: "default-src 'self'; img-src asset:" gives two directives
// with one source each. Empty parts, as after a trailing semicolon, are dropped.
std::vector<Directive> parse_policy(std::string_view policy)
{
    std::vector<Directive> directives;
    while (!policy.empty()) {
        auto end = policy.find(';');
        std::string_view part = base::trim_ascii(policy.substr(0, end), " \t");
        policy = end == std::string_view::npos ? std::string_view {} : policy.substr(end + 1);
        if (part.empty())
            continue;
        Directive directive;
        bool first = true;
        while (!part.empty()) {
            auto space = part.find(' ');
            std::string_view word = part.substr(0, space);
            part = space == std::string_view::npos ? std::string_view {}
                                                   : base::trim_ascii(part.substr(space + 1), " \t");
            if (word.empty())
                continue;
            if (first)
                directive.name = word;
            else
                directive.sources.emplace_back(word);
            first = false;
        }
        directives.push_back(std::move(directive));
    }
    return directives;
}

} // namespace

// For example, "default-src 'self'" with one hash H becomes "default-src 'self'; script-src 'self'
// H; object-src 'none'; base-uri 'none'; form-action 'none'".
std::string page_security_policy(std::string_view configured, std::span<const std::string> script_hashes)
{
    auto directives = parse_policy(configured);
    // The pointer leads into `directives`, so a push_back may invalidate it. That is why `script`
    // is taken anew after its directive is added, and why the later additions come once its
    // sources are complete.
    auto find = [&](std::string_view name) -> Directive* {
        for (auto& directive : directives)
            if (directive.name == name)
                return &directive;
        return nullptr;
    };
    Directive* script = find("script-src");
    if (!script) {
        directives.push_back({ "script-src", {} });
        script = &directives.back();
    }
    if (std::find(script->sources.begin(), script->sources.end(), "'self'") == script->sources.end())
        script->sources.insert(script->sources.begin(), "'self'");
    // A hash the configuration already lists is not repeated.
    for (const auto& hash : script_hashes)
        if (std::find(script->sources.begin(), script->sources.end(), hash) == script->sources.end())
            script->sources.push_back(hash);
    // Not covered by default-src: without these a page could be rebased, post a
    // form elsewhere or load a plug-in object.
    for (std::string_view name : { "object-src", "base-uri", "form-action" })
        if (!find(name))
            directives.push_back({ std::string(name), { "'none'" } });

    std::string text;
    for (const auto& directive : directives) {
        if (!text.empty())
            text += "; ";
        text += directive.name;
        for (const auto& source : directive.sources) {
            text += ' ';
            text += source;
        }
    }
    return text;
}

std::string asset_content_type(std::string_view key, std::string_view content)
{
    // The leading bytes win over the name, so a PNG stored under another extension is still sent
    // as image/png.
    if (content.starts_with("\x89PNG\r\n\x1a\n"))
        return "image/png";
    // Both font formats get this one type; the woff entries in the table below apply when the
    // content lacks these signatures.
    if (content.starts_with("wOFF") || content.starts_with("wOF2"))
        return "application/font-woff";
    auto dot = key.rfind('.');
    // A key without a dot gives an empty extension, which matches no entry and ends as
    // application/octet-stream.
    std::string_view extension = dot == std::string_view::npos ? std::string_view {} : key.substr(dot + 1);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kByExtension { {
        { "html", "text/html" },
        { "htm", "text/html" },
        { "js", "text/javascript" },
        { "mjs", "text/javascript" },
        { "css", "text/css" },
        { "json", "application/json" },
        { "svg", "image/svg+xml" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "webp", "image/webp" },
        { "ico", "image/x-icon" },
        { "woff", "font/woff" },
        { "woff2", "font/woff2" },
        { "wasm", "application/wasm" },
        { "txt", "text/plain" },
    } };
    for (const auto& [known, type] : kByExtension)
        if (extension == known)
            return std::string(type);
    return "application/octet-stream";
}

AssetResponse serve_app_request(const EmbeddedAssets& assets, const std::optional<std::string>& policy,
                                std::string_view request_path)
{
    // "/about/" and "/about" thus name the same asset, and "/" becomes empty and leads to
    // index.html.
    if (request_path.ends_with('/'))
        request_path.remove_suffix(1);
    std::string path = base::percent_decode(request_path);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    std::string key = "/" + path;
    auto content = assets.get(key);
    if (!content) {
        // For "settings" these are "settings.html", "settings/index.html" and finally
        // "index.html", so a route that exists just inside the page's own script still loads the
        // main page, with status 200.
        const std::array<std::string, 3> fallbacks { path + ".html", path + "/index.html", "index.html" };
        for (const auto& fallback : fallbacks) {
            TOBRIN_LOG_DEBUG(kAssetServerLog, "asset `{}` not found; fallback to {}", path, fallback);
            // `key` follows the fallback, because the content type, the .html test and the script
            // hashes below must belong to the asset actually sent.
            key = "/" + fallback;
            content = assets.get(key);
            if (content)
                break;
        }
    }
    // Reached when even index.html is absent from the table.
    if (!content) {
        std::string error = "asset not found: " + path;
        TOBRIN_LOG_ERROR(kAssetServerLog, "{}", error);
        return AssetResponse { 500, "text/plain", std::nullopt, std::move(error) };
    }

    AssetResponse response;
    response.status = 200;
    response.content_type = asset_content_type(key, *content);
    if (key.ends_with(".html") && policy)
        response.content_security_policy = page_security_policy(*policy, assets.script_hashes(key));
    // The move comes last, since asset_content_type still needs the bytes.
    response.body = std::move(*content);
    return response;
}

} // namespace tobrin::desktop
