#pragma once

// The application's constant configuration, built once at start-up and handed to the
// desktop framework: who the program is, its two windows, the content security
// policy of their pages, the access grant of the pages' framework calls, the
// updater's settings and the package information.

#include "app/program/program_error.h"
#include "desktop/app.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::app {

struct PackageInfo {
    std::string_view name;
    std::string_view version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};
const PackageInfo& package_info();

struct UpdaterSettings {
    std::vector<std::string> endpoints; // the update manifest, "…/api/latest.json"
    std::string pubkey;                 // verifies downloads; a setting of the build
    std::string install_mode;           // "passive"
};
// The updater's settings this program was built with.
UpdaterSettings updater_settings();

// Every source the pages may use, and nothing more. Calls to the program go to ipc://
// and are answered there. Recordings play through blob:
// addresses that the page makes from what it fetched over asset:// (WebKit's media
// player cannot read custom schemes), hence the fetch from the asset origin and
// media from blob:.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' asset: asset://localhost data:; "
    "media-src 'self' asset: asset://localhost blob:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; connect-src ipc://localhost asset://localhost";

// "main" (home, history, settings, ...) and "overlay" (the pill), in that order.
std::vector<desktop::WindowConfig> window_descriptions();

// The framework calls the pages may make: its own modules' defaults, the file dialog,
// opening web addresses, the system's information, restarting, and the updater.
std::expected<desktop::Capability, desktop::DesktopError> ui_capability();

struct AppContext {
    desktop::AppConfig config;
    UpdaterSettings updater;
};

struct ContextOptions {
    bool automation { false };
    std::optional<std::filesystem::path> webview_data_dir;
};

std::expected<AppContext, ProgramError> build_app_context(desktop::EmbeddedAssets, const ContextOptions&);

// build_app_context on a thread with an 8 MiB stack, waited for. An error means the
// thread could not start or the context could not be built.
std::expected<AppContext, ProgramError> build_app_context_on_thread(desktop::EmbeddedAssets, ContextOptions);

} // namespace tobrin::app
