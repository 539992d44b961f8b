#include "desktop/app.h"

#include "desktop/asset_server.h"
#include "desktop/bridge_script.h"

#include "tobrin-base/log.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrin::desktop {

namespace {

constexpr std::string_view kLogTarget = "tobrin_desktop";
// A Range answer carries at most this much: <audio> asks again for the rest.
constexpr std::uint64_t kMaxRangeBytes = 4 * 1024 * 1024;

std::string json_text(const nlohmann::json& value)
{
    // Replace, not throw, on a string that is not UTF-8: the page still gets an answer.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string media_type_of(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    for (auto& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::map<std::string, std::string> kTypes {
        { ".wav", "audio/wav" },  { ".mp3", "audio/mpeg" }, { ".ogg", "audio/ogg" },   { ".oga", "audio/ogg" },
        { ".flac", "audio/flac" }, { ".m4a", "audio/mp4" }, { ".webm", "audio/webm" }, { ".png", "image/png" },
        { ".jpg", "image/jpeg" }, { ".jpeg", "image/jpeg" }, { ".webp", "image/webp" },
    };
    auto found = kTypes.find(extension);
    return found == kTypes.end() ? "application/octet-stream" : found->second;
}

void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                           std::string body, const std::vector<std::pair<std::string, std::string>>& headers)
{
    auto* held = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers)
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

PhysicalRect scaled(const GdkRectangle& rect, double scale)
{
    return { static_cast<int>(std::lround(rect.x * scale)), static_cast<int>(std::lround(rect.y * scale)),
             static_cast<int>(std::lround(rect.width * scale)), static_cast<int>(std::lround(rect.height * scale)) };
}

MonitorInfo monitor_info(GdkMonitor* monitor)
{
    MonitorInfo info;
    const char* model = gdk_monitor_get_model(monitor);
    info.name = model ? model : "";
    info.scale_factor = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    info.bounds = scaled(geometry, info.scale_factor);
    GdkRectangle work_area;
    gdk_monitor_get_workarea(monitor, &work_area);
    info.work_area = scaled(work_area, info.scale_factor);
    return info;
}

} // namespace

// ---------------------------------------------------------------------------
// Replies

struct Reply::State {
    std::shared_ptr<MainLoop> loop;
    WebKitScriptMessageReply* reply { nullptr };
    JSCContext* context { nullptr };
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
        WebKitScriptMessageReply* held_reply = std::exchange(reply, nullptr);
        JSCContext* held_context = std::exchange(context, nullptr);
        if (!held_reply)
            return;
        auto deliver = [held_reply, held_context, text = std::move(text)] {
            JSCValue* value = jsc_value_new_string(held_context, text.c_str());
            webkit_script_message_reply_return_value(held_reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(held_reply);
            g_object_unref(held_context);
        };
        if (loop->is_main_thread() && !loop->has_ended())
            deliver();
        else
            loop->post(std::move(deliver));   // once the loop has ended the page is gone too
    }
};

void Reply::resolve(nlohmann::json value)
{
    if (!m_state)
        return;
    m_state->send(json_text({ { "ok", true }, { "value", std::move(value) } }));
    m_state.reset();
}

void Reply::reject(std::string error)
{
    if (!m_state)
        return;
    m_state->send(json_text({ { "ok", false }, { "error", std::move(error) } }));
    m_state.reset();
}

// ---------------------------------------------------------------------------
// The application

struct Window::Native {
    GtkWidget* window { nullptr };
    WebKitWebView* view { nullptr };
    WindowConfig config;
    std::map<std::string, std::set<std::uint64_t>> listeners;
    std::vector<std::string> dragged_paths;
};

struct App::Impl {
    App& app;
    AppConfig config;
    std::shared_ptr<MainLoop> loop { std::make_shared<MainLoop>() };
    TaskPool pool { "tobrin-blocking" };
    StateRegistry state;
    AssetScope scope;
    WebKitWebContext* context { nullptr };

    mutable std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;

    CommandHandler command_handler;
    std::function<void(Window&, WindowEvent&)> window_event_handler;
    std::function<void(Window&, const std::string&)> page_load_handler;
    std::vector<std::function<void()>> exit_handlers;
    std::map<std::string, std::map<std::string, PluginCommand>> plugins;
    std::atomic<std::uint64_t> next_listener_id { 1 };

    Impl(App& owner, AppConfig configuration)
        : app(owner)
        , config(std::move(configuration))
    {
    }

    void setup_context();
    void register_builtin_plugins();
    std::expected<std::shared_ptr<Window>, DesktopError> build_window(const WindowConfig&);
    void dispatch(Window&, Invocation, Reply&);
    void deliver(Window&, std::string_view event, const std::string& payload_json);
    void forget(Window&);
    void fire(Window& window, WindowEvent& event)
    {
        if (window_event_handler)
            window_event_handler(window, event);
    }

