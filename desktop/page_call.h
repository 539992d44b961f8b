#pragma once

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

// The call, or the text its promise is rejected with. The text is refused under
// base::kPageJsonPolicy and base::kMaxPageJsonBytes before any tree is built, so no
// recursive walk (a copy, a comparison, a dump) ever meets a tree deeper than the
// policy allows.
std::expected<PageCall, std::string> read_page_call(std::string_view text);

} // namespace tobrin::desktop
