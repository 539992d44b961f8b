/*
 * Builds the quoted, list and optional forms for log lines. The list and optional forms pass each
 * text through debug_quoted, so escaping is decided in one place and a comma or bracket inside an
 * item cannot pass for list syntax.
 */
#include "app/core/debug_text.h"

#include "tobrin-base/utf8.h"

#include <fmt/format.h>

namespace tobrin::app {

std::string debug_quoted(std::string_view raw)
{
    std::string text = base::utf8_lossy(raw);
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        // The lossy copy holds well-formed characters only.
        auto decoded = base::decode_utf8(std::string_view(text).substr(at));
        char32_t c = decoded.code_point;
        std::size_t length = decoded.size;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            else
                out.append(text, at, length);
        }
        // Steps over the whole character: "é" is two bytes, copied together above and skipped
        // together here.
        at += length;
    }
    out += '"';
    return out;
}

std::string debug_list(std::span<const std::string> items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += debug_quoted(items[i]);
    }
    out += ']';
    return out;
}

std::string debug_optional(const std::optional<std::string>& value)
{
    return value ? fmt::format("Some({})", debug_quoted(*value)) : std::string("None");
}

} // namespace tobrin::app
