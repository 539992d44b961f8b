/*
 * Loads local speech engines on demand, keeps them for reuse and frees them when idle. There are
 * three slots, each with its own mutex: the main engine, a Whisper engine that identifies the
 * language, and a parked streaming recognizer. An engine is used in its slot with the lock held,
 * while a streaming recognizer is taken out, used without the lock and parked again. The methods
 * here take the slot locks one after another, not nested, and that must stay so to rule out
 * deadlock. Idle unloading tries the locks and passes over a slot that is busy.
 */
#include "app/speech/local_speech.h"

#include "app/core/debug_text.h"
#include "app/speech/speech_service.h"

#include "tobrin-base/log.h"
#include "tobrin-base/utf8.h"
#include "tobrin-engine/engine_error.h"
#include "tobrin-engine/language_id.h"

#include <algorithm>
#include <utility>

namespace tobrin::app {

namespace {

constexpr std::string_view kLocalSpeechLog = "tobrin_lib::stt";

// The streaming path feeds a whole clip in one-second pieces, as a live session would.
constexpr std::size_t kStreamingPiece = 16000;

using SpeechClock = std::chrono::steady_clock;

std::int64_t milliseconds_between(SpeechClock::time_point start, SpeechClock::time_point end)
{
    // The clock can be supplied from outside, so an end before the start is possible and counts as
    // 0 ms.
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

bool contains(std::span<const std::string> list, std::string_view value)
{
    // Compares whole codes: "de" does not match "de-CH".
    return std::find(list.begin(), list.end(), value) != list.end();
}

// For these families the language has to be found by a separate Whisper model before the
// transcription starts.
bool identifies_no_language_itself(engine::ModelFamily family)
{
    return family == engine::ModelFamily::Canary || family == engine::ModelFamily::CohereTranscribe;
}

engine::TextLanguageDetector text_language_detector()
{
    return [](std::string_view text, std::span<const std::string> candidates) {
        return engine::detect_text_language(text, candidates);
    };
}

// Whether an engine last used at `last_used` has been idle for `idle` at `now`. A clock
// that seems to run backwards counts as no time passed.
bool idle_long_enough(SpeechClock::time_point last_used, SpeechClock::time_point now, SpeechClock::duration idle)
{
    auto since = now - last_used;
    if (since < SpeechClock::duration::zero())
        since = SpeechClock::duration::zero();
    // The limit itself counts as idle, which matches next_unload_deadline: last used at 100 s with
    // 300 s allowed, a slot is due at 400 s and can be freed at exactly 400 s.
    return since >= idle;
}

} // namespace

SpeechLoaders default_speech_loaders()
{
    return {
        .load_engine =
            [](const engine::ModelStore& store, std::string_view id, const engine::Accelerator& accelerator) {
                return engine::load(store, id, accelerator, text_language_detector());
            },
        .load_streaming =
            [](const engine::ModelStore& store, std::string_view id) {
                return engine::load_streaming(store, id, text_language_detector());
            },
        .list_gpus = [] { return engine::list_gpu_devices(); },
    };
}

// Keeps the user's languages that the model supports, in the user's order. An empty result means
// that no identification is to be run.
std::vector<std::string> language_id_candidates(const engine::ModelInfo& model, std::span<const std::string> languages)
{
    if (!identifies_no_language_itself(model.family))
        return {};
    // "multi" in a model's list stands for all languages, so no code is filtered out then.
    bool every_language = contains(model.languages, "multi");
    std::vector<std::string> supported;
    for (const auto& code : languages)
        if (every_language || contains(model.languages, code))
            supported.push_back(code);
    // With fewer than two there is nothing to tell apart. For a user with de and en and a model
    // listing en and fr, just en remains and the result is empty.
    if (supported.size() < 2)
        return {};
    return supported;
}

// Prefers the smallest multilingual Whisper model that is ready, and otherwise names
// "whisper-base" as not installed. Callers must therefore check `installed` before loading it.
std::optional<LanguageIdModel> pick_language_id_model(std::span<const engine::ModelInfo> models,
                                                      const std::function<bool(std::string_view id)>& is_ready)
{
    std::vector<const engine::ModelInfo*> multilingual;
    for (const auto& model : models)
        if (model.family == engine::ModelFamily::Whisper && contains(model.languages, "multi"))
            multilingual.push_back(&model);
    // Models of equal size keep their catalog order. With 150 MB not ready and 500 MB and 1500 MB
    // ready, the 500 MB model is chosen.
    std::stable_sort(multilingual.begin(), multilingual.end(),
                     [](const auto* a, const auto* b) { return a->size_mb < b->size_mb; });
    for (const auto* model : multilingual)
        if (is_ready(model->id))
            return LanguageIdModel { model->id, true };
    for (const auto* model : multilingual)
        if (model->id == "whisper-base")
            return LanguageIdModel { model->id, false };
    return std::nullopt;
}

// The turbo exclusion goes by the id, so any model with "turbo" in its id is treated as unable to
// translate.
bool honours_translate(const engine::ModelInfo& model)
{
    return model.family == engine::ModelFamily::Whisper && contains(model.languages, "multi")
           && model.id.find("turbo") == std::string::npos;
}

LocalSpeech::LocalSpeech(std::filesystem::path models_folder, std::vector<engine::ModelInfo> catalog,
                         SpeechLoaders loaders, SteadyNow now, engine::ModelStoreOptions store_options)
    : m_store(std::move(models_folder), std::move(catalog), std::move(store_options))
    , m_loaders(std::move(loaders))
    , m_now(now ? std::move(now) : SteadyNow([] { return SpeechClock::now(); }))
{
}

LocalSpeech::~LocalSpeech() = default;

std::vector<engine::UiModel> LocalSpeech::list_models(bool dedicated_gpu)
{
    std::vector<engine::UiModel> rows;
    for (const auto& model : m_store.all_models())
        rows.push_back(engine::build_ui_model(m_store, model, dedicated_gpu));
    return rows;
}

bool LocalSpeech::is_model_ready(std::string_view id)
{
    return m_store.model_status(id).kind == engine::ModelStatusKind::Ready;
}

ModelAvailability LocalSpeech::model_availability(std::string_view id)
{
    // An unknown id is sorted out first, so that it is not reported as a model that merely has to
    // be downloaded.
    if (!m_store.find_model(id))
        return ModelAvailability::Unknown;
    switch (m_store.model_status(id).kind) {
    case engine::ModelStatusKind::Ready: return ModelAvailability::Ready;
    case engine::ModelStatusKind::Downloading: return ModelAvailability::Downloading;
    case engine::ModelStatusKind::Corrupt: return ModelAvailability::Damaged;
    case engine::ModelStatusKind::NotDownloaded: break;
    }
    return ModelAvailability::NotDownloaded;
}

bool LocalSpeech::is_streaming_model(std::string_view id)
{
    auto model = m_store.find_model(id);
    return model && model->streaming;
}

std::optional<LanguageIdModel> LocalSpeech::language_id_model(std::string_view id,
                                                              std::span<const std::string> languages)
{
    auto model = m_store.find_model(id);
    if (!model)
        return std::nullopt;
    // No candidates means this model and these languages need no identifier, so none is suggested
    // for download.
    if (language_id_candidates(*model, languages).empty())
        return std::nullopt;
    return pick_language_id_model();
}

std::optional<LanguageIdModel> LocalSpeech::pick_language_id_model()
{
    auto models = m_store.all_models();
    // The qualifier is needed: inside the class, the member of the same name hides the free
    // function.
    return app::pick_language_id_model(models, [this](std::string_view id) { return is_model_ready(id); });
}

engine::DownloadOutcome LocalSpeech::download_model(std::string_view id,
                                                    const engine::DownloadProgressCallback& progress)
{
    return m_store.download_model(id, progress);
}

void LocalSpeech::cancel_download(std::string_view id)
{
    m_store.cancel_download(id);
}

std::expected<void, SpeechError> LocalSpeech::delete_model(std::string_view id)
{
    // The store gets this object so that it can have the model unloaded. No slot lock may be held
    // here, because unload_model takes all three and a std::mutex cannot be locked twice by one
    // thread.
    auto deleted = m_store.delete_model(id, *this);
    if (!deleted)
        return std::unexpected(SpeechError(SpeechErrorKind::Failed, std::string(deleted.error().message())));
    return {};
}

std::expected<engine::UiModel, SpeechError> LocalSpeech::import_model(const std::filesystem::path& file)
{
    auto imported = m_store.import_model(file, *this);
    // The store empties the slots before it touches the files, but a transcription
    // that starts meanwhile may load the old (or a half-copied) file again. Emptying
    // them once more after the files are final leaves nothing of the old model.
    std::string id = "custom-" + engine::custom_model_slug(base::utf8_lossy(file.stem().native()));
    // Comes before the error check, so a failed import also leaves no engine loaded under this id.
    if (engine::is_valid_model_id(id))
        unload_model(id);
    if (!imported)
        return std::unexpected(SpeechError(SpeechErrorKind::Failed, std::string(imported.error().message())));
    return std::move(*imported);
}

void LocalSpeech::unload_model(std::string_view model_id)
{
    // One slot at a time, each lock waited for: a running use of the model ends first.
    {
        std::lock_guard lock(m_main_mutex);
        if (m_main && m_main->model_id == model_id)
            m_main.reset();
    }
    {
        std::lock_guard lock(m_language_mutex);
        if (m_language && m_language->model_id == model_id)
            m_language.reset();
    }
    std::lock_guard lock(m_parked_mutex);
    if (m_parked && m_parked->model_id == model_id)
        m_parked.reset();
}

// The caller must hold the slot's mutex, and go on holding it while using the engine. On success
// the slot holds the engine; on failure it is empty.
std::expected<void, SpeechError> LocalSpeech::ensure_loaded(std::optional<EngineSlot>& slot, std::string_view id,
                                                            const engine::Accelerator& accelerator)
{
    // Both must match: the same model on another accelerator is loaded again.
    if (slot && slot->model_id == id && slot->accelerator == accelerator)
        return {};
    // The old engine goes before the new one is loaded, so the two do not take up memory together.
    // The price is that a failed load leaves no engine at all.
    slot.reset();

    auto start = now();
    auto loaded = m_loaders.load_engine(m_store, id, accelerator);
    // A missing GPU is the one error that gets a second try. Others, such as a bad model file,
    // would not be helped by another accelerator.
    if (!loaded && loaded.error().kind() == engine::EngineErrorKind::NoGpu) {
        TOBRIN_LOG_WARN(kLocalSpeechLog, "GPU {} not found, using the automatic choice", loaded.error().detail());
        loaded = m_loaders.load_engine(m_store, id, engine::Accelerator::automatic());
    }
    if (!loaded)
        return std::unexpected(speech_error_from(loaded.error()));
    // The end of the load also becomes the slot's time of last use, so an engine that was only
    // preloaded still becomes idle in time.
    auto done = now();
    TOBRIN_LOG_INFO(kLocalSpeechLog, "loaded {} ({}) in {} ms", id, engine::accelerator_debug_text(accelerator),
                    milliseconds_between(start, done));
    // The accelerator asked for, even after the fall-back: the next request for the
    // same missing GPU reuses this engine instead of failing over again.
    slot = EngineSlot { accelerator, std::string(id), done, std::move(*loaded) };
    return {};
}

// Gives nothing on any failure instead of an error, so the transcription goes ahead without a
// fixed language.
std::optional<std::string> LocalSpeech::identify_language(std::span<const float> samples,
                                                          std::span<const std::string> candidates,
                                                          const engine::Accelerator& accelerator)
{
    auto chosen = pick_language_id_model();
    if (!chosen || !chosen->installed) {
        TOBRIN_LOG_WARN(kLocalSpeechLog, "no Whisper model downloaded to identify the language among {}",
                        debug_list(candidates));
        return std::nullopt;
    }
    // Taken before the lock, so the time logged includes waiting for the slot and loading the
    // model.
    auto start = now();
    // Held through the load and the detection, so no other call can replace or free the engine in
    // between.
    std::lock_guard lock(m_language_mutex);
    if (auto loaded = ensure_loaded(m_language, chosen->model_id, accelerator); !loaded) {
        TOBRIN_LOG_WARN(kLocalSpeechLog, "language identification: {}", debug_text(loaded.error()));
        return std::nullopt;
    }
    m_language->last_used = now();
    auto detected = m_language->engine->detect_language(samples, candidates);
    if (!detected) {
        TOBRIN_LOG_WARN(kLocalSpeechLog, "language identification: {}", detected.error().message());
        return std::nullopt;
    }
    TOBRIN_LOG_INFO(kLocalSpeechLog, "language identified: {} among {} ({}, {} ms)", debug_optional(*detected),
                    debug_list(candidates), chosen->model_id, milliseconds_between(start, now()));
    // The value is itself optional: detection can succeed and still settle on no language.
    return *detected;
}

std::expected<engine::Transcript, SpeechError>
LocalSpeech::transcribe(std::string_view id, std::span<const float> samples, const TranscribeOptions& options)
{
    // A model that is not found only skips identification and translation; the load
    // below reports it.
    auto model = m_store.find_model(id);

    std::optional<std::string> language = options.language;
    // A language given by the caller wins. Identification runs before the main lock is taken, and
    // its own lock is released again by then.
    if (!language && model) {
        auto candidates = language_id_candidates(*model, options.languages);
        if (!candidates.empty())
            language = identify_language(samples, candidates, options.accelerator);
    }

    engine::TranscribeRequest request;
    request.languages = options.languages;
    request.vocabulary = options.vocabulary;
    request.language = std::move(language);
    // Dropped without an error when the model cannot translate; the transcript then stays in the
    // spoken language.
    request.translate = options.translate && model && honours_translate(*model);
    request.max_tokens = options.max_tokens;

    if (model && model->streaming) {
        auto live = open_streaming(id);
        if (!live)
            return std::unexpected(live.error());
        auto& recognizer = **live;
        // A parked recognizer may still carry the request of its last use, so this one is set
        // before any audio goes in.
        recognizer.update_request(request);
        // The last piece is cut to what is left: 40000 samples go in as 16000, 16000 and 8000. An
        // empty clip skips the loop and goes straight to finish.
        for (std::size_t at = 0; at < samples.size(); at += kStreamingPiece)
            recognizer.accept_audio(samples.subspan(at, std::min(kStreamingPiece, samples.size() - at)));
        // Finished before parking, because once parked another call may take the recognizer at any
        // moment.
        auto transcript = recognizer.finish();
        park_streaming(id, std::move(*live));
        return transcript;
    }

    // Held until the transcript is there, so transcriptions on the main engine run one at a time
    // and unload_model waits for the current one.
    std::lock_guard lock(m_main_mutex);
    if (auto loaded = ensure_loaded(m_main, id, options.accelerator); !loaded)
        return std::unexpected(loaded.error());
    auto transcript = m_main->engine->transcribe(samples, request);
    if (!transcript)
        return std::unexpected(SpeechError(SpeechErrorKind::Failed, std::string(transcript.error().message())));
    // Set after the work, so the idle time runs from the end of a long transcription and not from
    // its start.
    m_main->last_used = now();
    return std::move(*transcript);
}

std::expected<std::unique_ptr<engine::LiveRecognizer>, SpeechError> LocalSpeech::open_streaming(std::string_view id)
{
    {
        std::lock_guard lock(m_parked_mutex);
        // Empties the slot, so two callers cannot get the same recognizer. A second caller
        // meanwhile finds nothing and loads its own.
        auto taken = std::exchange(m_parked, std::nullopt);
        if (taken && taken->model_id == id)
            return std::move(taken->recognizer);
        // Another model's recognizer is destroyed here, before a new one is built.
    }
    auto start = now();
    // Runs without the lock, so a slow load does not hold up others who park or take a recognizer.
    auto loaded = m_loaders.load_streaming(m_store, id);
    if (!loaded)
        return std::unexpected(speech_error_from(loaded.error()));
    TOBRIN_LOG_INFO(kLocalSpeechLog, "loaded streaming {} in {} ms", id, milliseconds_between(start, now()));
    return std::move(*loaded);
}

void LocalSpeech::park_streaming(std::string_view id, std::unique_ptr<engine::LiveRecognizer> recognizer)
{
    if (!recognizer)
        return;
    std::unique_ptr<engine::LiveRecognizer> replaced;
    {
        std::lock_guard lock(m_parked_mutex);
        // Two recognizers can be out at once, and the one parked last stays. The earlier one is
        // moved out first, because the assignment below would otherwise destroy it with the lock
        // held.
        if (m_parked)
            replaced = std::move(m_parked->recognizer);
        m_parked = ParkedRecognizer { std::string(id), now(), std::move(recognizer) };
    }
    // `replaced` goes here, outside the lock: destroying a recognizer takes a while.
}

void LocalSpeech::preload_model(std::string_view id, const engine::Accelerator& accelerator)
{
    // A model that is missing or still downloading is passed over quietly; the transcription
    // itself reports it.
    if (!is_model_ready(id))
        return;
    auto model = m_store.find_model(id);
    if (!model)
        return;
    if (model->streaming) {
        // If the recognizer is already parked, taking it and putting it back just renews its time
        // of last use.
        if (auto live = open_streaming(id))
            park_streaming(id, std::move(*live));
        return;
    }
    {
        // The block ends this lock before the language slot is locked further down. A failed load
        // is logged and does not stop the identifier from being preloaded.
        std::lock_guard lock(m_main_mutex);
        if (auto loaded = ensure_loaded(m_main, id, accelerator); !loaded) {
            TOBRIN_LOG_WARN(kLocalSpeechLog, "preload {}: {}", id, loaded.error().message());
        } else {
            // Here, while the user speaks, not in the first transcription: whisper.cpp's
            // first run on a new state takes hundreds of milliseconds longer than the next.
            auto start = now();
            if (auto warmed = m_main->engine->warm_up(); !warmed)
                TOBRIN_LOG_WARN(kLocalSpeechLog, "warm-up of {}: {}", id, warmed.error().message());
            else if (auto took = milliseconds_between(start, now()); took > 0)
                TOBRIN_LOG_INFO(kLocalSpeechLog, "warmed up {} in {} ms", id, took);
        }
    }
    // The other families do without the identifier, so its memory is not spent on them.
    if (!identifies_no_language_itself(model->family))
        return;
    auto identifier = pick_language_id_model();
    if (!identifier || !identifier->installed)
        return;
    std::lock_guard lock(m_language_mutex);
    if (auto loaded = ensure_loaded(m_language, identifier->model_id, accelerator); !loaded)
        TOBRIN_LOG_WARN(kLocalSpeechLog, "preload {}: {}", identifier->model_id, loaded.error().message());
}

void LocalSpeech::unload_idle(SpeechClock::duration idle)
{
    auto unload = [&](std::mutex& mutex, auto& slot, std::string_view line) {
        // A lock that is taken means the slot is in use, hence not idle. Waiting for it would hold
        // this call up for a whole transcription.
        std::unique_lock lock(mutex, std::try_to_lock);
        if (!lock.owns_lock() || !slot)
            return;
        if (!idle_long_enough(slot->last_used, now(), idle))
            return;
        TOBRIN_LOG_INFO(kLocalSpeechLog, "{}", line);
        slot.reset();
    };
    // One after another, each lock released before the next is tried.
    unload(m_main_mutex, m_main, "unloading idle model");
    unload(m_language_mutex, m_language, "unloading idle model");
    unload(m_parked_mutex, m_parked, "unloading idle streaming model");
}

// Gives the earliest moment at which unload_idle could free something. With 300 s allowed, a main
// engine last used at 100 s and a recognizer parked at 160 s give 400 s.
std::optional<SpeechClock::time_point> LocalSpeech::next_unload_deadline(SpeechClock::duration idle)
{
    std::optional<SpeechClock::time_point> earliest;
    auto consider = [&](std::mutex& mutex, const auto& slot) {
        std::unique_lock lock(mutex, std::try_to_lock);
        // A busy slot is left out, so an empty answer can mean that all engines are in use, not
        // just that none is loaded. The caller has to ask again later.
        if (!lock.owns_lock() || !slot)
            return;
        auto due = slot->last_used + idle;
        if (!earliest || due < *earliest)
            earliest = due;
    };
    consider(m_main_mutex, m_main);
    consider(m_language_mutex, m_language);
    consider(m_parked_mutex, m_parked);
    return earliest;
}

const std::vector<engine::GpuDevice>& LocalSpeech::gpu_devices()
{
    // GPUs plugged in later are not seen: the enumeration starts every back end's
    // driver and is too slow to repeat per request.
    std::call_once(m_gpus_built, [this] {
        if (m_loaders.list_gpus)
            m_gpus = m_loaders.list_gpus();
    });
    // The list does not change once built, so the reference can be read without a lock for as long
    // as this object lives.
    return m_gpus;
}

std::vector<engine::GpuInfo> LocalSpeech::list_gpus()
{
    std::vector<engine::GpuInfo> infos;
    for (const auto& device : gpu_devices())
        infos.push_back(engine::gpu_info(device));
    return infos;
}

std::optional<engine::GpuInfo> LocalSpeech::resolve_gpu(const engine::Accelerator& accelerator)
{
    // Looks in the same stored list that list_gpus reports, so both agree on which devices exist.
    // Nothing is returned when the choice leads to no GPU.
    auto device = engine::resolve_accelerator(accelerator, gpu_devices());
    if (!device)
        return std::nullopt;
    return engine::gpu_info(*device);
}

} // namespace tobrin::app
