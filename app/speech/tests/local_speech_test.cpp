// LocalSpeech's rules (slots, parking, idle unloading, language identification,
// translation, GPUs) over the real models folder with fake engines, a fake clock and
// a fake GPU list. The real engines run in stt_engines_test.cpp.

#include "app/speech/local_speech.h"
#include "app/speech/speech_service.h"

#include "tobrin-base/channel.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-base/testing/temp_folder.h"
#include "tobrin-engine/tests/engine_test_models.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace tobrin::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Codes = std::vector<std::string>;
using engine::Accelerator;
using engine::EngineError;
using tobrin::testing::LogCapture;
using tobrin::testing::TempFolder;

constexpr std::string_view kCanary = "canary-180m-flash-int8"; // en, de, es, fr
constexpr std::string_view kParakeet = "parakeet-tdt-0.6b-v2-int8";
constexpr std::string_view kZipformer = "streaming-zipformer-ar-en-8lang";
constexpr std::string_view kNemotron = "nemotron-3.5-streaming-0.6b-560ms-int8";

// What happened to the fake engines, in order: "built parakeet#1", "destroyed ...".
struct History {
    // Guards the lists below, since engines may run on a test's second thread. Tests that read a
    // list directly take it themselves.
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<engine::TranscribeRequest> requests;
    std::vector<Codes> detections;
    std::vector<std::size_t> fed_pieces;

