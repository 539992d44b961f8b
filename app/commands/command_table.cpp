#include "app/commands/command_table.h"

#include "app/commands/secret_text.h"

#include "app/core/events.h"
#include "app/settings/ui_settings_json.h"
#include "desktop/access_grants.h"
#include "tobrin-base/json_text.h"

#include <fmt/format.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tobrin::app::commands {

namespace {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value(const nlohmann::json& found, std::string_view expected)
{
    return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

// The reason `value` does not fit `spec`, or none.
std::optional<std::string> mismatch(const ArgSpec& spec, const nlohmann::json& value)
{
    switch (spec.type) {
    case ArgType::Text:
        if (!value.is_string())
            return invalid_type(value, "a string");
        return std::nullopt;
    case ArgType::OptionalText:
        if (!value.is_string() && !value.is_null())
            return invalid_type(value, "a string");
        return std::nullopt;
    case ArgType::Count:
        if (value.is_number_unsigned())
            return std::nullopt;
        if (value.is_number_integer())
            return value.get<std::int64_t>() < 0 ? std::optional(invalid_value(value, "usize")) : std::nullopt;
        return invalid_type(value, "usize");
    case ArgType::Id:
        if (value.is_number_integer() && !value.is_number_unsigned())
            return std::nullopt;
        if (value.is_number_unsigned())
            return value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::optional(invalid_value(value, "i64"))
                       : std::nullopt;
        return invalid_type(value, "i64");
    case ArgType::Flag:
        if (!value.is_boolean())
            return invalid_type(value, "a boolean");
        return std::nullopt;
    case ArgType::Any: return std::nullopt;
    case ArgType::Custom: return spec.check ? spec.check(value) : std::nullopt;
    }
    return std::nullopt;
}

const nlohmann::json& null_value()
{
    static const nlohmann::json null;
    return null;
}

} // namespace

std::expected<CommandArgs, CommandError> read_command_args(std::string_view command, std::span<const ArgSpec> specs,
                                                           const nlohmann::json& payload)
{
    CommandArgs args;
    for (const auto& spec : specs) {
        const nlohmann::json* value = nullptr;
        if (payload.is_object())
            if (auto found = payload.find(std::string(spec.key)); found != payload.end())
                value = &*found;
        // An optional argument takes absence and null alike.
        bool optional = spec.type == ArgType::OptionalText;
        if (!value && !optional)
            return std::unexpected(CommandError(
                CommandErrorKind::InvalidArgs,
                invalid_args(spec.key, command, fmt::format("command {} missing required key {}", command, spec.key))));
        if (value)
            if (auto reason = mismatch(spec, *value))
                return std::unexpected(
                    CommandError(CommandErrorKind::InvalidArgs, invalid_args(spec.key, command, *reason)));
        // The copy recurses as deep as the value nests: the page bridge has refused
        // every call nested past base::kPageJsonPolicy before it got here.
        args.m_values.emplace_back(spec.key, value ? *value : nlohmann::json());
    }
    return args;
}

const nlohmann::json& CommandArgs::value(std::string_view key) const
{
    for (const auto& [name, value] : m_values)
        if (name == key)
            return value;
    // A body asking for a key its command does not declare: caught by every test of
    // that command.
    assert(false && "argument not declared by the command");
    return null_value();
}

void CommandArgs::wipe_text(std::string_view key)
{
    for (auto& [name, value] : m_values)
        if (name == key && value.is_string())
            commands::wipe_text(value.get_ref<std::string&>());
}

std::string CommandArgs::text(std::string_view key) const
{
    const auto& found = value(key);
    return found.is_string() ? found.get<std::string>() : std::string();
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const
{
    const auto& found = value(key);
    if (!found.is_string())
        return std::nullopt;
    return found.get<std::string>();
}

std::uint64_t CommandArgs::count(std::string_view key) const
{
    const auto& found = value(key);
    return found.is_number_integer() ? found.get<std::uint64_t>() : 0;
}

std::int64_t CommandArgs::id(std::string_view key) const
{
    const auto& found = value(key);
    return found.is_number_integer() ? found.get<std::int64_t>() : 0;
}

bool CommandArgs::flag(std::string_view key) const
{
    const auto& found = value(key);
    return found.is_boolean() && found.get<bool>();
}

void CommandTable::add(CommandSpec spec)
{
    std::string_view name = spec.name;
    if (!m_commands.emplace(name, std::move(spec)).second) {
        std::fprintf(stderr, "command %.*s registered twice\n", static_cast<int>(name.size()), name.data());
        std::abort();
    }
}

const CommandSpec* CommandTable::find(std::string_view name) const
{
    auto found = m_commands.find(name);
    return found == m_commands.end() ? nullptr : &found->second;
}

std::vector<std::string_view> CommandTable::names() const
{
    std::vector<std::string_view> names;
    for (const auto& [name, spec] : m_commands)
        names.push_back(name);
    return names;
}

bool command_granted(const CommandSpec& spec, std::string_view window, std::string_view page_url)
{
    if (!desktop::is_local_page(page_url))
        return false;
    if (window == kMainWindow)
        return true;
    return window == kOverlayWindow && spec.grant == Grant::MainWindowAndPill;
}

std::string json_text(const nlohmann::ordered_json& value)
{
    return base::compact_json(value);
}

} // namespace tobrin::app::commands
