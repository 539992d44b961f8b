#include "app/dictation/transcription.h"

#include "app/core/core.h"
#include "app/core/events.h"
#include "app/delivery/after_command.h"
#include "app/delivery/delivery.h"
#include "app/dictation/dictation_status.h"
#include "app/dictation/temp_files.h"
#include "app/history/history_rows.h"
#include "app/speech/chunks.h"
#include "app/text/final_text.h"

#include "tobrin-audio/audio_file.h"
#include "tobrin-base/log.h"
#include "tobrin-base/unicode_text.h"

#include <cassert>
#include <cmath>
#include <exception>
#include <system_error>

namespace tobrin::app {

namespace {

constexpr std::string_view kTranscriptionLog = "tobrin_lib::dictation";

// The WAV file of one dictation. It goes when this goes, unless the stored entry
// names it: in the recordings folder while retained, in "tmp" while not.
class RecordingFile {
public:
    RecordingFile(std::filesystem::path path, bool retained)
        : m_path(std::move(path))
        , m_retained(retained)
    {
    }
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;
    ~RecordingFile()
    {
        if (m_kept)
            return;
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }

    const std::filesystem::path& path() const { return m_path; }
    bool retained() const { return m_retained; }

    // Into the recordings folder, so that an entry with untranscribed chunks can be
    // retried later. A failure keeps the file where it is.
    void move_into(const std::filesystem::path& target)
    {
        std::error_code error;
        std::filesystem::rename(m_path, target, error);
        if (error) {
            // The name was taken for this move: nothing else will use it.
            std::filesystem::remove(target, error);
            return;
        }
        m_path = target;
        m_retained = true;
    }