    void add(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    // Returns the events and empties the list, so each check sees what happened since the previous
    // one. The requests, detections and fed pieces are left alone.
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

// Blocks a transcription inside the engine until the test lets it go.
struct Gate {
    // Gets a value when a transcription has reached the closed gate, so a test can wait for that
    // moment and need not sleep.
    base::Channel<int> entered;
    std::mutex mutex;
    std::condition_variable opened;
    // Open from the start, so tests that never touch the gate run straight through it.
    bool open { true };

    void close()
    {
        std::lock_guard lock(mutex);
        open = false;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        // Notified after the lock is released, so a woken thread does not run into a mutex that is
        // still held.
        opened.notify_all();
    }
    void pass()
    {
        // The lock is held from the check of the flag until the wait gives it up, so a release
        // cannot slip in between and be missed. The condition is tested again after each wake-up,
        // which covers spurious ones.
        std::unique_lock lock(mutex);
        if (open)
            return;
        entered.send(1);
        opened.wait(lock, [&] { return open; });
    }
};

class FakeEngine final : public engine::Engine {
public:
    // The history and the gate are kept as references and must outlive the engine, whose
    // destructor still writes to the history. The detection answer is copied: a later change in
    // the fixture reaches only engines built after it.
    FakeEngine(std::string name, History& history, Gate& gate, std::optional<std::string> detected,
               std::function<bool()> fails)
        : fails(std::move(fails))
        , m_name(std::move(name))
        , m_history(history)
        , m_gate(gate)
        , m_detected(std::move(detected))
    {
        m_history.add("built " + m_name);
    }
    ~FakeEngine() override { m_history.add("destroyed " + m_name); }

    // The request is recorded before the gate and the failure check, so it is there even for a
    // blocked or failing call. Whether to fail is asked at each call, which lets a test break an
    // engine that is already loaded.
    std::expected<engine::Transcript, EngineError> transcribe(std::span<const float>,
                                                              const engine::TranscribeRequest& request) override
    {
        {
            // The block ends the lock before the gate. If it were held there, a test looking at
            // the history while the engine is blocked would hang.
            std::lock_guard lock(m_history.mutex);
            m_history.requests.push_back(request);
        }
        m_gate.pass();
        if (fails())
            return std::unexpected(EngineError::transcription("decoder gave up"));
        // The text names the engine that answered, serial number included, so a test can tell a
        // reused engine from a rebuilt one. The requested language comes back as the transcript's
        // language.
        return engine::Transcript { "text from " + m_name, request.language, 5 };
    }
    std::expected<std::optional<std::string>, EngineError>
    detect_language(std::span<const float>, std::span<const std::string> candidates) override
    {
        {
            // Recorded before the answer is chosen, so a failing detection is counted as well.
            std::lock_guard lock(m_history.mutex);
            m_history.detections.emplace_back(candidates.begin(), candidates.end());
        }
        // The word "fail" stands for an engine error; another value, or none, is returned as the
        // detection's answer.
        if (m_detected == "fail")
            return std::unexpected(EngineError::transcription("no mel"));
        return m_detected;
    }
    std::expected<void, EngineError> warm_up() override
    {
        // Logged as an event of its own, so the tests can check that warming up comes after
        // building and happens once.
        m_history.add("warmed " + m_name);
        return {};
    }

    std::function<bool()> fails;

private:
    std::string m_name;
    History& m_history;
    Gate& m_gate;
    std::optional<std::string> m_detected;
};

class FakeRecognizer final : public engine::LiveRecognizer {
public:
    FakeRecognizer(std::string name, History& history)
        : m_name(std::move(name))
        , m_history(history)
    {
        m_history.add("built " + m_name);
    }
    ~FakeRecognizer() override { m_history.add("destroyed " + m_name); }

    // Keeps the size of each piece and not its samples, which is enough to see how the audio was
    // cut.
    void accept_audio(std::span<const float> samples) override
    {
        std::lock_guard lock(m_history.mutex);
        m_history.fed_pieces.push_back(samples.size());
    }
    std::string current_text() const override { return {}; }
    engine::Transcript finish() override { return { "live text of " + m_name, "en", 1 }; }
    // Goes into the same list as the requests of the offline engines, so one lookup serves both
    // kinds of model.
    void update_request(const engine::TranscribeRequest& request) override
    {
        std::lock_guard lock(m_history.mutex);
        m_history.requests.push_back(request);
    }

private:
    std::string m_name;
    History& m_history;
};

class LocalSpeechTest : public ::testing::Test {
protected:
    // The loaders and the clock capture the fixture, and the back end is built from them while the
    // fixture is still under construction. That works because the members they use are declared
    // before it.
    LocalSpeechTest()
        : m_catalog(*engine::parse_catalog(engine::builtin_catalog_json()))
        , speech(m_models.path(), m_catalog, loaders(), [this] { return now(); })
    {
    }

    SpeechLoaders loaders()
    {
        return {
            .load_engine = [this](const engine::ModelStore& store, std::string_view id, const Accelerator& accelerator)
                -> std::expected<std::unique_ptr<engine::Engine>, EngineError> {
                // Checked before the model is looked up. With the one GPU of the default list,
                // index 3 gives the error that makes the back end fall back to the automatic
                // choice.
                if (accelerator.kind == Accelerator::Kind::Gpu && accelerator.index >= gpus.size())
                    return std::unexpected(EngineError::no_gpu(accelerator.index));
                auto info = store.find_ready_model(id);
                if (!info)
                    return std::unexpected(info.error());
                // The store considers a model in this set ready, so the damage shows up only when
                // it is loaded.
                if (broken.contains(std::string(id)))
                    return std::unexpected(EngineError::invalid_model(store.model_folder(id), "missing tokens.txt"));
                // The serial number is shared by engines and recognizers, so it gives the order of
                // building across both kinds. A load that fails before this line uses up no
                // number.
                auto name = fmt::format("{}#{}({})", id, ++m_serial, engine::accelerator_debug_text(accelerator));
                // The id is copied into the failure check, because the engine outlives the view
                // that was passed to the loader.
                return std::make_unique<FakeEngine>(name, history, gate, detected,
                                                    [this, id = std::string(id)] { return failing.contains(id); });
            },
            .load_streaming = [this](const engine::ModelStore& store, std::string_view id)
                -> std::expected<std::unique_ptr<engine::LiveRecognizer>, EngineError> {
                // Only a ready streaming model gets a fake recognizer.
                auto info = store.find_ready_model(id);
                if (info && info->streaming)
                    return std::make_unique<FakeRecognizer>(fmt::format("{}#{}", id, ++m_serial), history);
                // Everything else as the real loader answers it (it refuses before
                // looking at any file).
                return default_speech_loaders().load_streaming(store, id);
            },
            .list_gpus =
                [this] {
                    // Counts how often the devices are really listed, which is what the test of
                    // the cached list checks.
                    ++gpu_listings;
                    return gpus;
                },
        };
    }

    Clock::time_point now() const { return Clock::time_point(std::chrono::nanoseconds(m_now.load())); }
    // The time is atomic, because a test moves it on while a transcription on another thread may
    // be reading the clock.
    void advance(Clock::duration by) { m_now += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count(); }

    // Installs a catalog model without files, which is enough for the fake loaders: they ask the
    // store and open nothing. The id must be known, as the lookup is dereferenced unchecked.
    void install(std::string_view id)
    {
        engine::testing::install_model(m_models.path(), *speech.store().find_model(id), {});
    }
    // For models outside the catalog. The size matters because the smallest suitable Whisper model
    // becomes the language identifier.
    void install_custom(std::string id, std::uint32_t size_mb)
    {
        auto info = engine::testing::model_info(std::move(id), engine::ModelFamily::Whisper, { "multi" });
        info.size_mb = size_mb;
        engine::testing::install_model(m_models.path(), info, {});
    }

    std::expected<engine::Transcript, SpeechError> transcribe(std::string_view id, TranscribeOptions options = {})
    {
        return speech.transcribe(id, m_samples, options);
    }

    // Returns a copy made under the lock, or an empty request when nothing has been asked yet. It
    // must not be called with the history's mutex held, which cannot be locked twice by one
    // thread.
    engine::TranscribeRequest last_request()
    {
        std::lock_guard lock(history.mutex);
        return history.requests.empty() ? engine::TranscribeRequest {} : history.requests.back();
    }

    TempFolder m_models;
    std::vector<engine::ModelInfo> m_catalog;
    std::atomic<std::int64_t> m_now { std::chrono::nanoseconds(1000h).count() };
    std::atomic<int> m_serial { 0 };
    std::vector<float> m_samples = std::vector<float>(8000, 0.1f);

public:
    History history;
    Gate gate;
    // Read when a fake engine is built, so a test has to set it before the identifier is loaded.
    std::optional<std::string> detected;
    std::set<std::string> broken;
    // Looked up at each transcription, unlike the set of broken models, which counts while
    // loading.
    std::set<std::string> failing;
    std::vector<engine::GpuDevice> gpus { { "Radeon", "Vulkan", "AMD", 0, false, {}, {} } };
    std::atomic<int> gpu_listings { 0 };
    // Last on purpose: members are destroyed in reverse order, so the engines still find the
    // history and the gate when they go.
    LocalSpeech speech;
};

TEST_F(LocalSpeechTest, KeepsOneEngineAndReplacesItWhenTheModelChanges)
{
    install(kParakeet);
    install("sense-voice-small-int8");
    auto cpu = TranscribeOptions { .accelerator = Accelerator::cpu() };

    auto first = transcribe(kParakeet, cpu);
    ASSERT_TRUE(first) << debug_text(first.error());
    EXPECT_EQ(first->text, "text from parakeet-tdt-0.6b-v2-int8#1(Cpu)");
    // The same model and accelerator again: this call leaves no event in the list below.
    EXPECT_TRUE(transcribe(kParakeet, cpu));
    // The old engine goes before the new one is built: never two in memory.
    EXPECT_TRUE(transcribe("sense-voice-small-int8", cpu));
    EXPECT_TRUE(transcribe(kParakeet, cpu));
    // The second Parakeet carries number 3: it was built anew, as its first engine had been given
    // up for the other model.
    EXPECT_EQ(history.take(), (std::vector<std::string> {
                                  "built parakeet-tdt-0.6b-v2-int8#1(Cpu)",
                                  "destroyed parakeet-tdt-0.6b-v2-int8#1(Cpu)",
                                  "built sense-voice-small-int8#2(Cpu)",
                                  "destroyed sense-voice-small-int8#2(Cpu)",
                                  "built parakeet-tdt-0.6b-v2-int8#3(Cpu)",
                              }));
}

TEST_F(LocalSpeechTest, AMissingGpuFallsBackOnceAndTheEngineIsReused)
{
    install(kParakeet);
    LogCapture log;
    // The fixture lists a single GPU, so index 3 does not exist.
    auto third_gpu = TranscribeOptions { .accelerator = Accelerator::gpu(3) };
    ASSERT_TRUE(transcribe(kParakeet, third_gpu));
    ASSERT_TRUE(transcribe(kParakeet, third_gpu));
    std::vector<std::string> lines;
    for (const auto& record : log.records())
        if (record.target == "tobrin_lib::stt")
            lines.push_back(record.message);
    // Two transcriptions, but one warning and one load. The load line names the accelerator that
    // was asked for, Gpu(3), while the engine itself was built with Auto, as the history shows.
    // The second request for GPU 3 found that engine and did not search again.
    EXPECT_EQ(lines, (std::vector<std::string> {
                         "GPU 3 not found, using the automatic choice",
                         "loaded parakeet-tdt-0.6b-v2-int8 (Gpu(3)) in 0 ms",
                     }));
    EXPECT_EQ(history.take(), std::vector<std::string> { "built parakeet-tdt-0.6b-v2-int8#1(Auto)" });

    // Another accelerator is another engine.
    ASSERT_TRUE(transcribe(kParakeet, { .accelerator = Accelerator::cpu() }));
    EXPECT_EQ(history.take(), (std::vector<std::string> { "destroyed parakeet-tdt-0.6b-v2-int8#1(Auto)",
                                                          "built parakeet-tdt-0.6b-v2-int8#2(Cpu)" }));
}

TEST_F(LocalSpeechTest, FailuresAreNoModelOrTheEngineMessage)
{
    install(kParakeet);
    install("moonshine-base-en-int8");
    broken.insert("moonshine-base-en-int8");

    EXPECT_EQ(transcribe("no-such-model"), std::unexpected(no_model_error()));
    // The catalog knows this id, the previous one is unknown to it, and both end in the same
    // error.
    EXPECT_EQ(transcribe("whisper-base"), std::unexpected(no_model_error())); // not installed
    auto damaged = transcribe("moonshine-base-en-int8");
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind(), SpeechErrorKind::Failed);
    // The start of the message contains the path of a temporary folder, so only its end is
    // compared.
    EXPECT_TRUE(damaged.error().message().ends_with(": missing tokens.txt")) << damaged.error().message();

    // A failed recognition keeps the engine: it is the audio, not the model.
    failing.insert(std::string(kParakeet));
    EXPECT_EQ(transcribe(kParakeet),
              std::unexpected(SpeechError(SpeechErrorKind::Failed, "transcription failed: decoder gave up")));
    failing.clear();
    // Throws away the building event, so an empty history after the next call proves that the
    // engine survived the failure.
    history.take();
    EXPECT_TRUE(transcribe(kParakeet));
    EXPECT_TRUE(history.take().empty());
}

TEST_F(LocalSpeechTest, SpeechErrorTexts)
{
    EXPECT_EQ(no_model_error().message(), "no local model");
    // The debug text names the kind of error and the message is for reading. For a failure the
    // debug text also quotes the message and escapes quotes and line breaks, as the next lines
    // show.
    EXPECT_EQ(debug_text(no_model_error()), "NoModel");
    EXPECT_EQ(SpeechError(SpeechErrorKind::Failed, "bad \"file\"\n").message(), "bad \"file\"\n");
    EXPECT_EQ(debug_text(SpeechError(SpeechErrorKind::Failed, "bad \"file\"\n")), R"(Failed("bad \"file\"\n"))");
    // Two different engine errors become the one "no local model" error, since for the caller
    // there is no usable model either way. Other engine errors keep their text.
    EXPECT_EQ(speech_error_from(EngineError::not_downloaded("x")), no_model_error());
    EXPECT_EQ(speech_error_from(EngineError::unknown_model("x")), no_model_error());
    EXPECT_EQ(speech_error_from(EngineError::no_gpu(2)), SpeechError(SpeechErrorKind::Failed, "no GPU with index 2"));
}

