/*
 * Turns JSON text into an nlohmann tree, or into nothing when the text is refused. The parser
 * reports values, keys and brackets to a builder, which places them through a stack of open
 * containers; a callback returning false ends the parse. Besides malformed text, a leading byte
 * order mark, comments, non-finite numbers and nesting beyond kMaxJsonDepth are refused.
 */
#include "tobrin-store/json_document.h"

#include <cmath>
#include <vector>

namespace tobrin::store {

namespace {

using nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Builds the tree like nlohmann's own DOM parser, and refuses what our format refuses.
class StrictTreeBuilder final : public nlohmann::json_sax<json> {
public:
    // Moves the tree out, so it is good for one call, after an accepted parse.
    json take() { return std::move(m_root); }

    bool null() override { return place(json(nullptr)) != nullptr; }
    bool boolean(bool value) override { return place(json(value)) != nullptr; }
    bool number_integer(number_integer_t value) override { return place(json(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) override { return place(json(value)) != nullptr; }
    bool number_float(number_float_t value, const string_t&) override
    {
        // A literal such as 1e999 does not fit a finite double, and JSON could not write it back.
        if (!std::isfinite(value))
            return false;
        return place(json(value)) != nullptr;
    }
    bool string(string_t& value) override { return place(json(std::move(value))) != nullptr; }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool key(string_t& key) override
    {
        // operator[] finds an earlier occurrence of the key, so its value is replaced:
        // the last occurrence counts.
        m_member_slot = &(*m_stack.back())[key];
        return true;
    }
    bool end_object() override
    {
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override
    {
        m_stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool open(json container)
    {
        // Checked before the push: the root container enters at size 0, so exactly kMaxJsonDepth
        // nested levels fit and one more fails.
        if (static_cast<int>(m_stack.size()) >= kMaxJsonDepth)
            return false;
        json* placed = place(std::move(container));
        if (placed == nullptr)
            return false;
        // The pointer must be to the copy inside the tree, hence placing comes before pushing.
        m_stack.push_back(placed);
        return true;
    }

    // Only the innermost open container grows, so pointers to the open ones stay valid.
    json* place(json value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *m_member_slot = std::move(value);
        return m_member_slot;
    }

    json m_root;
    std::vector<json*> m_stack;
    // Set by key() and used by the value right after it; keys of a nested object overwrite it,
    // which is harmless because the outer object's next value brings its own key.
    json* m_member_slot { nullptr };
};

} // namespace

std::optional<nlohmann::json> parse_json_document(std::string_view text)
{
    // nlohmann's parser would skip the mark silently, so it is refused beforehand.
    if (text.starts_with(kByteOrderMark))
        return std::nullopt;
    StrictTreeBuilder builder;
    bool accepted = false;
    try {
        accepted = json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception&) {
        accepted = false;
    }
    if (!accepted)
        return std::nullopt;
    return builder.take();
}

} // namespace tobrin::store