    static void serve_app(WebKitURISchemeRequest*, gpointer);
    static void serve_asset(WebKitURISchemeRequest*, gpointer);
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
};

// Signal handlers receive the window's shared handle through this box, so a
// handler never outlives the handle it uses.
struct WindowRef {
    App::Impl* impl;
    std::weak_ptr<Window> window;
};

void App::Impl::setup_context()
{
    if (config.webview_data_dir) {
        std::string data = (*config.webview_data_dir / "data").string();
        std::string cache = (*config.webview_data_dir / "cache").string();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                            "base-cache-directory", cache.c_str(),
                                                                            nullptr);
        context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
    } else {
        context = webkit_web_context_new();
    }
    webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), &Impl::serve_app, this, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), &Impl::serve_asset, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (std::string_view scheme : { kAppScheme, kAssetScheme }) {
        std::string name(scheme);
        // Without both, crossorigin module scripts and media from our schemes do not load.
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }

    if (config.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             auto* self = static_cast<Impl*>(data);
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, self->config.product_name.c_str());
                             webkit_application_info_set_version(info, 0, 1, 0);
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer inner) -> WebKitWebView* {
                                                  auto* impl = static_cast<Impl*>(inner);
                                                  std::shared_ptr<Window> window;
                                                  {
                                                      std::lock_guard lock(impl->windows_mutex);
                                                      if (!impl->windows.empty())
                                                          window = impl->windows.begin()->second;
                                                  }
                                                  if (!window && !impl->config.windows.empty())
                                                      window = impl->build_window(impl->config.windows.front()).value_or(nullptr);
                                                  return window && window->m_native ? window->m_native->view : nullptr;
                                              }),
                                              self);
                         }),
                         this);
    }
}

void App::Impl::serve_app(WebKitURISchemeRequest* request, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    g_object_ref(request);
    // Decompressing the largest script takes milliseconds: off the main thread.
    auto loop = self->loop;
    bool queued = self->pool.spawn([self, loop, request, path] {
        auto response = serve_app_request(self->config.assets, self->config.content_security_policy, path);
        loop->post([request, response = std::move(response)]() mutable {
            std::vector<std::pair<std::string, std::string>> headers;
            if (response.content_security_policy)
                headers.emplace_back("Content-Security-Policy", *response.content_security_policy);
            finish_scheme_request(request, response.status, response.content_type, std::move(response.body), headers);
            g_object_unref(request);
        });
    });
    if (!queued)
        g_object_unref(request);
}

void App::Impl::serve_asset(WebKitURISchemeRequest* request, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    auto requested = asset_request_path(raw_path ? raw_path : "");
    auto file = self->scope.resolve(requested);
    if (!file) {
        TOBRIN_LOG_WARN(kLogTarget, "asset protocol: refused {}", requested.string());
        // With the CORS header the page learns it was refused, not a network error.
        finish_scheme_request(request, 403, "text/plain", "forbidden",
                              { { "Access-Control-Allow-Origin", std::string(kAppOrigin) } });
        return;
    }
    int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        finish_scheme_request(request, 404, "text/plain", "not found",
                              { { "Access-Control-Allow-Origin", std::string(kAppOrigin) } });
        return;
    }
    auto size = static_cast<std::uint64_t>(info.st_size);
    const char* range_header = nullptr;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
        range_header = soup_message_headers_get_one(headers, "Range");
    ByteRange range {};
    RangeParse parsed = range_header ? parse_byte_range(range_header, size, range) : RangeParse::Whole;
    // Pages fetch these across origins (app:// to asset://): only our own may read them.
    std::vector<std::pair<std::string, std::string>> headers { { "Accept-Ranges", "bytes" },
                                                               { "Access-Control-Allow-Origin", std::string(kAppOrigin) } };
    if (parsed == RangeParse::Unsatisfiable) {
        ::close(fd);
        headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
        finish_scheme_request(request, 416, "text/plain", "", headers);
        return;
    }
    if (parsed == RangeParse::Whole) {
        range = { 0, size == 0 ? 0 : size - 1 };
    }
    std::uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
    int status = parsed == RangeParse::Partial ? 206 : 200;
    if (status == 206 && length > kMaxRangeBytes) {
        length = kMaxRangeBytes;
        range.last = range.first + length - 1;
    }
    std::string body(length, '\0');
    std::uint64_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd, body.data() + done, length - done, static_cast<off_t>(range.first + done));
        if (got <= 0)
            break;
        done += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    body.resize(done);
    if (status == 206)
        headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.first + done - 1, size));
    finish_scheme_request(request, status, media_type_of(*file), std::move(body), headers);
}