struct LanguageCase {
    const char* name;
    Codes languages;
    std::optional<std::string> fixed;
    bool identifier_installed;
    // No value means that the identifier must not have been asked at all.
    std::optional<Codes> asked; // the candidates detect_language got
    std::optional<std::string> request_language;
    std::vector<std::string> log; // the identification's lines
};

TEST_F(LocalSpeechTest, IdentifiesTheLanguageForCanaryOnlyWhenThereIsAChoice)
{
    // Set before the loop, because the identifier copies the answer when it is built.
    detected = "fr";
    // The order of the rows matters. The first two have an identifier installed but must not load
    // it, so the third can expect its load line; the last row then deletes it. In the third,
    // German, French and Japanese shrink to the two Canary supports, and the identifier answers
    // "fr". In the second only German remains, so nothing is asked and the language stays open.
    const LanguageCase cases[] = {
        { "a fixed language wins", { "de", "fr", "ja" }, "de", true, std::nullopt, "de", {} },
        { "one supported language", { "de", "ja" }, std::nullopt, true, std::nullopt, std::nullopt, {} },
        { "two supported languages",
          { "de", "fr", "ja" },
          std::nullopt,
          true,
          Codes { "de", "fr" },
          "fr",
          { "loaded whisper-base (Auto) in 0 ms",
            R"(language identified: Some("fr") among ["de", "fr"] (whisper-base, 0 ms))" } },
        { "no identifier installed",
          { "de", "fr", "ja" },
          std::nullopt,
          false,
          std::nullopt,
          std::nullopt,
          { R"(no Whisper model downloaded to identify the language among ["de", "fr"])" } },
    };
    install(kCanary);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.identifier_installed)
            install("whisper-base");
        else
            ASSERT_TRUE(speech.delete_model("whisper-base"));
        {
            std::lock_guard lock(history.mutex);
            history.detections.clear();
        }
        LogCapture log;
        auto transcript = transcribe(kCanary, { .languages = c.languages, .language = c.fixed });
        ASSERT_TRUE(transcript);
        EXPECT_EQ(last_request().language, c.request_language);
        // The engine still gets the user's full list, including languages it does not support;
        // only the candidates are filtered.
        EXPECT_EQ(last_request().languages, c.languages);
        // Held to the end of the round, so the request checks, which lock the same mutex
        // themselves, have to stand above it.
        std::lock_guard lock(history.mutex);
        EXPECT_EQ(history.detections.size(), c.asked ? 1u : 0u);
        if (c.asked && !history.detections.empty()) {
            EXPECT_EQ(history.detections.front(), *c.asked);
        }
        std::vector<std::string> lines;
        for (const auto& record : log.records())
            if (record.message.starts_with("language") || record.message.starts_with("no Whisper")
                || record.message.starts_with("loaded whisper"))
                lines.push_back(record.message);
        EXPECT_EQ(lines, c.log);
    }
}

