/*
 * Fills the plugin table with the handlers that answer a page's `event` and `app` commands. The
 * event handlers check the call's arguments, then change the calling window's listener ids or pass
 * an event on to the app, while the app handlers answer with fixed values or values from the
 * config. The outcome goes back through the call's reply, as a value or a rejection.
 */
#include "desktop/app_impl.h"

#include <fmt/format.h>

namespace tobrin::desktop {

// The stored handlers capture `this`, so they must not run after this Impl is destroyed.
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
        // One counter serves all windows and event names, so two registrations under different
        // events still get different ids.
        std::uint64_t id = next_listener_id++;
        std::string event = args["event"].get<std::string>();
        window->m_native->listeners[event].insert(id);
        call.reply.resolve(id);
        // They may have changed since the document started with them.
        if (event == kDesktopPreferencesEvent && desktop_preferences)
            deliver(*window, event, page_preferences_json(desktop_preferences->current()));
    };
    plugins["event"]["unlisten"] = [this](PluginCall& call) {
        const auto& args = call.invocation.args;
        if (!args.contains("event") || !args["event"].is_string() || !args.contains("eventId")
            || !args["eventId"].is_number_unsigned()) {
            call.reply.reject("invalid args `eventId` for command `unlisten`: expected an event and a number");
            return;
        }
        // Removing is idempotent: an unknown id erases nothing, and a window that has already gone
        // still gets a successful reply.
        if (auto window = app.window(call.invocation.window_label); window && window->m_native) {
            auto& ids = window->m_native->listeners[args["event"].get<std::string>()];
            ids.erase(args["eventId"].get<std::uint64_t>());
        }
        call.reply.resolve(nullptr);
    };
    // Shared body of `emit` and `emit_to`; only the latter needs a string `target`.
    auto emit_from_page = [this](PluginCall& call, bool to_one) {
        const auto& args = call.invocation.args;
        if (!args.contains("event") || !args["event"].is_string()
            || (to_one && !(args.contains("target") && args["target"].is_string()))) {
            call.reply.reject("invalid args `event` for command `emit`: expected a string");
            return;
        }
        // An event sent without a payload carries JSON null.
        auto payload = args.contains("payload") ? args["payload"] : nlohmann::json(nullptr);
        if (to_one)
            app.emit_to(args["target"].get<std::string>(), args["event"].get<std::string>(), payload);
        else
            app.emit(args["event"].get<std::string>(), payload);
        call.reply.resolve(nullptr);
    };
    // Both handlers hold their own copy of the lambda, as the local one ends with this function.
    plugins["event"]["emit"] = [emit_from_page](PluginCall& call) { emit_from_page(call, false); };
    plugins["event"]["emit_to"] = [emit_from_page](PluginCall& call) { emit_from_page(call, true); };
    plugins["app"]["name"] = [this](PluginCall& call) { call.reply.resolve(config.product_name); };
    plugins["app"]["version"] = [this](PluginCall& call) { call.reply.resolve(config.version); };
    plugins["app"]["identifier"] = [this](PluginCall& call) { call.reply.resolve(config.identifier); };
    plugins["app"][std::string(kFrameworkVersionCommand)] = [](PluginCall& call) { call.reply.resolve("0.1.0"); };
}

} // namespace tobrin::desktop