gboolean App::Impl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data)
{
    auto* ref = static_cast<WindowRef*>(data);
    auto window = ref->window.lock();
    auto state = std::make_shared<Reply::State>();
    state->loop = ref->impl->loop;
    state->reply = webkit_script_message_reply_ref(reply);
    state->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    Reply answer(std::move(state));
    if (!window) {
        answer.reject("window is gone");
        return TRUE;
    }
    Invocation invocation;
    bool valid = false;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        auto message = nlohmann::json::parse(text, nullptr, false);
        g_free(text);
        if (message.is_object() && message.contains("cmd") && message["cmd"].is_string()) {
            invocation.command = message["cmd"].get<std::string>();
            invocation.args = message.contains("args") && !message["args"].is_null() ? message["args"]
                                                                                     : nlohmann::json::object();
            valid = true;
        }
    }
    if (!valid) {
        answer.reject("malformed page call");
        return TRUE;
    }
    ref->impl->dispatch(*window, std::move(invocation), answer);
    return TRUE;
}

void App::Impl::dispatch(Window& window, Invocation invocation, Reply& reply)
{
    const char* uri = window.m_native && window.m_native->view ? webkit_web_view_get_uri(window.m_native->view) : nullptr;
    invocation.page_url = uri ? uri : "";
    invocation.window_label = window.label();
    // The web view carries its window's label: one web view per window.
    auto checked = check_page_call(config.capability, invocation.command, window.label(), window.label(),
                                   invocation.page_url);
    if (!checked) {
        TOBRIN_LOG_WARN(kLogTarget, "page call refused: {}", checked.error());
        reply.reject(checked.error());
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
        TOBRIN_LOG_ERROR(kLogTarget, "command {} failed: {}", invocation.command, error.what());
        reply.reject(error.what());
    }
}

gboolean App::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data)
{
    auto* ref = static_cast<WindowRef*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    WebKitNavigationAction* action
        = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* raw_uri = webkit_uri_request_get_uri(request);
    std::string uri = raw_uri ? raw_uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_local_page(uri))
        return FALSE;

    // Links meant for a new window (target "_blank", or clicked with Ctrl or Shift)
    // go to the system's handler when the opener's scope allows their address.
    bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    bool external = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
        || (link && (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
    webkit_policy_decision_ignore(decision);
    if (external && webkit_navigation_action_is_user_gesture(action)
        && check_open_url(call_scope(ref->impl->config.capability, "opener", {}), uri)) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
            TOBRIN_LOG_WARN(kLogTarget, "cannot open {}: {}", uri, error ? error->message : "unknown error");
            g_clear_error(&error);
        }
        return TRUE;
    }
    TOBRIN_LOG_WARN(kLogTarget, "navigation blocked: {}", uri);
    return TRUE;
}

void App::Impl::deliver(Window& window, std::string_view event, const std::string& payload_json)
{
    if (!window.m_native || !window.m_native->view)
        return;
    auto listeners = window.m_native->listeners.find(std::string(event));
    if (listeners == window.m_native->listeners.end() || listeners->second.empty())
        return;
    // The payload goes in as an argument, never as script text: nothing in it can
    // end the string or the script it would have been pasted into.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(std::string(event).c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    webkit_web_view_call_async_javascript_function(window.m_native->view,
                                                   "window.__TOBRIN__.__deliver(event, payload);", -1,
                                                   g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
}

void App::Impl::forget(Window& window)
{
    std::shared_ptr<Window> keep;
    {
        std::lock_guard lock(windows_mutex);
        auto found = windows.find(window.label());
        if (found != windows.end() && found->second.get() == &window) {
            keep = found->second;
            windows.erase(found);
        }
    }
    if (window.m_native) {
        window.m_native->window = nullptr;
        window.m_native->view = nullptr;
    }
}