TEST_F(LocalSpeechTest, AFailedIdentificationLeavesTheLanguageToTheEngine)
{
    install(kCanary);
    install("whisper-base");
    Codes languages { "en", "es" };

    LogCapture log;
    // Has to be set before the first transcription, which builds the identifier.
    detected = "fail";
    ASSERT_TRUE(transcribe(kCanary, { .languages = languages }));
    // The transcription succeeded all the same: a failed identification costs the language hint
    // and not the result.
    EXPECT_EQ(last_request().language, std::nullopt);
    EXPECT_TRUE(log.contains("language identification: transcription failed: no mel"));

    // The identifier's load fails: the Debug text of the error.
    ASSERT_TRUE(speech.delete_model("whisper-base"));
    // With whisper-base deleted this is the one Whisper model installed, so it is chosen as the
    // identifier, and its load then fails.
    install_custom("custom-small", 75);
    broken.insert("custom-small");
    ASSERT_TRUE(transcribe(kCanary, { .languages = languages }));
    EXPECT_EQ(last_request().language, std::nullopt);
    bool logged = false;
    // The middle of the line is a path in the temporary folder, so the start and the end are
    // compared. A failed detection logs the plain message, a failed load the error's debug form.
    for (const auto& record : log.records())
        logged = logged
                 || (record.message.starts_with("language identification: Failed(\"invalid model file ")
                     && record.message.ends_with(": missing tokens.txt\")"));
    EXPECT_TRUE(logged);
}

