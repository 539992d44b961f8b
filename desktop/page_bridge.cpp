#include "desktop/app_impl.h"
#include "desktop/asset_file_answer.h"
#include "desktop/asset_server.h"
#include "desktop/bridge_script.h"
#include "desktop/page_call.h"

#include "tobrin-base/json_text.h"
#include "tobrin-base/log.h"
#include "tobrin-base/page_json.h"

#include <fmt/format.h>

#include <vector>

namespace tobrin::desktop {

std::string json_text(const nlohmann::json& value)
{
    return base::compact_json(value);
}

namespace {

// The pages' two addresses under kIpcOrigin: calls, and the request that waits for
// the next events.
constexpr std::string_view kInvokePath = "/invoke";
constexpr std::string_view kEventsPath = "/events";
// Events a page has not fetched are kept up to this many, the oldest dropped first: a
// page that stopped asking (its process hung) does not make this one grow.
constexpr std::size_t kMaxQueuedEvents = 4096;

// The answer as the body of its response, then released. The page's origin may read
// it: the request came from there, across origins.
void finish_ipc_request(WebKitURISchemeRequest* request, std::string text)
{
    auto answer = memory_answer(
        200, "application/json", std::move(text),
        { { "Access-Control-Allow-Origin", std::string(kAppOrigin) }, { "Cache-Control", "no-store" } });
    finish_scheme_request(request, answer);
    g_object_unref(request);
}

} // namespace

// Every answer travels back as JSON text {"ok": ...}, the body of the response to
// the page's request. Nothing of it is a JavaScript value on this side: WebKit then
// never starts a JavaScript machine in this process, which would stay resident for
// the program's life (several megabytes, for a program that mostly waits hidden).
struct Reply::State {
    std::shared_ptr<MainLoop> loop;
    WebKitURISchemeRequest* request { nullptr };
    std::atomic<bool> answered { false };

    ~State()
    {
        if (!answered)
            send(json_text({ { "ok", false }, { "error", "command dropped without a reply" } }));
    }

    void send(std::string text)
    {
        if (answered.exchange(true))
            return;
        WebKitURISchemeRequest* held_request = std::exchange(request, nullptr);
        if (!held_request)
            return;
        // The page reads the body as UTF-8; invalid text would reach it mangled.
        if (!g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr))
            text = json_text({ { "ok", false }, { "error", "the command's answer is not valid text" } });
        auto owned_text = std::make_shared<std::string>(std::move(text));
        auto deliver = [held_request, owned_text] { finish_ipc_request(held_request, std::move(*owned_text)); };
        // The request is finished and released on the main thread only: WebKit
        // answers it from there. Once the loop has ended the page is gone too, and the
        // request is left as it is.
        if (loop->is_main_thread() && !loop->has_ended())
            deliver();
        else
            loop->post(std::move(deliver));
    }
};

void Reply::resolve(nlohmann::json value)
{
    if (!m_state)
        return;
    m_state->send(json_text({ { "ok", true }, { "value", std::move(value) } }));
    m_state.reset();
}

void Reply::resolve_json_text(std::string value_json)
{
    if (!m_state)
        return;
    m_state->send("{\"ok\":true,\"value\":" + value_json + "}");
    m_state.reset();
}

void Reply::reject(std::string error)
{
    if (!m_state)
        return;
    m_state->send(json_text({ { "ok", false }, { "error", std::move(error) } }));
    m_state.reset();
}

namespace {

// The call is the request's body. Past the size any call may have, its bytes are
// counted, not kept.
std::expected<Invocation, DesktopError> read_invocation(WebKitURISchemeRequest* request)
{
    std::string text;
    std::size_t total = 0;
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        std::vector<char> chunk(64 * 1024);
        for (;;) {
            GError* error = nullptr;
            gssize read = g_input_stream_read(body, chunk.data(), chunk.size(), nullptr, &error);
            if (read < 0) {
                std::string reason = error ? error->message : "unknown error";
                g_clear_error(&error);
                g_object_unref(body);
                return std::unexpected(
                    DesktopError(DesktopErrorKind::PageCallMalformed, "the call could not be read: " + reason));
            }
            if (read == 0)
                break;
            total += static_cast<std::size_t>(read);
            if (total <= base::kMaxPageJsonBytes)
                text.append(chunk.data(), static_cast<std::size_t>(read));
        }
        g_object_unref(body);
    }
    if (total > base::kMaxPageJsonBytes)
        return std::unexpected(page_call_too_large(total));
    auto call = read_page_call(text);
    if (!call)
        return std::unexpected(std::move(call.error()));
    Invocation invocation;
    invocation.command = std::move(call->command);
    invocation.args = std::move(call->args);
    return invocation;
}

std::shared_ptr<Window> window_showing(App::Impl& impl, WebKitWebView* view)
{
    if (!view)
        return nullptr;
    std::lock_guard lock(impl.windows_mutex);
    for (const auto& [label, window] : impl.windows)
        if (auto* native = App::Impl::native(*window); native && native->view == view)
            return window;
    return nullptr;
}

} // namespace