std::expected<std::shared_ptr<Window>, DesktopError> App::Impl::build_window(const WindowConfig& description)
{
    {
        std::lock_guard lock(windows_mutex);
        if (windows.contains(description.label))
            return std::unexpected(DesktopError(DesktopErrorKind::WindowExists, description.label));
    }
    auto window = std::make_shared<Window>(app, description.label);
    auto& native = *window->m_native;
    native.config = description;

    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(top);
    gtk_window_set_title(gtk_window, description.title.c_str());
    gtk_window_set_default_size(gtk_window, static_cast<int>(description.width), static_cast<int>(description.height));
    gtk_window_set_resizable(gtk_window, description.resizable);
    gtk_window_set_decorated(gtk_window, description.decorations);
    gtk_window_set_deletable(gtk_window, description.closable);
    gtk_window_set_skip_taskbar_hint(gtk_window, description.skip_taskbar);
    gtk_window_set_skip_pager_hint(gtk_window, description.skip_taskbar);
    gtk_window_set_keep_above(gtk_window, description.always_on_top);
    gtk_window_set_accept_focus(gtk_window, description.focusable);
    gtk_window_set_focus_on_map(gtk_window, description.focusable && description.focus);
    if (description.visible_on_all_workspaces)
        gtk_window_stick(gtk_window);
    if (description.center)
        gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    else if (description.x && description.y)
        gtk_window_move(gtk_window, static_cast<int>(*description.x), static_cast<int>(*description.y));
    GdkGeometry hints {};
    int hint_mask = 0;
    if (description.min_width || description.min_height) {
        hints.min_width = static_cast<int>(description.min_width.value_or(0));
        hints.min_height = static_cast<int>(description.min_height.value_or(0));
        hint_mask |= GDK_HINT_MIN_SIZE;
    }
    if (description.max_width || description.max_height) {
        hints.max_width = static_cast<int>(description.max_width.value_or(G_MAXSHORT));
        hints.max_height = static_cast<int>(description.max_height.value_or(G_MAXSHORT));
        hint_mask |= GDK_HINT_MAX_SIZE;
    }
    if (hint_mask)
        gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));
    if (description.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(top);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(top, visual);
        gtk_widget_set_app_paintable(top, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(std::string(kBridgeScript).c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(kMessageHandlerName).c_str(), nullptr);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "is-controlled-by-automation", config.automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (description.transparent) {
        GdkRGBA clear { 0, 0, 0, 0 };
        webkit_web_view_set_background_color(view, &clear);
    }
    // A window that cannot be resized takes its child's requested size and ignores
    // its default size: the web view asks for exactly the described size.
    if (!description.resizable)
        gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(description.width),
                                    static_cast<int>(description.height));
    gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(view));
    native.window = top;
    native.view = view;

    auto connect = [&](gpointer instance, const char* signal, GCallback callback) {
        g_signal_connect_data(instance, signal, callback, new WindowRef { this, window },
                              [](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); },
                              static_cast<GConnectFlags>(0));
    };
    connect(content, ("script-message-with-reply-received::" + std::string(kMessageHandlerName)).c_str(),
            G_CALLBACK(&Impl::on_message));
    connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy));
    connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                auto* ref = static_cast<WindowRef*>(data);
                auto window = ref->window.lock();
                // A new document starts with no listeners; the old page's are gone.
                if (event == WEBKIT_LOAD_COMMITTED && window && window->m_native)
                    window->m_native->listeners.clear();
                if (event != WEBKIT_LOAD_FINISHED)
                    return;
                const char* uri = webkit_web_view_get_uri(view);
                if (window && ref->impl->page_load_handler)
                    ref->impl->page_load_handler(*window, uri ? uri : "");
            }));
    // A page's window.close() (or a driver closing its browsing context) is a close
    // request like the title bar's: the window-event handler may still prevent it.
    connect(view, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
                if (GTK_IS_WINDOW(top))
                    gtk_window_close(GTK_WINDOW(top));
            }));
    connect(view, "script-dialog", G_CALLBACK(+[](WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) -> gboolean {
                auto type = webkit_script_dialog_get_dialog_type(dialog);
                if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
                    return FALSE;
                GtkWidget* parent = gtk_widget_get_toplevel(GTK_WIDGET(view));
                GtkWidget* box = gtk_message_dialog_new(
                    GTK_IS_WINDOW(parent) ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                    type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                    type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                    webkit_script_dialog_get_message(dialog));
                gtk_window_set_modal(GTK_WINDOW(box), TRUE);
                // Titled like the window that asks, so the user knows which one does.
                if (GTK_IS_WINDOW(parent))
                    gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(GTK_WINDOW(parent)));
                gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
                g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                                     auto* dialog = static_cast<WebKitScriptDialog*>(data);
                                     if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                                         webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
                                     webkit_script_dialog_close(dialog);
                                     webkit_script_dialog_unref(dialog);
                                     gtk_widget_destroy(GTK_WIDGET(box));
                                 }),
                                 webkit_script_dialog_ref(dialog));
                gtk_widget_show(box);
                return TRUE;
            }));
    if (description.drag_drop_enabled) {
        // These run before WebKit's own handlers, which still deliver the page's DOM
        // drag events; the page additionally learns the dropped files' paths.
        connect(view, "drag-data-received",
                G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer user) {
                    auto* ref = static_cast<WindowRef*>(user);
                    auto window = ref->window.lock();
                    if (!window || !window->m_native)
                        return;
                    gchar** uris = gtk_selection_data_get_uris(data);
                    bool entering = window->m_native->dragged_paths.empty();
                    window->m_native->dragged_paths.clear();
                    for (gchar** uri = uris; uri && *uri; ++uri)
                        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                            window->m_native->dragged_paths.emplace_back(path);
                            g_free(path);
                        }
                    g_strfreev(uris);
                    if (entering && !window->m_native->dragged_paths.empty())
                        window->emit(kDragEnterEvent, { { "type", "enter" }, { "paths", window->m_native->dragged_paths } });
                }));
        connect(view, "drag-drop", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer user) -> gboolean {
                    auto* ref = static_cast<WindowRef*>(user);
                    auto window = ref->window.lock();
                    if (window && window->m_native && !window->m_native->dragged_paths.empty()) {
                        window->emit(kDragDropEvent, { { "type", "drop" },
                                                       { "paths", window->m_native->dragged_paths },
                                                       { "position", { { "x", x }, { "y", y } } } });
                        window->m_native->dragged_paths.clear();
                    }
                    return FALSE;
                }));
        connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer user) {
                    auto* ref = static_cast<WindowRef*>(user);
                    auto window = ref->window.lock();
                    if (window && window->m_native && !window->m_native->dragged_paths.empty())
                        window->emit(kDragLeaveEvent, { { "type", "leave" } });
                }));
    } else {
        gtk_drag_dest_unset(GTK_WIDGET(view));
    }
    connect(top, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                auto* ref = static_cast<WindowRef*>(data);
                auto window = ref->window.lock();
                if (!window)
                    return FALSE;
                WindowEvent event { WindowEventKind::CloseRequested };
                ref->impl->fire(*window, event);
                return event.close_prevented() ? TRUE : FALSE;
            }));
    connect(top, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                auto* ref = static_cast<WindowRef*>(data);
                auto window = ref->window.lock();
                if (!window)
                    return;
                ref->impl->forget(*window);
                WindowEvent event { WindowEventKind::Destroyed };
                ref->impl->fire(*window, event);
            }));
    connect(top, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                auto* ref = static_cast<WindowRef*>(data);
                if (auto window = ref->window.lock()) {
                    WindowEvent event { WindowEventKind::Focused };
                    ref->impl->fire(*window, event);
                }
                return FALSE;
            }));
    connect(top, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                auto* ref = static_cast<WindowRef*>(data);
                if (auto window = ref->window.lock()) {
                    WindowEvent event { WindowEventKind::Unfocused };
                    ref->impl->fire(*window, event);
                }
                return FALSE;
            }));

    {
        std::lock_guard lock(windows_mutex);
        windows.emplace(description.label, window);
    }
    std::string page = description.url;
    while (page.starts_with('/'))
        page.erase(0, 1);
    webkit_web_view_load_uri(view, (std::string(kAppOrigin) + "/" + page).c_str());
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(top);
    // What the window manager offers in the title bar and menu. With GDK_FUNC_ALL
    // set, the other bits name what to take away.
    int removed = (description.maximizable ? 0 : GDK_FUNC_MAXIMIZE) | (description.minimizable ? 0 : GDK_FUNC_MINIMIZE)
        | (description.closable ? 0 : GDK_FUNC_CLOSE) | (description.resizable ? 0 : GDK_FUNC_RESIZE);
    if (removed)
        gdk_window_set_functions(gtk_widget_get_window(top), static_cast<GdkWMFunction>(GDK_FUNC_ALL | removed));
    if (description.visible) {
        gtk_widget_show(top);
        if (description.focus && description.focusable)
            gtk_window_present(gtk_window);
    }
    return window;
}