TEST(PickLanguageIdModel, TheSmallestInstalledMultilingualWhisper)
{
    auto catalog = *engine::parse_catalog(engine::builtin_catalog_json());
    auto custom = engine::testing::model_info("custom-mine", engine::ModelFamily::Whisper, { "multi" });
    custom.size_mb = 75;
    // Smaller than the multilingual custom model, so it would win if size alone decided.
    auto english = engine::testing::model_info("custom-tiny-en", engine::ModelFamily::Whisper, { "en" });
    english.size_mb = 40;
    auto models = catalog;
    models.push_back(custom);
    models.push_back(english);

    struct Case {
        const char* name;
        std::set<std::string> ready;
        std::optional<LanguageIdModel> expected;
    };
    // The flag in the expected value says whether the model is already installed. When none of the
    // suitable models is ready, whisper-base is named with false, as the one to download. The 40
    // MB English model loses even against whisper-medium.
    const Case cases[] = {
        { "base beats small", { "whisper-small-q8_0", "whisper-base" }, LanguageIdModel { "whisper-base", true } },
        { "a small custom model beats small",
          { "whisper-small-q8_0", "custom-mine" },
          LanguageIdModel { "custom-mine", true } },
        { "English-only models never identify",
          { "custom-tiny-en", "whisper-medium-q5_0" },
          LanguageIdModel { "whisper-medium-q5_0", true } },
        { "nothing installed: base to download", {}, LanguageIdModel { "whisper-base", false } },
        { "other families do not count", { "canary-180m-flash-int8" }, LanguageIdModel { "whisper-base", false } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            pick_language_id_model(models, [&](std::string_view id) { return c.ready.contains(std::string(id)); }),
            c.expected);
    }
    // Without whisper-base in the list there is nothing to suggest.
    std::vector<engine::ModelInfo> no_base { custom };
    // The custom model is in the list but not ready, and only whisper-base is ever suggested for
    // download here.
    EXPECT_EQ(pick_language_id_model(no_base, [](std::string_view) { return false; }), std::nullopt);
    // Equal sizes keep the list's order.
    auto twin = custom;
    twin.id = "custom-twin";
    std::vector<engine::ModelInfo> twins { twin, custom };
    // Both have 75 MB and both are ready, so the first in the list wins.
    EXPECT_EQ(pick_language_id_model(twins, [](std::string_view) { return true; }),
              (LanguageIdModel { "custom-twin", true }));
}

TEST(LanguageIdCandidates, TheUsersSupportedLanguagesWhenThereAreTwo)
{
    auto catalog = *engine::parse_catalog(engine::builtin_catalog_json());
    // Returns a copy, so changing a model's languages further down leaves the catalog as it was.
    // The id must exist, because the iterator is dereferenced unchecked.
    auto find = [&](std::string_view id) {
        return *std::find_if(catalog.begin(), catalog.end(), [&](const auto& m) { return m.id == id; });
    };
    auto canary = find(kCanary);
    EXPECT_EQ(language_id_candidates(canary, Codes { "de", "fr", "ja" }), (Codes { "de", "fr" }));
    // The candidates keep the user's order, not the model's.
    EXPECT_EQ(language_id_candidates(canary, Codes { "fr", "ja", "de" }), (Codes { "fr", "de" }));
    // One supported language is no choice, so the list is empty and not a list of one.
    EXPECT_EQ(language_id_candidates(canary, Codes { "de", "ja" }), Codes {});
    EXPECT_EQ(language_id_candidates(canary, Codes { "DE", "FR" }), Codes {}); // exact comparison
    // A Whisper model gets no candidates, whatever the languages: it needs no separate identifier.
    EXPECT_EQ(language_id_candidates(find("whisper-base"), Codes { "de", "fr" }), Codes {});
    auto cohere = find("cohere-transcribe-int8");
    // "multi" stands for every language, so both of the user's languages pass the filter.
    cohere.languages = { "multi" };
    EXPECT_EQ(language_id_candidates(cohere, Codes { "ja", "ko" }), (Codes { "ja", "ko" }));
}

TEST_F(LocalSpeechTest, LanguageIdModelOnlyForModelsThatNeedOne)
{
    Codes two { "de", "fr" };
    // Nothing is installed yet, so the answer is the model to download. As soon as a suitable one
    // is installed, it is named instead, even though whisper-base is smaller.
    EXPECT_EQ(speech.language_id_model(kCanary, two), (LanguageIdModel { "whisper-base", false }));
    install("whisper-small-q8_0");
    EXPECT_EQ(speech.language_id_model(kCanary, two), (LanguageIdModel { "whisper-small-q8_0", true }));
    // One language leaves nothing to identify, so no identifier is called for either.
    EXPECT_EQ(speech.language_id_model(kCanary, Codes { "de" }), std::nullopt);
    EXPECT_EQ(speech.language_id_model("whisper-base", two), std::nullopt);
    EXPECT_EQ(speech.language_id_model("no-such-model", two), std::nullopt);
}

