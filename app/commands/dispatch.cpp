#include "app/commands/dispatch.h"

#include "app/commands/families.h"
#include "app/core/core.h"
#include "desktop/access_grants.h"
#include "tobrin-base/log.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

namespace tobrin::app::commands {

namespace {

constexpr std::string_view kDispatchLog = "tobrin_lib::commands";

CommandTable build_command_table()
{
    CommandTable table;
    register_log_commands(table);
    register_info_commands(table);
    register_key_diagnostic_commands(table);
    register_settings_commands(table);
    register_recording_commands(table);
    register_sound_commands(table);
    register_after_command_commands(table);
    register_capture_commands(table);
    register_clipboard_commands(table);

    // Models, file transcription, API keys, cloud model lists, history and updates.
    register_api_key_commands(table);
    register_cloud_model_commands(table);
    register_history_preset_commands(table);
    register_history_commands(table);
    register_stats_commands(table);
    register_history_retry_commands(table);
    register_update_commands(table);
    register_model_download_commands(table);
    register_model_commands(table);
    register_file_transcription_commands(table);

    // The earlier product.
    register_mossline_commands(table);

    return table;
}

// Answers once: a second send is ignored, and an answer dropped unsent (a task the
// pool refused, a body that lost it) still reaches the page.
class Answer {
public:
    explicit Answer(AnswerSink sink)
        : m_sink(std::move(sink))
    {
    }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer()
    {
        if (m_sink)
            m_sink(refuse(CommandErrorKind::NoReply, "command dropped without a reply"));
    }

    void send(CommandResult result)
    {
        if (auto sink = std::exchange(m_sink, nullptr))
            sink(std::move(result));
    }

private:
    AnswerSink m_sink;
};

CommandResult run_body(const CommandSpec& spec, CommandCall& call)
{
    // A body that throws fails its own call and nothing else.
    try {
        return spec.body(call);
    } catch (const std::exception& error) {
        TOBRIN_LOG_ERROR(kDispatchLog, "command {} failed: {}", spec.name, error.what());
        return refuse(CommandErrorKind::Internal, fmt::format("command {} failed: {}", spec.name, error.what()));
    } catch (...) {
        TOBRIN_LOG_ERROR(kDispatchLog, "command {} failed", spec.name);
        return refuse(CommandErrorKind::Internal, fmt::format("command {} failed", spec.name));
    }
}

} // namespace

const CommandTable& command_table()
{
    static const CommandTable table = build_command_table();
    return table;
}

std::string state_missing_error(std::string_view command)
{
    return fmt::format("state not managed for field `core` on command `{}`: the application has not finished starting",
                       command);
}

bool dispatch_command(const CommandTable& table, const CommandRuntime& runtime, const desktop::Invocation& invocation,
                      AnswerSink sink)
{
    const CommandSpec* spec = table.find(invocation.command);
    if (!spec)
        return false;
    auto answer = std::make_shared<Answer>(std::move(sink));

    if (!command_granted(*spec, invocation.window_label, invocation.page_url)) {
        TOBRIN_LOG_WARN(kDispatchLog, "command {} refused for window {}", spec->name, invocation.window_label);
        answer->send(refuse(CommandErrorKind::NotAllowed, desktop::page_call_refusal(spec->name)));
        return true;
    }

    CommandCall call { spec->name, {}, nullptr, nullptr, invocation.window_label };
    if (spec->state == StateUse::Core) {
        call.core = runtime.core ? runtime.core() : nullptr;
        call.services = runtime.services ? runtime.services() : nullptr;
        if (!call.core || !call.services) {
            answer->send(refuse(CommandErrorKind::NotReady, state_missing_error(spec->name)));
            return true;
        }
    }
    auto args = read_command_args(spec->name, spec->args, invocation.args);
    if (!args) {
        answer->send(std::unexpected(std::move(args.error())));
        return true;
    }
    call.args = std::move(*args);

    switch (spec->shape) {
    case Shape::InPlace:
    case Shape::Synchronous: answer->send(run_body(*spec, call)); return true;
    case Shape::Blocking:
    case Shape::Task: break;
    }
    // The pool grows a thread rather than queue a task behind a blocked one. A refused
    // task (the pool is shutting down) drops its answer, which still answers the page.
    bool queued = runtime.pool && runtime.pool->spawn([spec, call = std::move(call), answer]() mutable {
        answer->send(run_body(*spec, call));
    });
    if (!queued)
        answer->send(refuse(CommandErrorKind::ShuttingDown,
                            fmt::format("command {} not run: the application is shutting down", spec->name)));
    return true;
}

desktop::CommandHandler make_command_handler(CommandRuntime runtime)
{
    return [runtime = std::move(runtime)](desktop::Invocation& invocation, desktop::Reply& reply) {
        // A name that is not ours must leave the reply untouched: the caller answers it
        // with "not found". Moved into the sink, it would answer "dropped" on the way out.
        if (!command_table().find(invocation.command))
            return false;
        return dispatch_command(command_table(), runtime, invocation,
                                [reply = std::move(reply)](CommandResult result) mutable {
                                    // The page is shown the message alone, exactly as written.
                                    if (result)
                                        reply.resolve_json_text(std::move(*result));
                                    else
                                        reply.reject(std::string(result.error().message()));
                                });
    };
}

desktop::CommandHandler page_command_handler(desktop::App& app)
{
    return make_command_handler({
        [&app] { return app.try_state<Core>(); },
        [&app] { return app.try_state<CommandServices>(); },
        &app.pool(),
    });
}

} // namespace tobrin::app::commands