void App::Impl::register_builtin_plugins()
{
    plugins["event"]["listen"] = [this](PluginCall& call) {
        const auto& args = call.invocation.args;
        if (!args.contains("event") || !args["event"].is_string()) {
            call.reply.reject(fmt::format("invalid args `event` for command `listen`: expected a string"));
            return;
        }
        auto window = app.window(call.invocation.window_label);
        if (!window || !window->m_native) {
            call.reply.reject("window is gone");
            return;
        }
        std::uint64_t id = next_listener_id++;
        window->m_native->listeners[args["event"].get<std::string>()].insert(id);
        call.reply.resolve(id);
    };
    plugins["event"]["unlisten"] = [this](PluginCall& call) {
        const auto& args = call.invocation.args;
        if (!args.contains("event") || !args["event"].is_string() || !args.contains("eventId")
            || !args["eventId"].is_number_unsigned()) {
            call.reply.reject("invalid args `eventId` for command `unlisten`: expected an event and a number");
            return;
        }
        if (auto window = app.window(call.invocation.window_label); window && window->m_native) {
            auto& ids = window->m_native->listeners[args["event"].get<std::string>()];
            ids.erase(args["eventId"].get<std::uint64_t>());
        }
        call.reply.resolve(nullptr);
    };
    auto emit_from_page = [this](PluginCall& call, bool to_one) {
        const auto& args = call.invocation.args;
        if (!args.contains("event") || !args["event"].is_string() || (to_one && !(args.contains("target") && args["target"].is_string()))) {
            call.reply.reject("invalid args `event` for command `emit`: expected a string");
            return;
        }
        auto payload = args.contains("payload") ? args["payload"] : nlohmann::json(nullptr);
        if (to_one)
            app.emit_to(args["target"].get<std::string>(), args["event"].get<std::string>(), payload);
        else
            app.emit(args["event"].get<std::string>(), payload);
        call.reply.resolve(nullptr);
    };
    plugins["event"]["emit"] = [emit_from_page](PluginCall& call) { emit_from_page(call, false); };
    plugins["event"]["emit_to"] = [emit_from_page](PluginCall& call) { emit_from_page(call, true); };
    plugins["app"]["name"] = [this](PluginCall& call) { call.reply.resolve(config.product_name); };
    plugins["app"]["version"] = [this](PluginCall& call) { call.reply.resolve(config.version); };
    plugins["app"]["identifier"] = [this](PluginCall& call) { call.reply.resolve(config.identifier); };
    plugins["app"][std::string(kFrameworkVersionCommand)] = [](PluginCall& call) { call.reply.resolve("0.1.0"); };
}

