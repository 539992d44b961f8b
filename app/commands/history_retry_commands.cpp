// A stored dictation worked on again from the history view: its text typed into the
// focused application once more, or its recording transcribed again with the speech
// settings of now. Neither touches a running dictation, the recording status or the
// sounds; a retry only wakes the dictation thread at its end, as a dictation does.

#include "app/commands/command_services.h"
#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/core/core.h"
#include "app/delivery/delivery.h"
#include "app/dictation/temp_files.h"
#include "app/history/history_rows.h"
#include "app/speech/chunks.h"
#include "app/text/final_text.h"
#include "tobrin-audio/audio_file.h"
#include "tobrin-base/unicode_text.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <thread>

namespace tobrin::app::commands {

namespace {

constexpr std::string_view kRetryEntryNotFound = "entry not found";

std::expected<store::HistoryEntry, CommandError> read_entry(Core& core, std::int64_t id)
{
    auto entry = core.history().get_entry(id);
    if (!entry)
        return refuse(CommandErrorKind::Failed, entry.error().message());
    if (!*entry)
        return refuse(CommandErrorKind::NotFound, kRetryEntryNotFound);
    return std::move(**entry);
}

CommandResult reinsert_history_entry(CommandCall& call)
{
    auto entry = read_entry(*call.core, call.args.id("id"));
    if (!entry)
        return std::unexpected(std::move(entry.error()));
    // The page's own window has the focus when its button was pressed; typed there,
    // the text would land in the history view.
    const auto& services = *call.services;
    if (services.step_aside_main_window && services.step_aside_main_window())
        std::this_thread::sleep_for(services.focus_return_wait);
    // The delivery reports its outcome itself, with a notice; the call succeeds.
    deliver_text(*call.core, call.core->snapshot_settings(), entry->text);
    return json_null();
}

// A recording the retry can read: a regular file, not a folder and not a link.
bool has_recording(const store::HistoryEntry& entry)
{
    if (!entry.audio_path)
        return false;
    std::error_code error;
    auto status = std::filesystem::symlink_status(*entry.audio_path, error);
    return !error && std::filesystem::is_regular_file(status);
}

// Everything the new transcription decides, in one statement: the final text with its
// raw text and prompt, and the language, model and engine that produced it. Written
// apart, a later preset would start again from the raw text of the old transcription.
std::expected<void, store::StoreError> store_transcript(store::HistoryStore& history, std::int64_t id,
                                                        const ClipTranscript& transcript, const FinalText& final)
{
    std::optional<std::string> model;
    if (!transcript.model_id.empty())
        model = transcript.model_id;
    return history.set_entry_transcript(id, { .text = final.text,
                                              .raw_text = final.raw_text,
                                              .language = transcript.language,
                                              .model_id = std::move(model),
                                              .engine = transcript.engine,
                                              .cleanup_prompt = final.cleanup_prompt });
}

std::string retry_failure_text(const Notice& failure)
{
    return failure.detail ? fmt::format("{}: {}", failure.code, *failure.detail) : failure.code;
}

CommandResult retry_history_entry(CommandCall& call)
{
    auto& core = *call.core;
    auto id = call.args.id("id");
    // One copy for the whole retry: the settings of now, without any profile's.
    auto settings = core.snapshot_settings();
    auto entry = read_entry(core, id);
    if (!entry)
        return std::unexpected(std::move(entry.error()));
    if (!has_recording(*entry))
        return refuse(CommandErrorKind::NotFound, "this entry has no audio");
    auto clip = audio::load_audio_file(*entry->audio_path, audio::kMaxTranscribedFileLength);
    if (!clip)
        return refuse(CommandErrorKind::Failed, clip.error().message());

    auto transcript = [&]() -> std::expected<ClipTranscript, CommandError> {
        // The guard removes the file on every way out, a half-written one included.
        auto temp = temp_recording_path(core.data_dir(), TempAudio::Dictation, core.dictation_generation().current());
        if (!temp)
            return refuse(CommandErrorKind::Failed, temp.error().detail());
        if (auto written = audio::write_wav(temp->path(), *clip); !written)
            return refuse(CommandErrorKind::Failed, written.error().message());
        auto result = transcribe_in_chunks(call.core, settings, clip->samples, temp->path());
        if (!result)
            return refuse(CommandErrorKind::Failed, retry_failure_text(result.error()));
        if (result->lost_chunks_notice)
            emit_notice(core, *result->lost_chunks_notice);
        return std::move(*result);
    }();
    if (!transcript)
        return std::unexpected(std::move(transcript.error()));

    FinalText final = finish_text(settings, transcript->text, transcript->language);
    if (final.cleanup_notice)
        emit_notice(core, *final.cleanup_notice);
    // An empty result would wipe the entry's words: the entry keeps what it had.
    if (base::trim_unicode_white_space(final.text).empty())
        return refuse(CommandErrorKind::Failed, "the transcription returned no text");
    if (auto stored = store_transcript(core.history(), id, *transcript, final); !stored)
        return refuse(stored.error().kind() == store::StoreErrorKind::NotFound ? CommandErrorKind::NotFound
                                                                               : CommandErrorKind::Failed,
                      stored.error().message());
    emit_history_changed(core.events());
    core.send_dictation_command(WakeDictation {});

    auto updated = read_entry(core, id);
    if (!updated)
        return std::unexpected(std::move(updated.error()));
    return json_text(ui_history_entry_value(to_ui_history_entry(*updated, core.history().recordings_folder())));
}

} // namespace

void register_history_retry_commands(CommandTable& table)
{
    table.add({ "reinsert_history_entry",
                Shape::Blocking,
                Grant::MainWindow,
                { { "id", ArgType::Id } },
                reinsert_history_entry });
    table.add(
        { "retry_history_entry", Shape::Blocking, Grant::MainWindow, { { "id", ArgType::Id } }, retry_history_entry });
}

} // namespace tobrin::app::commands