    // The stored entry names the file from now on.
    void keep() { m_kept = true; }

private:
    std::filesystem::path m_path;
    bool m_retained;
    bool m_kept { false };
};

std::expected<std::unique_ptr<RecordingFile>, Notice> new_recording_file(const TranscriptionJob& job)
{
    if (job.settings.audio_retention.kind() != store::AudioRetention::Kind::Never)
        return std::make_unique<RecordingFile>(job.core->history().new_recording_path(), true);
    auto temp = temp_recording_path(job.core->data_dir(), TempAudio::Dictation, job.generation);
    if (!temp)
        return std::unexpected(Notice::error(std::string(kNoticeUnknown), temp.error().detail()));
    return std::make_unique<RecordingFile>(temp->release(), false);
}

std::uint64_t duration_ms(const audio::AudioClip& clip)
{
    double milliseconds = static_cast<double>(clip.duration_secs) * 1000.0;
    if (!(milliseconds > 0))
        return 0;
    return static_cast<std::uint64_t>(milliseconds);
}

// What the pipeline gives: the stored entry, a failure, or nothing (discarded).
struct Outcome {
    std::optional<store::HistoryEntry> entry;
    std::optional<Notice> failure;
};

Outcome transcribe_and_store(TranscriptionJob& job)
{
    Core& core = *job.core;
    const auto& settings = job.settings;
    if (job.clip_trim_left == audio::TrimLeft::Yes) {
        // Here the wait for the model holds up only the text, which needs the trim anyway.
        job.clip = audio::finish_trim({ std::move(job.clip), audio::TrimLeft::Yes }, core.vad());
        job.clip_trim_left = audio::TrimLeft::No;
    }
    if (job.clip.duration_secs < kShortestRecordingSecs)
        return { std::nullopt, Notice::warning(std::string(kNoticeTooShort)) };
    if (job.clip.silent)
        return { std::nullopt, Notice::warning(std::string(kNoticeSilent), std::string(kSilenceMessage)) };

    auto file = new_recording_file(job);
    if (!file)
        return { std::nullopt, file.error() };
    if (auto written = audio::write_wav((*file)->path(), job.clip); !written)
        return { std::nullopt, Notice::error(std::string(kNoticeUnknown), std::string(written.error().message())) };

    // A cancel may come at any moment: it is asked before anything goes to a
    // transcription or clean-up server, and again before the result is kept.
    auto superseded = [&] { return core.dictation_generation().current() != job.generation; };
    ClipResult transcript = job.live ? finish_live_session(std::move(*job.live), std::move(job.tail))
                                     : transcribe_in_chunks(job.core, settings, job.clip.samples, (*file)->path(),
                                                            job.generation);
    job.live.reset();
    if (superseded())
        return {};
    if (!transcript)
        return { std::nullopt, transcript.error() };
    if (transcript->lost_chunks_notice)
        emit_notice(core, *transcript->lost_chunks_notice);
    if (transcript->lost_chunks > 0 && !(*file)->retained())
        (*file)->move_into(core.history().new_recording_path());

    FinalText final = finish_text(settings, transcript->text, transcript->language);
    if (final.cleanup_notice)
        emit_notice(core, *final.cleanup_notice);
    if (base::trim_unicode_white_space(final.text).empty())
        return { std::nullopt, Notice::warning(std::string(kNoticeSilent)) };
    if (superseded())
        return {}; // cancelled, or a newer dictation began: nothing is stored or delivered

    auto stored = core.history().insert_entry(store::NewHistoryEntry {
        .created_at = std::nullopt,
        .text = final.text,
        .raw_text = final.raw_text,
        .language = transcript->language,
        .model_id = transcript->model_id,
        .engine = transcript->engine,
        .duration_ms = duration_ms(job.clip),
        .audio_path = (*file)->retained() ? std::optional((*file)->path()) : std::nullopt,
        .source = store::EntrySource::Dictation,
        .cleanup_prompt = final.cleanup_prompt,
    });
    if (!stored)
        return { std::nullopt, Notice::error(std::string(kNoticeUnknown), std::string(stored.error().message())) };
    if ((*file)->retained())
        (*file)->keep();
    // With recordings not kept, pruning drops every entry's audio, and with it the
    // recording just kept because chunks of it are still untranscribed: this prune
    // leaves audio alone then, so the entry can be retried.
    store::RetentionPolicy policy { settings.history_limit, settings.audio_retention };
    if (settings.audio_retention.kind() == store::AudioRetention::Kind::Never && (*file)->retained())
        policy.audio_retention = store::AudioRetention::forever();
    if (auto pruned = core.history().prune_entries(policy); !pruned)
        TOBRIN_LOG_WARN(kTranscriptionLog, "history prune: {}", pruned.error().message());
    // A file the entry does not name goes here, before the delivery.
    return { std::move(*stored), std::nullopt };
}

void deliver(TranscriptionJob& job, const store::HistoryEntry& entry, bool had_live)
{
    Core& core = *job.core;
    if (had_live)
        emit_live_text(core.events(), entry.text, LiveTextStage::Final);
    deliver_text(core, job.settings, entry.text);
    if (after_command_wanted(job.settings))
        spawn_after_command(job.settings.after_command, entry.text, entry.language, entry.model_id.value_or(""));
    std::string payload;
    write_ui_history_entry_json(to_ui_history_entry(entry, core.history().recordings_folder()), payload);
    core.events().emit(kTranscriptionDoneEvent, std::move(payload));
    emit_history_changed(core.events());
}

} // namespace

void run_transcription(TranscriptionJob job)
{
    // On the dictation thread a transcription would hold up every command behind it.
    assert(job.on_dictation_thread || job.dictation_thread == std::thread::id()
           || std::this_thread::get_id() != job.dictation_thread);
    bool had_live = job.live.has_value();
    Outcome outcome;
    try {
        outcome = transcribe_and_store(job);
        if (outcome.entry)
            deliver(job, *outcome.entry, had_live);
    } catch (const std::exception& error) {
        // A dictation left in "transcribing" could never end: it becomes a failure.
        TOBRIN_LOG_ERROR(kTranscriptionLog, "transcription failed: {}", error.what());
        outcome.failure = Notice::error(std::string(kNoticeUnknown), error.what());
    }
    job.live.reset(); // a live worker not finished above ends on its own

    if (job.core->dictation_generation().current() != job.generation) {
        TOBRIN_LOG_INFO(kTranscriptionLog, "dictation discarded");
    } else if (outcome.entry) {
        auto elapsed = job.context->steady_now() - job.stopped_at;
        auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        TOBRIN_LOG_INFO(kTranscriptionLog, "dictation done: {:.1f} s of audio, text {} ms after stop (chunked: {})",
                        job.clip.duration_secs, elapsed_ms < 0 ? 0 : elapsed_ms, had_live);
        set_recording_status(*job.core, RecordingState::Idle);
        schedule_overlay_hide(*job.core, kDoneOverlayHideDelay);
    } else if (outcome.failure) {
        report_dictation_error(job.core, *outcome.failure);
    }
    job.core->send_dictation_command(WakeDictation {});
}

} // namespace tobrin::app