// ---------------------------------------------------------------------------
// App

App::App(AppConfig config)
    : m_impl(std::make_unique<Impl>(*this, std::move(config)))
{
}

App::~App()
{
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
    {
        std::lock_guard lock(m_impl->windows_mutex);
        windows.swap(m_impl->windows);
    }
    for (auto& [label, window] : windows)
        if (window->m_native && window->m_native->window) {
            GtkWidget* widget = window->m_native->window;
            window->m_native->window = nullptr;
            window->m_native->view = nullptr;
            gtk_widget_destroy(widget);
        }
    if (m_impl->context)
        g_object_unref(m_impl->context);
}

std::expected<std::unique_ptr<App>, DesktopError> App::create(AppConfig config)
{
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(DesktopError(DesktopErrorKind::WindowBuild, "cannot open the display"));
    std::unique_ptr<App> app(new App(std::move(config)));
    app->m_impl->setup_context();
    app->m_impl->register_builtin_plugins();
    return app;
}

int App::run(SetupHook setup)
{
    m_impl->loop->post([this, setup = std::move(setup)] {
        if (!setup)
            return;
        auto done = setup(*this);
        if (!done) {
            TOBRIN_LOG_ERROR(kLogTarget, "setup failed: {}", done.error());
            exit(1);
        }
    });
    int code = m_impl->loop->run();
    for (auto& handler : m_impl->exit_handlers)
        handler();
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
    {
        std::lock_guard lock(m_impl->windows_mutex);
        windows = m_impl->windows;
    }
    for (auto& [label, window] : windows)
        if (window->m_native && window->m_native->window)
            gtk_widget_destroy(window->m_native->window);
    return code;
}

void App::exit(int code) { m_impl->loop->exit(code); }
const AppConfig& App::config() const { return m_impl->config; }
MainLoop& App::main_loop() { return *m_impl->loop; }
TaskPool& App::pool() { return m_impl->pool; }
StateRegistry& App::state() { return m_impl->state; }
AssetScope& App::asset_scope() { return m_impl->scope; }

std::expected<std::shared_ptr<Window>, DesktopError> App::build_window(const WindowConfig& description)
{
    std::expected<std::shared_ptr<Window>, DesktopError> result
        = std::unexpected(DesktopError(DesktopErrorKind::LoopEnded));
    if (!m_impl->loop->post_and_wait([&] { result = m_impl->build_window(description); }))
        return std::unexpected(DesktopError(DesktopErrorKind::LoopEnded));
    return result;
}

std::shared_ptr<Window> App::window(std::string_view label) const
{
    std::lock_guard lock(m_impl->windows_mutex);
    auto found = m_impl->windows.find(label);
    return found == m_impl->windows.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<Window>> App::windows() const
{
    std::lock_guard lock(m_impl->windows_mutex);
    std::vector<std::shared_ptr<Window>> all;
    for (const auto& [label, window] : m_impl->windows)
        all.push_back(window);
    return all;
}

void App::emit(std::string_view event, const nlohmann::json& payload)
{
    m_impl->loop->post([impl = m_impl.get(), event = std::string(event), text = json_text(payload)] {
        std::vector<std::shared_ptr<Window>> targets;
        {
            std::lock_guard lock(impl->windows_mutex);
            for (const auto& [label, window] : impl->windows)
                targets.push_back(window);
        }
        for (auto& window : targets)
            impl->deliver(*window, event, text);
    });
}

void App::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload)
{
    m_impl->loop->post([impl = m_impl.get(), label = std::string(label), event = std::string(event),
                        text = json_text(payload)] {
        if (auto window = impl->app.window(label))
            impl->deliver(*window, event, text);
    });
}

