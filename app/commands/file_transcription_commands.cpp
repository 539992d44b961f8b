// Turning an audio file the user picked into a history entry, much as if it had been
// dictated: the dictation's chunked transcription and final-text pipeline with the
// main settings (no profile), stored with the source "file" and the user's own file
// as its audio. Nothing is pasted, no sound plays and the recording state is left
// alone; a silent or very short file is transcribed like any other.

#include "app/commands/command_table.h"
#include "app/commands/families.h"
#include "app/core/core.h"
#include "app/core/events.h"
#include "app/dictation/temp_files.h"
#include "app/history/history_rows.h"
#include "app/speech/chunks.h"
#include "app/text/final_text.h"
#include "tobrin-audio/audio_file.h"

#include <fmt/format.h>

namespace tobrin::app::commands {

namespace {

std::uint64_t clip_duration_ms(const audio::AudioClip& clip)
{
    return static_cast<std::uint64_t>(clip.samples.size()) * 1000 / audio::kClipSampleRate;
}

std::string failure_text(const Notice& failure)
{
    if (!failure.detail)
        return failure.code;
    return fmt::format("{}: {}", failure.code, *failure.detail);
}

// The clip's transcript. The WAV copy the cloud is sent lives in "tmp" under a name
// of its own and is gone when this returns, however it returns: a half-written copy
// included.
std::expected<ClipTranscript, CommandError>
transcribe_clip_file(const std::shared_ptr<Core>& core, const store::Settings& settings, const audio::AudioClip& clip)
{
    auto temp = temp_recording_path(core->data_dir(), TempAudio::Dictation, core->dictation_generation().current());
    if (!temp)
        return refuse(CommandErrorKind::Failed, temp.error().detail());
    if (auto written = audio::write_wav(temp->path(), clip); !written)
        return refuse(CommandErrorKind::Failed, written.error().message());
    auto transcript = transcribe_in_chunks(core, settings, clip.samples, temp->path());
    if (!transcript)
        return refuse(CommandErrorKind::Failed, failure_text(transcript.error()));
    if (transcript->lost_chunks_notice)
        emit_notice(*core, *transcript->lost_chunks_notice);
    return std::move(*transcript);
}

CommandResult transcribe_file(CommandCall& call)
{
    const std::shared_ptr<Core>& core = call.core;
    auto settings = core->snapshot_settings(); // a change during a long file does not affect it
    std::filesystem::path path(call.args.text("path"));

    auto clip = audio::load_audio_file(path, audio::kMaxTranscribedFileLength);
    if (!clip)
        return refuse(CommandErrorKind::Failed, clip.error().message());
    auto transcript = transcribe_clip_file(core, settings, *clip);
    if (!transcript)
        return std::unexpected(std::move(transcript.error()));

    FinalText final = finish_text(settings, transcript->text, transcript->language);
    if (final.cleanup_notice)
        emit_notice(*core, *final.cleanup_notice);
    auto stored = core->history().insert_entry(store::NewHistoryEntry {
        .created_at = std::nullopt,
        .text = std::move(final.text),
        .raw_text = std::move(final.raw_text),
        .language = transcript->language,
        .model_id = transcript->model_id,
        .engine = transcript->engine,
        .duration_ms = clip_duration_ms(*clip),
        // The user's own file, never a copy: a retry reads it again while it exists. It
        // lies outside the recordings folder, so the player is never given it.
        .audio_path = path,
        .source = store::EntrySource::File,
        .cleanup_prompt = std::move(final.cleanup_prompt),
    });
    if (!stored)
        return refuse(CommandErrorKind::Failed, stored.error().message());

    emit_history_changed(core->events());
    // The dictation thread re-reads its deadlines, the idle-model unload among them.
    core->send_dictation_command(WakeDictation {});
    std::string answer;
    write_ui_history_entry_json(to_ui_history_entry(*stored, core->history().recordings_folder()), answer);
    return answer;
}

} // namespace

void register_file_transcription_commands(CommandTable& table)
{
    table.add(
        { "transcribe_file", Shape::Blocking, Grant::MainWindow, { { "path", ArgType::Text } }, transcribe_file });
}

} // namespace tobrin::app::commands