TEST_F(LocalSpeechTest, TranslationOnlyWithMultilingualWhisperModelsThatAreNotTurbo)
{
    struct Case {
        const char* id;
        bool translates;
    };
    // A model that cannot translate still transcribes: the wish is dropped from the request and
    // does not cause an error.
    const Case cases[] = {
        { "whisper-base", true },
        { "whisper-large-v3-turbo-q5_0", false },
        { "parakeet-tdt-0.6b-v2-int8", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        install(c.id);
        ASSERT_TRUE(transcribe(c.id, { .translate = true }));
        EXPECT_EQ(last_request().translate, c.translates);
        ASSERT_TRUE(transcribe(c.id, { .translate = false }));
        EXPECT_FALSE(last_request().translate);
    }
    auto english_only = engine::testing::model_info("custom-en", engine::ModelFamily::Whisper, { "en" });
    // Whisper alone is not enough; a model limited to English has nothing to translate from.
    EXPECT_FALSE(honours_translate(english_only));
}

TEST_F(LocalSpeechTest, UnloadsWhatWasIdleLongEnough)
{
    install(kParakeet);
    install(kZipformer);
    // With both slots empty there is no deadline, so a caller has nothing to wait for.
    EXPECT_EQ(speech.next_unload_deadline(600s), std::nullopt);

    auto loaded_at = now();
    ASSERT_TRUE(transcribe(kParakeet));
    // The deadline is the time of the last use plus the idle time.
    EXPECT_EQ(speech.next_unload_deadline(600s), loaded_at + 600s);
    advance(100s);
    auto live = speech.open_streaming(kZipformer);
    ASSERT_TRUE(live);
    speech.park_streaming(kZipformer, std::move(*live));
    EXPECT_EQ(speech.next_unload_deadline(600s), loaded_at + 600s); // the earlier of the two
    history.take();

    LogCapture log;
    // The clock now stands at 599 s after the first load, one second short. The next step reaches
    // exactly 600 s, and that is already enough to unload.
    advance(499s);
    speech.unload_idle(600s);
    EXPECT_TRUE(history.take().empty());
    advance(1s);
    speech.unload_idle(600s);
    EXPECT_EQ(history.take(), std::vector<std::string> { "destroyed parakeet-tdt-0.6b-v2-int8#1(Auto)" });
    EXPECT_TRUE(log.contains("unloading idle model"));
    // The recognizer was parked at 100 s, so it is due at 700 s. Each slot has its own time, and
    // unloading one leaves the other in place.
    EXPECT_EQ(speech.next_unload_deadline(600s), loaded_at + 700s);
    advance(100s);
    speech.unload_idle(600s);
    EXPECT_EQ(history.take(), std::vector<std::string> { "destroyed streaming-zipformer-ar-en-8lang#2" });
    EXPECT_TRUE(log.contains("unloading idle streaming model"));
    EXPECT_EQ(speech.next_unload_deadline(600s), std::nullopt);

    // Successful use moves the deadline; an idle time of zero unloads at once.
    ASSERT_TRUE(transcribe(kParakeet));
    // The second use comes 300 s after the first, and the deadline then counts from the second.
    advance(300s);
    ASSERT_TRUE(transcribe(kParakeet));
    EXPECT_EQ(speech.next_unload_deadline(600s), now() + 600s);
    speech.unload_idle(0s);
    EXPECT_EQ(speech.next_unload_deadline(600s), std::nullopt);
}

TEST_F(LocalSpeechTest, AnEngineInUseIsNeitherUnloadedNorCounted)
{
    install(kParakeet);
    ASSERT_TRUE(transcribe(kParakeet));
    history.take();
    // Closed only after the first transcription, which would otherwise block at the gate on this
    // very thread.
    gate.close();
    std::thread running([&] { EXPECT_TRUE(transcribe(kParakeet)); });
    // From here on the engine is known to be in use, so the calls below really meet a running
    // transcription.
    ASSERT_TRUE(gate.entered.receive_for(10s)) << "the transcription never reached the engine";

    // Far beyond the idle time: were the engine not busy, it would be unloaded now.
    advance(3600s);
    // Neither call may wait for the running transcription.
    speech.unload_idle(600s);
    EXPECT_EQ(speech.next_unload_deadline(600s), std::nullopt);
    gate.release();
    running.join();
    // The running engine was not destroyed. It can be unloaded again once it is free, as the next
    // step shows.
    EXPECT_TRUE(history.take().empty());

    advance(600s);
    speech.unload_idle(600s);
    EXPECT_EQ(history.take(), std::vector<std::string> { "destroyed parakeet-tdt-0.6b-v2-int8#1(Auto)" });
}

TEST_F(LocalSpeechTest, ParkedRecognizersAreReusedForTheirModelOnly)
{
    install(kZipformer);
    install(kNemotron);
    install("whisper-base");
    LogCapture log;

    auto a = speech.open_streaming(kZipformer);
    ASSERT_TRUE(a);
    speech.park_streaming(kZipformer, std::move(*a));
    auto again = speech.open_streaming(kZipformer);
    ASSERT_TRUE(again);
    speech.park_streaming(kZipformer, std::move(*again));
    // Two openings and a single build: the second got the parked recognizer.
    EXPECT_EQ(history.take(), std::vector<std::string> { "built streaming-zipformer-ar-en-8lang#1" });
    std::size_t lines = 0;
    for (const auto& record : log.records())
        lines += record.message.starts_with("loaded streaming streaming-zipformer-ar-en-8lang in ");
    EXPECT_EQ(lines, 1u);

    // Another model: the parked one goes before the new one is built.
    auto b = speech.open_streaming(kNemotron);
    ASSERT_TRUE(b);
    EXPECT_EQ(history.take(), (std::vector<std::string> { "destroyed streaming-zipformer-ar-en-8lang#1",
                                                          "built nemotron-3.5-streaming-0.6b-560ms-int8#2" }));
    // Parking replaces (and destroys) what was parked.
    auto c = speech.open_streaming(kZipformer);
    // The Nemotron recognizer is still out and not parked, so opening another model destroys
    // nothing, and two recognizers exist side by side.
    ASSERT_TRUE(c);
    // Both are given back in turn, and there is one place for them: parking Zipformer pushes
    // Nemotron out.
    speech.park_streaming(kNemotron, std::move(*b));
    speech.park_streaming(kZipformer, std::move(*c));
    EXPECT_EQ(history.take(), (std::vector<std::string> { "built streaming-zipformer-ar-en-8lang#3",
                                                          "destroyed nemotron-3.5-streaming-0.6b-560ms-int8#2" }));

    EXPECT_EQ(speech.open_streaming("whisper-base"),
              std::unexpected(SpeechError(SpeechErrorKind::Failed,
                                          "model whisper-base is not a streaming model; open it with load")));
    // An unknown id is reported as a missing model, while an installed model of the wrong kind, as
    // above, gives a failure with a message.
    EXPECT_EQ(speech.open_streaming("streaming-missing"), std::unexpected(no_model_error()));
}

TEST_F(LocalSpeechTest, AStreamingModelTranscribesThroughItsRecognizerInOneSecondPieces)
{
    install(kZipformer);
    // 2.5 s at 16 kHz. The audio is fed as 16000, 16000 and 8000 samples, so the last piece is
    // simply what remains.
    m_samples.assign(40000, 0.1f);
    auto transcript = transcribe(kZipformer, { .languages = { "en", "ar" }, .vocabulary = { "Tobrin" } });
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->text, "live text of streaming-zipformer-ar-en-8lang#1");
    {
        std::lock_guard lock(history.mutex);
        EXPECT_EQ(history.fed_pieces, (std::vector<std::size_t> { 16000, 16000, 8000 }));
        ASSERT_EQ(history.requests.size(), 1u);
        // The vocabulary does reach the recognizer on this path, unlike in the live stream, which
        // sends none.
        EXPECT_EQ(history.requests[0].vocabulary, Codes { "Tobrin" });
    }
    // Parked for the next use; no offline engine was loaded.
    ASSERT_TRUE(transcribe(kZipformer));
    EXPECT_EQ(history.take(), std::vector<std::string> { "built streaming-zipformer-ar-en-8lang#1" });
    // The deadline belongs to the parked recognizer, the only thing loaded.
    EXPECT_TRUE(speech.next_unload_deadline(1s).has_value());
}

