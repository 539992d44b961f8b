#pragma once

// The debug forms that log lines show values in: a text in double quotes with its
// quotes, backslashes and control characters escaped, lists in brackets, optional
// values as Some(…) or None. A reader of the log can then tell an empty text from a
// missing one and see where a text with blanks begins and ends.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tobrin::app {

// "de" → "\"de\""; a line feed inside becomes \n, other control characters \u{1b}.
// Bytes that are not UTF-8 show as U+FFFD.
std::string debug_quoted(std::string_view);

// ["de", "fr"]; [] when empty.
std::string debug_list(std::span<const std::string>);

// Some("de") or None.
std::string debug_optional(const std::optional<std::string>&);

} // namespace tobrin::app
