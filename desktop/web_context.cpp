#include "desktop/app_impl.h"

namespace tobrin::desktop {

namespace {

// A driver asks for the web view it drives: the first window, built from the
// first description when none is open yet.
WebKitWebView* web_view_for_automation(WebKitAutomationSession*, gpointer data)
{
    auto* impl = static_cast<App::Impl*>(data);
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(impl->windows_mutex);
        if (!impl->windows.empty())
            window = impl->windows.begin()->second;
    }
    if (!window && !impl->config.windows.empty())
        window = impl->build_window(impl->config.windows.front()).value_or(nullptr);
    auto* native = window ? App::Impl::native(*window) : nullptr;
    return native ? native->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    auto* impl = static_cast<App::Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->config.product_name.c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&web_view_for_automation), impl);
}

} // namespace

void App::Impl::setup_context()
{
    desktop_preferences = std::make_unique<DesktopPreferencesWatch>(
        [this](const DesktopPreferences& preferences) { hand_desktop_preferences_to_pages(preferences); });
    if (config.webview_data_dir) {
        std::string data = (*config.webview_data_dir / "data").string();
        std::string cache = (*config.webview_data_dir / "cache").string();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
    } else {
        context = webkit_web_context_new();
    }
    // The pages are the program's own and local: no page cache, small memory caches.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_schemes();
    if (config.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(&on_automation_started), this);
    }
}

void App::Impl::hand_desktop_preferences_to_pages(const DesktopPreferences& preferences)
{
    {
        // The next document of each view starts with them.
        std::lock_guard lock(windows_mutex);
        for (const auto& [label, window] : windows)
            if (auto* native = App::Impl::native(*window); native && native->view)
                replace_bridge_script(webkit_web_view_get_user_content_manager(native->view), preferences);
    }
    // The ones shown now hear of them as an event: no script is run from here (a
    // script's result would start a JavaScript machine in this process).
    app.emit_json_text(kDesktopPreferencesEvent, page_preferences_json(preferences));
}

} // namespace tobrin::desktop
