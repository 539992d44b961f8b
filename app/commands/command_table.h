#pragma once

// The page's named commands: what each one takes, where its body runs, which windows
// may call it, and the one table that holds them all. Every family of commands lives
// in a file of its own and adds its commands with one registration call (the list of
// those calls is in dispatch.cpp), so a new family never edits another family's lines.

#include "app/commands/command_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::app {
class Core;
}

namespace tobrin::app::commands {

struct CommandServices;

// What a call answers: compact JSON text for the page, or the refusal whose message
// the page receives.
using CommandResult = std::expected<std::string, CommandError>;

inline CommandResult json_null()
{
    return std::string("null");
}

// Where a body runs. The first two run on the thread that dispatches page calls (the
// GTK main thread): only short work belongs there, a lock held for a copy, a message
// sent, a small file read. The other two run on the blocking pool, which grows a
// thread for every task that would otherwise wait, so a body that blocks for seconds
// never holds up another call.
enum class Shape {
    InPlace,     // inside the handler itself
    Synchronous, // on the handler's thread, right after its arguments are read
    Blocking,    // one pool task that does the blocking work
    Task,        // one pool task whose body only waits on others' work
};

// The windows whose pages may call a command. Everything runs for the main window;
// the pill gets only what it shows and its cancel button, so a page in the pill can
// neither run a shell command nor change the settings.
enum class Grant { MainWindow, MainWindowAndPill };

// How an argument must arrive in the call's JSON object.
enum class ArgType {
    Text,         // a string
    OptionalText, // a string, null, or left out
    Count,        // an integer of 0 or more
    Id,           // a signed 64-bit integer
    Flag,         // true or false
    Any,          // any JSON value, checked by the body
    Custom,       // checked by ArgSpec::check
};

struct ArgSpec {
    std::string_view key; // camelCase, as the page sends it
    ArgType type;
    // Custom only: the reason `value` is refused, in the JSON readers' words, or none.
    std::function<std::optional<std::string>(const nlohmann::json& value)> check {};
};

// A call's arguments once every one of them has been checked against its ArgSpec:
// the getters cannot fail for a key of the command's own list.
class CommandArgs {
public:
    std::string text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    std::uint64_t count(std::string_view key) const;
    std::int64_t id(std::string_view key) const;
    bool flag(std::string_view key) const;
    // Any and Custom arguments; null for an optional one left out.
    const nlohmann::json& value(std::string_view key) const;
    // Overwrites the characters of a text argument that carries a secret (an API key)
    // once the body has taken its copy; the argument reads as empty afterwards.
    void wipe_text(std::string_view key);

private:
    friend std::expected<CommandArgs, CommandError>
    read_command_args(std::string_view command, std::span<const ArgSpec> specs, const nlohmann::json& payload);
    std::vector<std::pair<std::string_view, nlohmann::json>> m_values;
};

// Takes the arguments in the order of `specs`; the first one missing or of the wrong
// type refuses the call with "invalid args `{key}` for command `{command}`: {reason}",
// the reason being "command {command} missing required key {key}" or the JSON
// readers' description of the mismatch ("invalid type: string \"x\", expected usize").
// Keys the command does not take are ignored; a payload that is not an object holds
// no key.
std::expected<CommandArgs, CommandError> read_command_args(std::string_view command, std::span<const ArgSpec> specs,
                                                           const nlohmann::json& payload);

// One call on its way through a body. `core` and `services` are set for every command
// that uses the program's state (all but those registered with StateUse::None).
struct CommandCall {
    std::string_view command;
    CommandArgs args;
    std::shared_ptr<Core> core;
    std::shared_ptr<CommandServices> services;
    std::string window; // the label of the calling window
};

using CommandBody = std::function<CommandResult(CommandCall&)>;

// Whether a body needs Core: a call of a command that does is refused until start-up
// has registered it.
enum class StateUse { Core, None };

struct CommandSpec {
    std::string_view name; // exact and case-sensitive, as the page calls it
    Shape shape;
    Grant grant;
    std::vector<ArgSpec> args;
    CommandBody body;
    StateUse state { StateUse::Core };
};

class CommandTable {
public:
    // Each name once: adding a name twice is a programming error and aborts.
    void add(CommandSpec);
    const CommandSpec* find(std::string_view name) const;
    std::vector<std::string_view> names() const;
    std::size_t size() const { return m_commands.size(); }

private:
    std::map<std::string_view, CommandSpec, std::less<>> m_commands;
};

// Whether the page of `window`, showing `page_url`, may call `spec`. Only the
// program's own pages (app://localhost/) are ever granted anything.
bool command_granted(const CommandSpec& spec, std::string_view window, std::string_view page_url);

// Compact JSON text of a value the command built itself; text that is not UTF-8 is
// replaced rather than thrown on.
std::string json_text(const nlohmann::ordered_json&);

} // namespace tobrin::app::commands
