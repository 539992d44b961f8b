// Installing a local speech model from the page. Both commands only start or stop
// work and answer at once; the download's progress and end reach the page as events
// (model_downloads.h).

#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/commands/model_downloads.h"
#include "app/core/core.h"

namespace tobrin::app::commands {

void register_model_download_commands(CommandTable& table)
{
    // An unknown id, an installed model or one already downloading is answered null
    // like any other: what happens is told by the events.
    table.add(
        { "download_model", Shape::Synchronous, Grant::MainWindow, { { "id", ArgType::Text } }, [](CommandCall& call) {
             start_model_download(call.core, call.args.text("id"));
             return json_null();
         } });
    table.add(
        { "cancel_download", Shape::Synchronous, Grant::MainWindow, { { "id", ArgType::Text } }, [](CommandCall& call) {
             cancel_model_download(*call.core, call.args.text("id"));
             return json_null();
         } });
}

} // namespace tobrin::app::commands
