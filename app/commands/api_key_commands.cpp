// The API keys of the cloud providers, one per provider in the desktop's keyring. The
// page learns only whether a key is stored: no answer, refusal or log line of these
// commands ever carries a key. Every user of a key reads the keyring afresh, so a
// change takes effect with the next request and nothing here is cached or announced.

#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/commands/provider_keys.h"
#include "app/commands/secret_text.h"
#include "tobrin-cloud/api_keys.h"

namespace tobrin::app::commands {

namespace {

CommandResult has_api_key(CommandCall& call)
{
    auto entry = provider_key_entry(call.args.text("provider"));
    if (!entry)
        return refuse(CommandErrorKind::NotFound, entry.error().detail());
    auto stored = cloud::load_api_key(entry->key_name);
    if (!stored)
        return refuse(CommandErrorKind::Failed, stored.error().message());
    // An entry counts whatever it holds, a blank one stored by another program too.
    bool exists = stored->has_value();
    if (exists)
        wipe_text(**stored);
    return json_text(exists);
}

CommandResult set_api_key(CommandCall& call)
{
    std::string received = call.args.text("key");
    call.args.wipe_text("key");
    SecretText key(received);
    auto entry = provider_key_entry(call.args.text("provider"));
    if (!entry)
        return refuse(CommandErrorKind::NotFound, entry.error().detail());
    // Trimmed by the keyring side; a key of only white space removes the entry.
    if (auto stored = cloud::store_api_key(entry->key_name, key.view()); !stored)
        return refuse(CommandErrorKind::Failed, stored.error().message());
    return json_null();
}

CommandResult delete_api_key(CommandCall& call)
{
    auto entry = provider_key_entry(call.args.text("provider"));
    if (!entry)
        return refuse(CommandErrorKind::NotFound, entry.error().detail());
    if (auto removed = cloud::delete_stored_api_key(entry->key_name); !removed)
        return refuse(CommandErrorKind::Failed, removed.error().message());
    return json_null();
}

} // namespace

void register_api_key_commands(CommandTable& table)
{
    // The keyring may have to be unlocked, or answer slowly over D-Bus: never on the
    // main thread.
    table.add({ "has_api_key",
                Shape::Blocking,
                Grant::MainWindow,
                { { "provider", ArgType::Text } },
                has_api_key,
                StateUse::None });
    table.add({ "set_api_key",
                Shape::Blocking,
                Grant::MainWindow,
                { { "provider", ArgType::Text }, { "key", ArgType::Text } },
                set_api_key,
                StateUse::None });
    table.add({ "delete_api_key",
                Shape::Blocking,
                Grant::MainWindow,
                { { "provider", ArgType::Text } },
                delete_api_key,
                StateUse::None });
}

} // namespace tobrin::app::commands