std::optional<PhysicalPosition> App::cursor_position()
{
    auto result = m_impl->loop->call([]() -> std::optional<PhysicalPosition> {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer)
            return std::nullopt;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
        int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
        return PhysicalPosition { x * scale, y * scale };
    });
    return result ? *result : std::nullopt;
}

std::vector<MonitorInfo> App::monitors()
{
    auto result = m_impl->loop->call([] {
        std::vector<MonitorInfo> all;
        GdkDisplay* display = gdk_display_get_default();
        for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
            all.push_back(monitor_info(gdk_display_get_monitor(display, i)));
        return all;
    });
    return result.value_or(std::vector<MonitorInfo> {});
}

std::optional<MonitorInfo> App::primary_monitor()
{
    auto result = m_impl->loop->call([]() -> std::optional<MonitorInfo> {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor)
            return std::nullopt;
        return monitor_info(monitor);
    });
    return result ? *result : std::nullopt;
}

std::optional<MonitorInfo> App::monitor_from_point(PhysicalPosition point)
{
    for (const auto& monitor : monitors()) {
        const auto& b = monitor.bounds;
        if (point.x >= b.x && point.y >= b.y && point.x < b.x + b.width && point.y < b.y + b.height)
            return monitor;
    }
    return std::nullopt;
}

void App::set_command_handler(CommandHandler handler) { m_impl->command_handler = std::move(handler); }
void App::on_window_event(std::function<void(Window&, WindowEvent&)> handler)
{
    m_impl->window_event_handler = std::move(handler);
}
void App::on_page_load(std::function<void(Window&, const std::string&)> handler)
{
    m_impl->page_load_handler = std::move(handler);
}
void App::on_exit(std::function<void()> handler) { m_impl->exit_handlers.push_back(std::move(handler)); }
void App::register_plugin_command(std::string plugin, std::string command, PluginCommand handler)
{
    m_impl->plugins[std::move(plugin)][std::move(command)] = std::move(handler);
}

// ---------------------------------------------------------------------------
// Window

Window::Window(App& app, std::string label)
    : m_app(app)
    , m_label(std::move(label))
    , m_native(std::make_unique<Native>())
{
}

Window::~Window() = default;

template<typename T, typename F>
std::expected<T, DesktopError> Window::on_main(F&& body)
{
    std::expected<T, DesktopError> result = std::unexpected(DesktopError(DesktopErrorKind::WindowNotFound, m_label));
    bool ran = m_app.main_loop().post_and_wait([&] {
        if (m_native && m_native->window)
            result = body(GTK_WINDOW(m_native->window));
    });
    if (!ran)
        return std::unexpected(DesktopError(DesktopErrorKind::LoopEnded));
    return result;
}

namespace {
using Done = std::expected<void, DesktopError>;
double window_scale(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }
}

Done Window::show()
{
    return on_main<void>([](GtkWindow* window) -> Done {
        gtk_widget_show(GTK_WIDGET(window));
        return {};
    });
}

Done Window::hide()
{
    return on_main<void>([](GtkWindow* window) -> Done {
        gtk_widget_hide(GTK_WIDGET(window));
        return {};
    });
}

Done Window::set_focus()
{
    return on_main<void>([](GtkWindow* window) -> Done {
        gtk_window_present(window);
        return {};
    });
}

Done Window::unminimize()
{
    return on_main<void>([](GtkWindow* window) -> Done {
        gtk_window_deiconify(window);
        return {};
    });
}

Done Window::close()
{
    return on_main<void>([](GtkWindow* window) -> Done {
        gtk_window_close(window);
        return {};
    });
}

Done Window::destroy()
{
    return on_main<void>([](GtkWindow* window) -> Done {
        gtk_widget_destroy(GTK_WIDGET(window));
        return {};
    });
}

std::expected<bool, DesktopError> Window::is_visible()
{
    return on_main<bool>([](GtkWindow* window) -> std::expected<bool, DesktopError> {
        return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
    });
}

std::expected<bool, DesktopError> Window::is_minimized()
{
    return on_main<bool>([](GtkWindow* window) -> std::expected<bool, DesktopError> {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    });
}

std::expected<bool, DesktopError> Window::is_focused()
{
    return on_main<bool>([](GtkWindow* window) -> std::expected<bool, DesktopError> {
        return gtk_window_is_active(window) != FALSE;
    });
}

