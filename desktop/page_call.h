#pragma once

#include "desktop/desktop_error.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace tobrin::desktop {

// A call as the page posts it: JSON text {"cmd": name, "args": value or absent}.
struct PageCall {
    std::string command;
    nlohmann::json args; // an empty object when the page passed none
};

// The call, or why it is none: PageCallMalformed, or PageCallRefused for a text past
// base::kPageJsonPolicy or base::kMaxPageJsonBytes. Its message() is the text the
// call's promise is rejected with. Such a text is refused before any tree is built, so
// no recursive walk (a copy, a comparison, a dump) ever meets a tree deeper than the
// policy allows.
std::expected<PageCall, DesktopError> read_page_call(std::string_view text);

// The refusal of a call of `bytes` bytes, more than base::kMaxPageJsonBytes, for a
// reader that counts a call's bytes without keeping them.
DesktopError page_call_too_large(std::size_t bytes);

} // namespace tobrin::desktop