void serve_page_call(WebKitURISchemeRequest* request, gpointer data)
{
    auto* impl = static_cast<App::Impl*>(data);
    auto window = window_showing(*impl, webkit_uri_scheme_request_get_web_view(request));
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string_view path = raw_path ? raw_path : "";
    if (window && path == kEventsPath) {
        // Only the newest request waits; an older one is answered with no events.
        App::Impl::wait_for_events(*window, request);
        return;
    }
    auto state = std::make_shared<Reply::State>();
    state->loop = impl->loop;
    state->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    Reply answer(std::move(state));
    if (!window) {
        answer.reject("window is gone");
        return;
    }
    if (path != kInvokePath) {
        answer.reject(fmt::format("no such address: {}", path));
        return;
    }
    auto invocation = read_invocation(request);
    if (!invocation) {
        std::string refusal = invocation.error().message();
        TOBRIN_LOG_WARN(kAppLogTarget, "{} (window {})", refusal, window->label());
        answer.reject(std::move(refusal));
        return;
    }
    impl->dispatch(*window, std::move(*invocation), answer);
}

void replace_bridge_script(WebKitUserContentManager* content, const DesktopPreferences& preferences)
{
    webkit_user_content_manager_remove_all_scripts(content);
    WebKitUserScript* script = webkit_user_script_new(bridge_script(preferences).c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

WebKitUserContentManager* make_bridge_content_manager(const DesktopPreferences& preferences)
{
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    replace_bridge_script(content, preferences);
    return content;
}

void App::Impl::dispatch(Window& window, Invocation invocation, Reply& reply)
{
    const char* uri = window.m_native && window.m_native->view ? webkit_web_view_get_uri(window.m_native->view)
                                                               : nullptr;
    invocation.page_url = uri ? uri : "";
    invocation.window_label = window.label();
    // The web view carries its window's label: one web view per window.
    auto checked = check_page_call(config.capability, invocation.command, window.label(), window.label(),
                                   invocation.page_url);
    if (!checked) {
        TOBRIN_LOG_WARN(kAppLogTarget, "page call refused: {}", checked.error().message());
        reply.reject(page_call_refusal(invocation.command));
        return;
    }
    invocation.grants = std::move(*checked);
    try {
        if (invocation.command.starts_with("plugin:")) {
            std::string_view rest = std::string_view(invocation.command).substr(7);
            auto bar = rest.find('|');
            std::string plugin(rest.substr(0, bar));
            std::string command(bar == std::string_view::npos ? std::string_view {} : rest.substr(bar + 1));
            auto found = plugins.find(plugin);
            if (found == plugins.end()) {
                reply.reject(fmt::format("plugin {} not found", plugin));
                return;
            }
            auto handler = found->second.find(command);
            if (handler == found->second.end()) {
                reply.reject(fmt::format("Command {} not found", command));
                return;
            }
            PluginCall call { invocation, call_scope(config.capability, plugin, invocation.grants), reply };
            handler->second(call);
            return;
        }
        if (!command_handler || !command_handler(invocation, reply))
            reply.reject(fmt::format("Command {} not found", invocation.command));
    } catch (const std::exception& error) {
        TOBRIN_LOG_ERROR(kAppLogTarget, "command {} failed: {}", invocation.command, error.what());
        reply.reject(error.what());
    }
}

// The queued events, as one JSON array, to the page's waiting request if it has one.
void App::Impl::hand_over_events(Window::Native& native)
{
    if (!native.event_request || native.queued_events.empty())
        return;
    std::size_t length = 2;
    for (const auto& item : native.queued_events)
        length += item.size() + 1;
    std::string batch = "[";
    batch.reserve(length);
    for (const auto& item : native.queued_events) {
        if (batch.size() > 1)
            batch.push_back(',');
        batch.append(item);
    }
    batch.push_back(']');
    native.queued_events.clear();
    native.dropping_events = false;
    finish_ipc_request(std::exchange(native.event_request, nullptr), std::move(batch));
}

void App::Impl::deliver(Window& window, std::string_view event, const std::string& payload_json)
{
    auto* native = window.m_native.get();
    if (!native || !native->view)
        return;
    auto listeners = native->listeners.find(std::string(event));
    if (listeners == native->listeners.end() || listeners->second.empty())
        return;
    if (native->queued_events.size() >= kMaxQueuedEvents) {
        native->queued_events.pop_front();
        if (!std::exchange(native->dropping_events, true))
            TOBRIN_LOG_WARN(kAppLogTarget, "the page of window {} takes no events; the oldest are dropped",
                            window.label());
    }
    // The payload goes in as JSON beside the name, never as script text: nothing in it
    // runs.
    native->queued_events.push_back("[" + json_text(std::string(event)) + "," + payload_json + "]");
    hand_over_events(*native);
}

void App::Impl::wait_for_events(Window& window, WebKitURISchemeRequest* request)
{
    // Only the newest request waits; an older one is answered with no events.
    auto& native = *window.m_native;
    if (native.event_request)
        finish_ipc_request(std::exchange(native.event_request, nullptr), "[]");
    native.event_request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    hand_over_events(native);
}

void App::Impl::drop_page_events(Window::Native& native)
{
    native.queued_events.clear();
    native.dropping_events = false;
    if (native.event_request)
        finish_ipc_request(std::exchange(native.event_request, nullptr), "[]");
}

} // namespace tobrin::desktop
