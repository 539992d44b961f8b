#include "desktop/app_impl.h"
#include "desktop/bridge_script.h"
#include "desktop/page_call.h"

#include "tobrin-base/json_text.h"
#include "tobrin-base/log.h"

#include <fmt/format.h>

namespace tobrin::desktop {

std::string json_text(const nlohmann::json& value)
{
    return base::compact_json(value);
}

// Every answer travels back as text through webkit_script_message_reply_return_error_message,
// and the bridge script reads {"ok": ...} out of it. The value path is not safe for
// an answer given later: WebKit reads a reply's JSCValue against its own shared
// JavaScript context of that moment, which it drops after ten idle seconds and
// replaces with one on a new virtual machine. A value made in the context that came
// with the message would then be a cell of one machine read under another's lock.
// Text involves no JavaScript value on this side at all, whatever the size or delay.
struct Reply::State {
    std::shared_ptr<MainLoop> loop;
    WebKitScriptMessageReply* reply { nullptr };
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
        if (!held_reply)
            return;
        // WebKit reads the text as UTF-8 up to its first zero byte, and makes nothing
        // of invalid text (the page would see no answer at all).
        if (!g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr))
            text = json_text({ { "ok", false }, { "error", "the command's answer is not valid text" } });
        auto deliver = [held_reply, text = std::move(text)] {
            webkit_script_message_reply_return_error_message(held_reply, text.c_str());
            webkit_script_message_reply_unref(held_reply);
        };
        // The reply is answered and released on the main thread only: WebKit sends it
        // from there. Once the loop has ended the page is gone too, and the reply is
        // left as it is.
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

std::expected<Invocation, DesktopError> parse_page_call(JSCValue* value)
{
    if (!jsc_value_is_string(value))
        return std::unexpected(DesktopError(DesktopErrorKind::PageCallMalformed, "not JSON text"));
    char* text = jsc_value_to_string(value);
    auto call = read_page_call(text);
    g_free(text);
    if (!call)
        return std::unexpected(std::move(call.error()));
    Invocation invocation;
    invocation.command = std::move(call->command);
    invocation.args = std::move(call->args);
    return invocation;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* ref = static_cast<WindowRef*>(data);
    auto state = std::make_shared<Reply::State>();
    state->loop = ref->impl->loop;
    state->reply = webkit_script_message_reply_ref(reply);
    Reply answer(std::move(state));
    auto window = ref->window.lock();
    if (!window) {
        answer.reject("window is gone");
        return TRUE;
    }
    auto invocation = parse_page_call(value);
    if (!invocation) {
        std::string refusal = invocation.error().describe();
        TOBRIN_LOG_WARN(kAppLogTarget, "{} (window {})", refusal, window->label());
        answer.reject(std::move(refusal));
        return TRUE;
    }
    ref->impl->dispatch(*window, std::move(*invocation), answer);
    return TRUE;
}

} // namespace

WebKitUserContentManager* make_bridge_content_manager()
{
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(std::string(kBridgeScript).c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(kMessageHandlerName).c_str(), nullptr);
    return content;
}

void App::Impl::connect_page_bridge(const std::shared_ptr<Window>& window)
{
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window->m_native->view);
    connect_for(window, content, ("script-message-with-reply-received::" + std::string(kMessageHandlerName)).c_str(),
                G_CALLBACK(&on_message));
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
        TOBRIN_LOG_WARN(kAppLogTarget, "page call refused: {}", checked.error().describe());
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
    webkit_web_view_call_async_javascript_function(
        window.m_native->view, "window.__TOBRIN__.__deliver(event, payload);", -1, g_variant_builder_end(&builder),
        nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace tobrin::desktop