TEST_F(LocalSpeechTest, PreloadLoadsWhatTheNextDictationNeeds)
{
    LogCapture log;
    // A missing model is passed over without an event or a log line, as a preload has no result to
    // report it with.
    speech.preload_model(kParakeet, Accelerator::cpu()); // not installed: nothing at all
    EXPECT_TRUE(history.take().empty());
    EXPECT_TRUE(log.records().empty());

    // Loaded and warmed up: the first transcription then pays for neither.
    install(kParakeet);
    speech.preload_model(kParakeet, Accelerator::cpu());
    EXPECT_EQ(history.take(), (std::vector<std::string> { "built parakeet-tdt-0.6b-v2-int8#1(Cpu)",
                                                          "warmed parakeet-tdt-0.6b-v2-int8#1(Cpu)" }));
    ASSERT_TRUE(transcribe(kParakeet, { .accelerator = Accelerator::cpu() }));
    // No event at all: the transcription used the preloaded engine and did not warm it up again.
    EXPECT_TRUE(history.take().empty());

    // Canary brings its identifier along, whatever the user's languages.
    install(kCanary);
    install("whisper-base");
    speech.preload_model(kCanary, Accelerator::cpu());
    // Parakeet goes before Canary is built, as they share a slot. The identifier has its own, so
    // it is built beside Canary, and it is not warmed up.
    EXPECT_EQ(history.take(), (std::vector<std::string> {
                                  "destroyed parakeet-tdt-0.6b-v2-int8#1(Cpu)", "built canary-180m-flash-int8#2(Cpu)",
                                  "warmed canary-180m-flash-int8#2(Cpu)", "built whisper-base#3(Cpu)" }));

    install(kZipformer);
    speech.preload_model(kZipformer, Accelerator::cpu());
    // The recognizer is parked in a slot of its own, so neither Canary nor its identifier is
    // destroyed for it.
    EXPECT_EQ(history.take(), std::vector<std::string> { "built streaming-zipformer-ar-en-8lang#4" });
    auto parked = speech.open_streaming(kZipformer);
    ASSERT_TRUE(parked);
    EXPECT_TRUE(history.take().empty());

    install("moonshine-base-en-int8");
    broken.insert("moonshine-base-en-int8");
    // The call returns nothing, so the warning in the log is the one trace of the failed load.
    speech.preload_model("moonshine-base-en-int8", Accelerator::cpu());
    bool warned = false;
    for (const auto& record : log.records())
        warned = warned
                 || (record.level == base::LogLevel::Warn
                     && record.message.starts_with("preload moonshine-base-en-int8: invalid model file "));
    EXPECT_TRUE(warned);
}

TEST_F(LocalSpeechTest, DeletingAModelEmptiesEverySlotThatHoldsIt)
{
    install(kCanary);
    install("whisper-base");
    install(kZipformer);
    // Two supported languages make the back end load the identifier too, so after the next step
    // three slots are filled: whisper-base is #1, Canary #2 and the recognizer #3.
    ASSERT_TRUE(transcribe(kCanary, { .languages = { "de", "fr" } }));
    auto live = speech.open_streaming(kZipformer);
    ASSERT_TRUE(live);
    speech.park_streaming(kZipformer, std::move(*live));
    history.take();

    // The identification ran first, so whisper-base was built before Canary.
    ASSERT_TRUE(speech.delete_model("whisper-base"));
    // Just the deleted model's engine goes; the other two slots keep theirs until their own models
    // are deleted.
    EXPECT_EQ(history.take(), std::vector<std::string> { "destroyed whisper-base#1(Auto)" });
    EXPECT_FALSE(speech.is_model_ready("whisper-base"));
    ASSERT_TRUE(speech.delete_model(kZipformer));
    EXPECT_EQ(history.take(), std::vector<std::string> { "destroyed streaming-zipformer-ar-en-8lang#3" });
    ASSERT_TRUE(speech.delete_model(kCanary));
    EXPECT_EQ(history.take(), std::vector<std::string> { "destroyed canary-180m-flash-int8#2(Auto)" });
    EXPECT_EQ(transcribe(kCanary), std::unexpected(no_model_error()));

    // The id is refused as unknown and never taken as the name of a folder.
    EXPECT_EQ(speech.delete_model(".."), std::unexpected(SpeechError(SpeechErrorKind::Failed, "unknown model id: ..")));
    EXPECT_TRUE(speech.delete_model("whisper-medium-q5_0")); // nothing there: fine
}

