#include "desktop/app_impl.h"

#include "tobrin-base/log.h"
#include "tobrin-base/private_folders.h"

#include <filesystem>
#include <system_error>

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

// Takes group's and others' access away from `folder` and everything in it; a link
// is left as it is (what it names is not ours to change).
void keep_to_owner(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    auto tighten = [](const fs::path& path, const fs::file_status& status) {
        if (fs::is_symlink(status)
            || (status.permissions() & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none)
            return;
        std::error_code error;
        fs::permissions(path, status.permissions() & fs::perms::owner_all, fs::perm_options::replace, error);
    };
    std::error_code error;
    tighten(folder, fs::symlink_status(folder, error));
    for (fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && entry != end; entry.increment(error))
        tighten(entry->path(), entry->symlink_status(error));
}

} // namespace

void App::Impl::keep_webview_folder_private()
{
    if (config.webview_data_dir)
        keep_to_owner(*config.webview_data_dir);
}

void App::Impl::setup_context()
{
    desktop_preferences = std::make_unique<DesktopPreferencesWatch>(
        [this](const DesktopPreferences& preferences) { hand_desktop_preferences_to_pages(preferences); });
    if (config.webview_data_dir) {
        // WebKit makes its folders readable by everyone (0755, its files 0644), as the
        // umask lets it; what it keeps there is the user's as the rest of the data
        // folder is. Made here first, for the user's eyes only; what WebKit makes in
        // them is tightened when a page has loaded and when the program ends (a umask
        // would hold for every thread of the process, and for the programs it starts).
        for (const char* folder : { "data", "cache" })
            if (auto error = base::create_private_folders(*config.webview_data_dir / folder))
                TOBRIN_LOG_WARN(kAppLogTarget, "the web view's folder {}: {}",
                                (*config.webview_data_dir / folder).string(), error.message());
        keep_webview_folder_private();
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
