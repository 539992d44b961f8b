#include "desktop/page_call.h"

#include "tobrin-base/page_json.h"

#include <fmt/format.h>

namespace tobrin::desktop {

DesktopError page_call_too_large(std::size_t bytes)
{
    return DesktopError(DesktopErrorKind::PageCallRefused,
                        fmt::format("{} bytes, more than the {} a call may have", bytes, base::kMaxPageJsonBytes));
}

std::expected<PageCall, DesktopError> read_page_call(std::string_view text)
{
    if (text.size() > base::kMaxPageJsonBytes)
        return std::unexpected(page_call_too_large(text.size()));
    // The reader builds the tree without recursing and stops at the first level past
    // the policy's depth.
    auto message = base::read_json(text, base::kPageJsonPolicy);
    if (!message) {
        if (message.error().kind() == base::JsonErrorKind::TooDeep)
            return std::unexpected(
                DesktopError(DesktopErrorKind::PageCallRefused,
                             fmt::format("nested more than {} levels deep", base::kPageJsonPolicy.max_depth)));
        // The reader's detail says where the text went wrong (the byte of a NUL, the key
        // given twice): the page's developer needs it more than the kind alone.
        const auto& error = message.error();
        return std::unexpected(DesktopError(DesktopErrorKind::PageCallMalformed,
                                            error.detail().empty()
                                                ? std::string(error.kind_text())
                                                : fmt::format("{}: {}", error.kind_text(), error.detail())));
    }
    auto command = message->find("cmd");
    if (!message->is_object() || command == message->end() || !command->is_string())
        return std::unexpected(DesktopError(DesktopErrorKind::PageCallMalformed, "no command name"));
    PageCall call;
    call.command = std::move(command->get_ref<std::string&>());
    // Moved, not copied: the tree is walked once, by the reader.
    if (auto args = message->find("args"); args != message->end() && !args->is_null())
        call.args = std::move(*args);
    else
        call.args = nlohmann::json::object();
    return call;
}

} // namespace tobrin::desktop
