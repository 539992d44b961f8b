// The page's commands about the earlier product. Each runs as one pool task: they look
// at the file system and the uninstall entries, and the removals wait for another
// program.
//
//   get_mossline_status       none                 MosslineStatus
//   uninstall_mossline        none                 null
//   confirm_mossline_removal  confirmed: boolean   null   (the page's answer to the event
//                                                          "mossline-removal-requested")

#include "app/commands/command_services.h"
#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/mossline/hand_over.h"

namespace tobrin::app::commands {

namespace {

// Before start-up has made the hand-over (or in a program built without one) there is
// nothing to ask.
std::expected<MosslineHandOver*, MosslineError> hand_over(CommandCall& call)
{
    if (!call.services || !call.services->mossline)
        return std::unexpected(MosslineError(MosslineErrorKind::NotReady, "the Mossline import is not ready"));
    return call.services->mossline.get();
}

// The hand-over's error as the page's refusal, its text unchanged.
std::unexpected<CommandError> mossline_refusal(const MosslineError& error)
{
    CommandErrorKind kind = CommandErrorKind::Failed;
    switch (error.kind()) {
    case MosslineErrorKind::NotReady: kind = CommandErrorKind::NotReady; break;
    case MosslineErrorKind::NotInstalled:
    case MosslineErrorKind::NotWaiting: kind = CommandErrorKind::NotFound; break;
    case MosslineErrorKind::NotRemovable: kind = CommandErrorKind::Unsupported; break;
    case MosslineErrorKind::Changed:
    case MosslineErrorKind::Uninstaller:
    case MosslineErrorKind::Save:
    case MosslineErrorKind::Devices: kind = CommandErrorKind::Failed; break;
    }
    return refuse(kind, error.message());
}

CommandResult done(std::expected<void, MosslineError> outcome)
{
    if (!outcome)
        return mossline_refusal(outcome.error());
    return json_null();
}

CommandResult get_mossline_status(CommandCall& call)
{
    auto mossline = hand_over(call);
    if (!mossline)
        return mossline_refusal(mossline.error());
    return write_mossline_status_json((*mossline)->status());
}

CommandResult uninstall_mossline(CommandCall& call)
{
    auto mossline = hand_over(call);
    if (!mossline)
        return mossline_refusal(mossline.error());
    return done((*mossline)->uninstall());
}

CommandResult confirm_mossline_removal(CommandCall& call)
{
    auto mossline = hand_over(call);
    if (!mossline)
        return mossline_refusal(mossline.error());
    return done((*mossline)->answer_removal(call.args.flag("confirmed")));
}

} // namespace

void register_mossline_commands(CommandTable& table)
{
    table.add({ "get_mossline_status", Shape::Blocking, Grant::MainWindow, {}, get_mossline_status });
    table.add({ "uninstall_mossline", Shape::Blocking, Grant::MainWindow, {}, uninstall_mossline });
    table.add({ "confirm_mossline_removal",
                Shape::Blocking,
                Grant::MainWindow,
                { { "confirmed", ArgType::Flag } },
                confirm_mossline_removal });
}

} // namespace tobrin::app::commands