Done Window::set_size(double width, double height)
{
    return on_main<void>([&](GtkWindow* window) -> Done {
        int w = std::max(1, static_cast<int>(width));
        int h = std::max(1, static_cast<int>(height));
        if (!gtk_window_get_resizable(window) && m_native->view)
            gtk_widget_set_size_request(GTK_WIDGET(m_native->view), w, h);
        gtk_window_resize(window, w, h);
        return {};
    });
}

Done Window::set_position(PhysicalPosition position)
{
    return on_main<void>([&](GtkWindow* window) -> Done {
        double scale = window_scale(window);
        gtk_window_move(window, static_cast<int>(position.x / scale), static_cast<int>(position.y / scale));
        return {};
    });
}

// The window's frame (decorations included) in physical pixels.
static std::expected<PhysicalRect, DesktopError> physical_frame(GtkWindow* window)
{
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk)
        return std::unexpected(DesktopError(DesktopErrorKind::WindowNotFound, "not realized"));
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return scaled(frame, window_scale(window));
}

std::expected<PhysicalPosition, DesktopError> Window::outer_position()
{
    return on_main<PhysicalPosition>([](GtkWindow* window) -> std::expected<PhysicalPosition, DesktopError> {
        auto frame = physical_frame(window);
        if (!frame)
            return std::unexpected(frame.error());
        return PhysicalPosition { frame->x, frame->y };
    });
}

std::expected<PhysicalSize, DesktopError> Window::outer_size()
{
    return on_main<PhysicalSize>([](GtkWindow* window) -> std::expected<PhysicalSize, DesktopError> {
        auto frame = physical_frame(window);
        if (!frame)
            return std::unexpected(frame.error());
        return PhysicalSize { frame->width, frame->height };
    });
}

std::expected<PhysicalSize, DesktopError> Window::inner_size()
{
    return on_main<PhysicalSize>([](GtkWindow* window) -> std::expected<PhysicalSize, DesktopError> {
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        double scale = window_scale(window);
        return PhysicalSize { static_cast<int>(width * scale), static_cast<int>(height * scale) };
    });
}

std::expected<double, DesktopError> Window::scale_factor()
{
    return on_main<double>([](GtkWindow* window) -> std::expected<double, DesktopError> { return window_scale(window); });
}

std::expected<std::optional<MonitorInfo>, DesktopError> Window::current_monitor()
{
    using Result = std::expected<std::optional<MonitorInfo>, DesktopError>;
    return on_main<std::optional<MonitorInfo>>([](GtkWindow* window) -> Result {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk) : nullptr;
        if (!monitor)
            return std::optional<MonitorInfo> {};
        return std::optional<MonitorInfo>(monitor_info(monitor));
    });
}

Done Window::set_ignore_cursor_events(bool ignore)
{
    if (ignore)
        return set_input_region(PhysicalRect { 0, 0, 0, 0 });
    return set_input_region(std::nullopt);
}

Done Window::set_input_region(std::optional<PhysicalRect> region)
{
    return on_main<void>([&](GtkWindow* window) -> Done {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        if (!gdk)
            return std::unexpected(DesktopError(DesktopErrorKind::WindowNotFound, "not realized"));
        // Synced, not only queued: the pointer may cross the edge right after this
        // returns, and the caller counts on the new shape being in force.
        if (!region) {
            gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
            gdk_display_sync(gdk_window_get_display(gdk));
            return {};
        }
        double scale = window_scale(window);
        cairo_rectangle_int_t rect { static_cast<int>(region->x / scale), static_cast<int>(region->y / scale),
                                     static_cast<int>(region->width / scale), static_cast<int>(region->height / scale) };
        cairo_region_t* shape = rect.width > 0 && rect.height > 0 ? cairo_region_create_rectangle(&rect)
                                                                  : cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, shape, 0, 0);
        cairo_region_destroy(shape);
        gdk_display_sync(gdk_window_get_display(gdk));
        return {};
    });
}

Done Window::set_webview_visible(bool visible)
{
    return on_main<void>([&](GtkWindow*) -> Done {
        gtk_widget_set_visible(GTK_WIDGET(m_native->view), visible);
        return {};
    });
}

std::expected<std::string, DesktopError> Window::url()
{
    return on_main<std::string>([&](GtkWindow*) -> std::expected<std::string, DesktopError> {
        const char* uri = webkit_web_view_get_uri(m_native->view);
        return std::string(uri ? uri : "");
    });
}

void Window::emit(std::string_view event, const nlohmann::json& payload)
{
    m_app.emit_to(m_label, event, payload);
}

} // namespace tobrin::desktop
