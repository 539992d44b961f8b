/*
 * Runs the user's command after a dictation and turns the result into one log line and an outcome
 * value. spawn_after_command moves its arguments onto a detached thread, which calls
 * run_after_command; that builds the process request, blocks until the process is done and logs
 * what happened. Callers are expected to ask after_command_wanted first, since neither run
 * function checks the settings.
 */
#include "app/delivery/after_command.h"

#include "app/delivery/text_inserter.h"

#include "platform/process.h"
#include "tobrin-base/detached_thread.h"
#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"

#include <algorithm>
#include <system_error>

namespace tobrin::app {

namespace {

constexpr std::string_view kAfterCommandLog = "tobrin_lib::hook";

// An environment value cannot hold a NUL byte; a text that does keeps the rest.
std::string environment_value(std::string_view text)
{
    // NUL bytes are removed and the text after them is kept, instead of the value ending at the
    // first one.
    std::string value(text);
    std::erase(value, '\0');
    return value;
}

// Gives "Some(3)" for exit code 3 and "None" when there is no code; used only in the log line for
// a command that did not succeed.
std::string debug_exit_code(const std::optional<std::int32_t>& code)
{
    return code ? fmt::format("Some({})", *code) : std::string("None");
}

} // namespace

bool after_command_wanted(const store::Settings& settings)
{
    // The command is trimmed only for this test; a command of nothing but white space counts as
    // blank even when the setting is on.
    return settings.after_command_enabled && !base::trim_unicode_white_space(settings.after_command).empty();
}

std::string first_chars(std::string_view text, std::size_t count)
{
    // `end` is a byte offset while `taken` counts characters. For "aéb" and a count of 2, `end`
    // goes 0, 1, 3, and the three bytes of "aé" are returned. A count beyond the text's length
    // returns all of it.
    std::size_t end = 0;
    for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
        end += base::decode_utf8(text.substr(end)).size;
    }
    return std::string(text.substr(0, end));
}

std::expected<AfterCommandOutcome, InsertError> run_after_command(std::string_view command, std::string_view text,
                                                                  const std::optional<std::string>& language,
                                                                  std::string_view model_id,
                                                                  std::chrono::milliseconds time_limit)
{
    platform::ProcessRequest request;
    request.argv = platform::shell_command(std::string(command));
    // The text is cut before its NUL bytes are removed, so those still count towards the character
    // limit. A missing language is passed as an empty value rather than left out.
    request.environment = {
        { "TOBRIN_TEXT", environment_value(first_chars(text, kAfterCommandTextChars)) },
        { "TOBRIN_LANGUAGE", environment_value(language.value_or("")) },
        { "TOBRIN_MODEL", environment_value(model_id) },
    };
    // Standard input gets the text unchanged, with its NUL bytes, because only environment values
    // have to avoid them.
    request.standard_input = std::string(text);
    request.output_cap = kAfterCommandOutputCap;
    request.time_limit = time_limit;
    request.output_grace = kAfterCommandOutputGrace;

    auto ran = platform::run_process(request);
    if (!ran) {
        // Only a failure to start gets the prefix; other failures keep the process layer's own
        // message. The same string is logged and then returned in the error.
        auto error = ran.error().kind() == platform::ProcessError::Kind::Start
                         ? fmt::format("could not start the command: {}", ran.error().message())
                         : std::string(ran.error().message());
        TOBRIN_LOG_WARN(kAfterCommandLog, "after-dictation command: {}", error);
        return std::unexpected(InsertError(InsertErrorKind::Command, std::move(error)));
    }
    // The values are matched by position, so their order must follow the fields of
    // AfterCommandOutcome.
    AfterCommandOutcome outcome {
        ran->exit_code,
        ran->timed_out,
        static_cast<std::uint64_t>(ran->duration.count()),
        base::utf8_lossy(ran->output),
        base::utf8_lossy(ran->error_output),
    };
    // Trimmed for the log line only; the returned outcome keeps the error output untrimmed.
    auto error_text = base::trim_unicode_white_space(outcome.error_output);
    // The timeout is tested first because a killed command has no exit code and would otherwise be
    // logged as an ordinary failure. An empty exit code does not equal 0, so a command ended by a
    // signal reaches the last branch and logs "None".
    if (outcome.timed_out)
        TOBRIN_LOG_WARN(kAfterCommandLog, "after-dictation command killed after {} s; stderr: {}",
                        std::chrono::duration_cast<std::chrono::seconds>(time_limit).count(), error_text);
    else if (outcome.exit_code == 0)
        TOBRIN_LOG_INFO(kAfterCommandLog, "after-dictation command: exit 0 in {} ms", outcome.duration_ms);
    else
        TOBRIN_LOG_WARN(kAfterCommandLog, "after-dictation command: exit {} in {} ms; stderr: {}",
                        debug_exit_code(outcome.exit_code), outcome.duration_ms, error_text);
    // A timeout or a non-zero exit is still a returned outcome; the error side is kept for
    // commands whose run itself failed.
    return outcome;
}

void spawn_after_command(std::string command, std::string text, std::optional<std::string> language,
                         std::string model_id)
{
    // The closure owns all four strings, since the thread may outlive the caller and
    // run_after_command takes views of some of them.
    auto started = base::start_detached_thread("tobrin-hook",
                                               [command = std::move(command), text = std::move(text),
                                                language = std::move(language), model_id = std::move(model_id)] {
                                                   // Logged inside; nobody waits for the outcome.
                                                   (void)run_after_command(command, text, language, model_id);
                                               });
    // When the thread cannot be started the command is dropped with this warning, and the caller
    // is not told.
    if (!started) {
        TOBRIN_LOG_WARN(kAfterCommandLog, "after-dictation command thread: {}", started.error().detail());
    }
}

} // namespace tobrin::app
