#include "desktop/app_impl.h"
#include "desktop/asset_file_answer.h"
#include "desktop/asset_server.h"

#include <libsoup/soup.h>

namespace tobrin::desktop {

// On the main thread, as all of WebKit. WebKit reads the body afterwards, from
// GIO's thread pool for a file stream.
void finish_scheme_request(WebKitURISchemeRequest* request, AssetFileAnswer& answer)
{
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(answer.body.get(),
                                                                       static_cast<gint64>(answer.length));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers)
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

namespace {

// Works out the answer on a pool thread and finishes the request with it back on
// the main thread. `work` runs off the main thread and must not touch WebKit.
void answer_from_pool(App::Impl& impl, WebKitURISchemeRequest* request, std::function<AssetFileAnswer()> work)
{
    g_object_ref(request);
    bool queued = impl.pool.spawn([loop = impl.loop, request, work = std::move(work)] {
        // Shared: the main loop takes copyable tasks only.
        auto answer = std::make_shared<AssetFileAnswer>(work());
        loop->post([request, answer] {
            finish_scheme_request(request, *answer);
            g_object_unref(request);
        });
    });
    if (!queued)
        g_object_unref(request);
}

void serve_app(WebKitURISchemeRequest* request, gpointer data)
{
    auto* self = static_cast<App::Impl*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    // Decompressing the largest script takes milliseconds: off the main thread.
    answer_from_pool(*self, request, [self, path] {
        auto response = serve_app_request(self->config.assets, self->config.content_security_policy, path);
        std::vector<std::pair<std::string, std::string>> headers;
        if (response.content_security_policy)
            headers.emplace_back("Content-Security-Policy", *response.content_security_policy);
        return memory_answer(response.status, response.content_type, std::move(response.body), std::move(headers));
    });
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data)
{
    auto* self = static_cast<App::Impl*>(data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    auto requested = asset_request_path(raw_path ? raw_path : "");
    std::optional<std::string> range;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
        if (const char* value = soup_message_headers_get_one(headers, "Range"))
            range = value;
    // Recordings run to tens of megabytes and the disk may be slow: the scope
    // check and the open happen on the pool, and the body is a stream WebKit
    // reads later, off the main thread. Nothing of the file is read here.
    answer_from_pool(*self, request, [self, requested, range] {
        return answer_asset_file(self->scope, requested,
                                 range ? std::optional<std::string_view>(*range) : std::nullopt);
    });
}

} // namespace

void App::Impl::register_schemes()
{
    webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), &serve_app, this, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), &serve_asset, this, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), &serve_page_call, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (std::string_view scheme : { kAppScheme, kAssetScheme, kIpcScheme }) {
        std::string name(scheme);
        // Without both, crossorigin module scripts and media from our schemes do not
        // load, and the page cannot read what its calls answer.
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
}

} // namespace tobrin::desktop
