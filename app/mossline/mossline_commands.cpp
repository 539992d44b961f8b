#include "app/mossline/mossline_commands.h"

#include <fmt/format.h>

namespace tobrin::app {

namespace {

std::string_view kind_of(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer: return "integer";
    case nlohmann::json::value_t::number_float: return "floating point";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
    }
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

MosslineCommandResult done(std::expected<void, std::string> outcome)
{
    if (!outcome)
        return std::unexpected(std::move(outcome.error()));
    return std::string("null");
}

} // namespace

MosslineCommandResult get_mossline_status(MosslineHandOver& hand_over)
{
    return write_mossline_status_json(hand_over.status());
}

MosslineCommandResult uninstall_mossline(MosslineHandOver& hand_over)
{
    return done(hand_over.uninstall());
}

MosslineCommandResult confirm_mossline_removal(MosslineHandOver& hand_over, const nlohmann::json& args)
{
    constexpr std::string_view kKey = "confirmed";
    auto found = args.is_object() ? args.find(kKey) : args.end();
    if (!args.is_object() || found == args.end())
        return std::unexpected(
            invalid_args(kKey, kConfirmMosslineRemovalCommand,
                         fmt::format("command {} missing required key {}", kConfirmMosslineRemovalCommand, kKey)));
    if (!found->is_boolean())
        return std::unexpected(invalid_args(kKey, kConfirmMosslineRemovalCommand,
                                            fmt::format("invalid type: {}, expected a boolean", kind_of(*found))));
    return done(hand_over.answer_removal(found->get<bool>()));
}

} // namespace tobrin::app