TEST_F(LocalSpeechTest, DeletionWaitsForARunningTranscriptionOfTheModel)
{
    install(kParakeet);
    ASSERT_TRUE(transcribe(kParakeet));
    // Drops the building event, so that the final check sees the destruction alone.
    history.take();
    gate.close();
    std::thread running([&] { EXPECT_TRUE(transcribe(kParakeet)); });
    ASSERT_TRUE(gate.entered.receive_for(10s));
    // Tells the test that the deletion has returned, so it can check for a limited time that it
    // has not.
    base::Channel<bool> deleted;
    std::thread deleting([&] { deleted.send(speech.delete_model(kParakeet).has_value()); });
    // Still recognizing: the engine must stay until it is done.
    EXPECT_FALSE(deleted.receive_for(50ms).has_value());
    EXPECT_TRUE(history.take().empty());
    gate.release();
    // Letting the transcription go is what allows the deletion to finish, and it then reports
    // success.
    EXPECT_EQ(deleted.receive_for(10s), true);
    running.join();
    deleting.join();
    // The engine was destroyed once, after the transcription had ended with a result.
    EXPECT_EQ(history.take(), std::vector<std::string> { "destroyed parakeet-tdt-0.6b-v2-int8#1(Auto)" });
}

TEST_F(LocalSpeechTest, TheGpuListIsBuiltOnce)
{
    // Replaced before the first listing, since later changes are not seen.
    gpus = {
        { "Intel UHD", "Vulkan", "Intel", 0, true, {}, {} },
        { "GeForce", "Vulkan", "NVIDIA", 1, false, {}, {} },
    };
    std::vector<std::thread> callers;
    // Four threads may all find the list missing at the same moment; they still have to share one
    // listing and all get both devices.
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] { EXPECT_EQ(speech.list_gpus().size(), 2u); });
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(gpu_listings.load(), 1);

    gpus.clear(); // unplugged later: not seen
    EXPECT_EQ(speech.list_gpus(), (std::vector<engine::GpuInfo> { { "Intel UHD", 0, true }, { "GeForce", 1, false } }));
    EXPECT_EQ(speech.resolve_gpu(Accelerator::cpu()), std::nullopt);
    // The automatic choice is the GeForce, although the Intel device comes first in the list.
    EXPECT_EQ(speech.resolve_gpu(Accelerator::automatic()), (engine::GpuInfo { "GeForce", 1, false }));
    EXPECT_EQ(speech.resolve_gpu(Accelerator::gpu(0)), (engine::GpuInfo { "Intel UHD", 0, true }));
    // An index that does not exist resolves to the automatic choice, in line with the fallback
    // when an engine is loaded.
    EXPECT_EQ(speech.resolve_gpu(Accelerator::gpu(7)), (engine::GpuInfo { "GeForce", 1, false }));
    // Resolving a GPU uses the stored list as well, so the count stays at one.
    EXPECT_EQ(gpu_listings.load(), 1);
}

TEST_F(LocalSpeechTest, ModelQueries)
{
    install(kZipformer);
    EXPECT_TRUE(speech.is_model_ready(kZipformer));
    EXPECT_FALSE(speech.is_model_ready("whisper-base"));
    EXPECT_TRUE(speech.is_streaming_model(kZipformer));
    EXPECT_FALSE(speech.is_streaming_model("whisper-base"));
    EXPECT_FALSE(speech.is_streaming_model("no-such-model"));
    auto rows = speech.list_models(false);
    // There is a row for each catalog model, installed or not, in the catalog's order as far as
    // the first row shows.
    ASSERT_EQ(rows.size(), m_catalog.size());
    EXPECT_EQ(rows.front().id, m_catalog.front().id);

    // What a dictation tells the user: a known model missing from disk is to be
    // downloaded, a damaged one downloaded again; an id no catalog knows is to be
    // chosen again.
    std::filesystem::create_directories(m_models.path() / "whisper-medium-q5_0");
    // The folder has to exist first, as opening the file does not create it. The temporary stream
    // closes at the end of the statement, so the text is on disk before the queries below. A
    // marker that cannot be read makes the model damaged and not merely missing.
    std::ofstream(m_models.path() / "whisper-medium-q5_0" / engine::kReadyMarkerName) << "not a marker";
    EXPECT_EQ(speech.model_availability(kZipformer), ModelAvailability::Ready);
    EXPECT_EQ(speech.model_availability("whisper-base"), ModelAvailability::NotDownloaded);
    EXPECT_EQ(speech.model_availability("whisper-medium-q5_0"), ModelAvailability::Damaged);
    EXPECT_EQ(speech.model_availability("no-such-model"), ModelAvailability::Unknown);
}

} // namespace
} // namespace tobrin::app
