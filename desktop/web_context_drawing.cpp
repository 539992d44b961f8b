/*
 * Works out which environment variables WebKit and GDK should find when they start, and sets them
 * for this process. One function builds the list from its arguments and a folder listing, without
 * touching the environment; the other reads the user's compositing choice, passes it in and sets
 * what comes back. The web process's render node is picked by file name alone, without opening a
 * device.
 */
#include "desktop/web_context_drawing.h"

#include "tobrin-base/own_environment.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace tobrin::desktop {

namespace {

constexpr std::string_view kRenderNodePrefix = "renderD";

std::optional<unsigned> render_node_number(std::string_view name)
{
    if (!name.starts_with(kRenderNodePrefix))
        return std::nullopt;
    std::string_view digits = name.substr(kRenderNodePrefix.size());
    // The whole remainder must be a number that fits: "renderD128" gives 128, while "renderD",
    // "renderD12x" and an overflowing number give none.
    unsigned number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return number;
}

std::optional<std::filesystem::path> first_render_node(const std::filesystem::path& dri_folder)
{
    // A directory lists its entries in no set order, so the numbers are compared: of renderD129
    // and renderD128 the second wins. A folder that cannot be read gives none.
    std::optional<unsigned> lowest;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(dri_folder, error), end; !error && entry != end;
         entry.increment(error)) {
        auto number = render_node_number(entry->path().filename().string());
        if (number && (!lowest || *number < *lowest))
            lowest = number;
    }
    if (!lowest)
        return std::nullopt;
    return dri_folder / (std::string(kRenderNodePrefix) + std::to_string(*lowest));
}

} // namespace

std::vector<EnvironmentSetting> webkit_environment(std::optional<std::string_view> user_compositing,
                                                   const std::filesystem::path& dri_folder)
{
    std::vector<EnvironmentSetting> settings { { std::string(kNoMemoryPressureMonitor), "1" } };
    // WebKit reads any value but "0" as "off".
    if (user_compositing == "0")
        return settings;
    settings.push_back({ "WEBKIT_DISABLE_COMPOSITING_MODE", "1" });
    settings.push_back({ "WEBKIT_DISABLE_DMABUF_RENDERER", "1" });
    settings.push_back({ "GDK_GL", "disable" });
    // Left unnamed, WebKit would look for a node through EGL in this process and keep
    // Mesa's software driver loaded for good where there is none: half as much memory
    // again for a program that mostly waits hidden.
    auto node = first_render_node(dri_folder);
    settings.push_back({ "WEBKIT_WEB_RENDER_DEVICE_FILE", node ? node->string() : std::string(kNoRenderNode) });
    return settings;
}

std::vector<std::string> apply_webkit_environment(const std::filesystem::path& dri_folder)
{
    const char* user_compositing = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    std::vector<std::string> set;
    // The whole list is built before the first variable is set, since user_compositing points into
    // the environment that setting a variable may change.
    for (const auto& setting : webkit_environment(
             user_compositing ? std::optional<std::string_view>(user_compositing) : std::nullopt, dri_folder))
        if (base::set_own_variable(setting.name, setting.value))
            set.push_back(setting.name);
    return set;
}

} // namespace tobrin::desktop
