#include "desktop/web_context_drawing.h"

#include <charconv>
#include <system_error>

namespace tobrin::desktop {

namespace {

constexpr std::string_view kRenderNodePrefix = "renderD";
// The kernel numbers render nodes from 128.
constexpr std::string_view kFirstRenderNode = "renderD128";

std::optional<unsigned> render_node_number(std::string_view name)
{
    if (!name.starts_with(kRenderNodePrefix))
        return std::nullopt;
    std::string_view digits = name.substr(kRenderNodePrefix.size());
    unsigned number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return number;
}

std::filesystem::path first_render_node(const std::filesystem::path& dri_folder)
{
    std::optional<unsigned> lowest;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(dri_folder, error), end; !error && entry != end;
         entry.increment(error)) {
        auto number = render_node_number(entry->path().filename().string());
        if (number && (!lowest || *number < *lowest))
            lowest = number;
    }
    if (!lowest)
        return dri_folder / kFirstRenderNode;
    return dri_folder / (std::string(kRenderNodePrefix) + std::to_string(*lowest));
}

} // namespace

std::vector<EnvironmentSetting> drawing_environment(std::optional<std::string_view> user_compositing,
                                                    const std::filesystem::path& dri_folder)
{
    // WebKit reads any value but "0" as "off".
    if (user_compositing == "0")
        return {};
    return {
        { "WEBKIT_DISABLE_COMPOSITING_MODE", "1" },
        { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" },
        { "GDK_GL", "disable" },
        { "WEBKIT_WEB_RENDER_DEVICE_FILE", first_render_node(dri_folder).string() },
    };
}

} // namespace tobrin::desktop
