// LocalSpeech on the real engines: whisper.cpp with the generated tiny Whisper model
// (random weights: the tests check the paths, never the words; a decode is bounded to
// a few tokens, as random weights never end one) and sherpa-onnx's online recognizer
// with the tiny streaming model.

#include "app/speech/local_speech.h"

#include "app/core/core.h"
#include "app/core/tests/test_core.h"
#include "app/speech/live_stream.h"
#include "app/speech/speech_service.h"

#include "tobrin-audio/audio_file.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-base/testing/temp_folder.h"
#include "tobrin-engine/sherpa_library.h"
#include "tobrin-engine/tests/engine_test_models.h"
#include "tobrin-engine/tests/tiny_sherpa.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <iterator>

namespace tobrin::app {
namespace {

using engine::Accelerator;
using engine::EngineError;
using tobrin::testing::LogCapture;
using tobrin::testing::TempFolder;

constexpr std::string_view kTinyWhisper = "whisper-tiny-test";
constexpr std::string_view kCanary = "canary-180m-flash-int8";
constexpr std::string_view kZipformer = "streaming-zipformer-ar-en-8lang";

// Binary mode keeps the bytes as they are on disk. A path that cannot be opened gives an empty
// string, not an error.
std::string file_bytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// The clip is decoded at the first call and kept until the program ends, so spans into it stay
// valid. A failed load throws and leaves the static uninitialized, so the next call tries again.
const std::vector<float>& speech_sample()
{
    static const std::vector<float> samples = [] {
        auto clip = audio::load_audio_file(TOBRIN_SPEECH_SAMPLE, std::chrono::minutes(1));
        if (!clip)
            throw std::runtime_error(std::string(clip.error().message()));
        return clip->samples;
    }();
    return samples;
}

// The clip holds 16000 samples per second, so 1.0 gives the first 16000 of them. The clip must be
// at least that long, as taking more than a span holds is undefined.
std::span<const float> first_seconds(double seconds)
{
    return std::span(speech_sample()).first(static_cast<std::size_t>(seconds * 16000));
}

// Each match adds one. Counting, where a plain search would do to find a line, lets a test show
// that a model was loaded once and not twice.
std::size_t lines_starting(const LogCapture& log, std::string_view start)
{
    std::size_t count = 0;
    for (const auto& record : log.records())
        count += record.message.starts_with(start);
    return count;
}

// The tiny NeMo-CTC streaming model stands in for an installed streaming model: the
// store still decides whether the model is there and streaming.
std::expected<std::unique_ptr<engine::LiveRecognizer>, EngineError> tiny_streaming(const engine::ModelStore& store,
                                                                                   std::string_view id)
{
    // Asked first, so a model that is not installed keeps the store's own error and is not
    // reported as a model of the wrong kind.
    auto info = store.find_ready_model(id);
    if (!info)
        return std::unexpected(info.error());
    if (!info->streaming)
        return std::unexpected(EngineError::not_streaming(info->id));
    const engine::SherpaApi* api = engine::sherpa_library();
    // Without the library there is nothing to build a recognizer with; the caller gets an ordinary
    // engine error.
    if (api == nullptr)
        return std::unexpected(EngineError::invalid_model(store.model_folder(id), "no sherpa-onnx"));
    // The weights are the tiny model's whatever the id, but the family and the languages come from
    // the store's entry, so the recognizer is set up as the installed model would be.
    auto live = engine::make_live_recognizer(
        *api, engine::testing::create_tiny_online_recognizer(*api, TOBRIN_TINY_SHERPA_STREAMING), info->family,
        info->languages, {});
    if (!live)
        return std::unexpected(EngineError::invalid_model(store.model_folder(id), "no stream"));
    return live;
}

class RealEnginesTest : public ::testing::Test {
protected:
    RealEnginesTest()
    {
        auto loaders = default_speech_loaders();
        // The capture copies the real loader before the assignment replaces it; otherwise the
        // wrapper would end up calling itself. The counter goes up before the real call, so failed
        // loads count too.
        loaders.load_engine = [this, real = loaders.load_engine](const engine::ModelStore& store, std::string_view id,
                                                                 const Accelerator& accelerator) {
            ++loads;
            return real(store, id, accelerator);
        };
        // Streaming loads bypass the counter, so the tests below count their log lines instead.
        loaders.load_streaming = tiny_streaming;
        speech = std::make_shared<LocalSpeech>(models.path(), *engine::parse_catalog(engine::builtin_catalog_json()),
                                               std::move(loaders));
    }

    // Installs the model under a chosen id as multilingual Whisper, which also lets it serve as a
    // language identifier.
    void install_tiny_whisper(std::string id = std::string(kTinyWhisper))
    {
        engine::testing::install_model(
            models.path(), engine::testing::model_info(std::move(id), engine::ModelFamily::Whisper, { "multi" }),
            { { "model.bin", file_bytes(TOBRIN_TINY_WHISPER_MULTILINGUAL) } });
    }
    // Installs a catalog model without any of its files: the store finds it ready, but a real
    // engine cannot load it. The id must be in the catalog, because the lookup is dereferenced
    // unchecked.
    void install_placeholder(std::string_view id)
    {
        engine::testing::install_model(models.path(), *speech->store().find_model(id), {});
    }

    // The folder and the counter stand before the back end, so they are destroyed after it and
    // stay valid for its loaders.
    TempFolder models;
    std::atomic<int> loads { 0 };
    std::shared_ptr<LocalSpeech> speech;
};

TEST_F(RealEnginesTest, WhisperLoadsOnFirstUseAndStaysLoaded)
{
    install_tiny_whisper();
    LogCapture log;
    auto transcript = speech->transcribe(kTinyWhisper, first_seconds(1.0),
                                         { .accelerator = Accelerator::cpu(), .language = "en", .max_tokens = 8 });
    ASSERT_TRUE(transcript) << debug_text(transcript.error());
    EXPECT_EQ(transcript->language, "en");
    EXPECT_EQ(lines_starting(log, "loaded whisper-tiny-test (Cpu) in "), 1u);
    // The same model and accelerator again: nothing is loaded.
    speech->preload_model(kTinyWhisper, Accelerator::cpu());
    // The transcription made the one load; the preload found the engine in its slot.
    EXPECT_EQ(loads.load(), 1);
    // A deadline exists as long as something is loaded, so the tests use it to see whether the
    // slots are empty. An idle time of zero makes whatever is loaded due at once.
    ASSERT_TRUE(speech->next_unload_deadline(std::chrono::seconds(0)).has_value());
    speech->unload_idle(std::chrono::seconds(0));
    EXPECT_EQ(speech->next_unload_deadline(std::chrono::seconds(0)), std::nullopt);
    speech->preload_model(kTinyWhisper, Accelerator::cpu());
    // The engine was unloaded in between, so this preload had to load it again.
    EXPECT_EQ(loads.load(), 2);
    EXPECT_EQ(lines_starting(log, "loaded whisper-tiny-test (Cpu) in "), 2u);
}

TEST_F(RealEnginesTest, TheSmallestWhisperModelIdentifiesTheLanguageForCanary)
{
    install_tiny_whisper();
    install_placeholder(kCanary); // installed, but its files are not a model
    LogCapture log;
    // Of the three languages Canary supports German and French, so "ja" drops out and two
    // candidates remain. That is a real choice, and the installed Whisper model is asked.
    auto transcript = speech->transcribe(kCanary, first_seconds(3.0),
                                         { .accelerator = Accelerator::cpu(), .languages = { "de", "fr", "ja" } });
    // Whisper named one of the two candidates; the damaged Canary model then failed
    // cleanly with its message.
    std::size_t identified = 0;
    // Either candidate is accepted, since random weights make the answer arbitrary; the candidate
    // list and the model's name must match.
    for (const auto& record : log.records())
        identified += record.message.starts_with("language identified: Some(")
                      && record.message.find(R"( among ["de", "fr"] (whisper-tiny-test, )") != std::string::npos;
    EXPECT_EQ(identified, 1u);
    ASSERT_FALSE(transcript);
    EXPECT_EQ(transcript.error().kind(), SpeechErrorKind::Failed);
    EXPECT_TRUE(transcript.error().message().starts_with("invalid model file ")) << transcript.error().message();
}

TEST_F(RealEnginesTest, DamagedAndMissingModelsAreErrorsNotAborts)
{
    auto info = engine::testing::model_info("whisper-cut", engine::ModelFamily::Whisper, { "multi" });
    engine::testing::install_model(models.path(), info,
                                   { { "model.bin", file_bytes(TOBRIN_TINY_WHISPER_MULTILINGUAL).substr(0, 20) } });
    auto cut = speech->transcribe("whisper-cut", first_seconds(1.0), {});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), SpeechErrorKind::Failed);
    EXPECT_TRUE(cut.error().message().starts_with("invalid model file ")) << cut.error().message();

    // A catalog model that is not on disk and an id nobody knows give the same error, and so does
    // opening a streaming model that is not installed.
    EXPECT_EQ(speech->transcribe("whisper-base", first_seconds(1.0), {}), std::unexpected(no_model_error()));
    EXPECT_EQ(speech->transcribe("nothing-like-it", first_seconds(1.0), {}), std::unexpected(no_model_error()));
    EXPECT_EQ(speech->open_streaming(kZipformer), std::unexpected(no_model_error()));
}

TEST_F(RealEnginesTest, ImportingOverALoadedModelLeavesNoEngineOfTheOldFile)
{
    TempFolder picked;
    auto file = picked.path() / "ggml-tiny-test.bin";
    tobrin::testing::write_text(file, file_bytes(TOBRIN_TINY_WHISPER_MULTILINGUAL));
    auto imported = speech->import_model(file);
    ASSERT_TRUE(imported) << imported.error().message();
    // The id comes from the file name: "ggml-tiny-test.bin" loses its prefix and extension and
    // gets "custom-" in front. The same file name thus gives the same id again, which the second
    // import relies on.
    EXPECT_EQ(imported->id, "custom-tiny-test");

    // In the main slot, and as Canary's language identifier.
    install_placeholder(kCanary);
    speech->preload_model("custom-tiny-test", Accelerator::cpu());
    speech->preload_model(kCanary, Accelerator::cpu());
    EXPECT_EQ(loads.load(), 3); // custom-tiny-test, Canary (fails), custom-tiny-test again
    // Something is loaded here, so the empty deadline after the next import shows that the import
    // dropped it.
    ASSERT_TRUE(speech->next_unload_deadline(std::chrono::seconds(0)).has_value());

    // The user picks a new file under the same name.
    ASSERT_TRUE(speech->import_model(file));
    EXPECT_EQ(speech->next_unload_deadline(std::chrono::seconds(0)), std::nullopt);
    speech->preload_model("custom-tiny-test", Accelerator::cpu());
    // A fourth load: the imported file was read anew and no earlier engine was reused.
    EXPECT_EQ(loads.load(), 4);

    // And a deletion empties the slot the same way.
    ASSERT_TRUE(speech->delete_model("custom-tiny-test"));
    EXPECT_EQ(speech->next_unload_deadline(std::chrono::seconds(0)), std::nullopt);
    EXPECT_FALSE(speech->is_model_ready("custom-tiny-test"));
}

TEST_F(RealEnginesTest, AStreamingModelRecognizesAndIsParkedForTheNextUse)
{
    install_placeholder(kZipformer);
    LogCapture log;
    // The ordinary transcription call also takes streaming models and feeds the whole clip through
    // a live recognizer.
    auto transcript = speech->transcribe(kZipformer, speech_sample(), {});
    ASSERT_TRUE(transcript) << debug_text(transcript.error());
    EXPECT_FALSE(transcript->text.empty());
    auto again = speech->open_streaming(kZipformer);
    ASSERT_TRUE(again);
    // One load covers both the transcription and the opening after it, so the second got the
    // parked recognizer.
    EXPECT_EQ(lines_starting(log, "loaded streaming streaming-zipformer-ar-en-8lang in "), 1u);
}

TEST_F(RealEnginesTest, TheLiveStreamShowsTextWhileTheUserSpeaks)
{
    install_placeholder(kZipformer);
    auto settings = store::default_settings();
    settings.selected_model_id = std::string(kZipformer);
    settings.spoken_languages = { "en" };
    // The core runs on the real back end of the fixture here, not on a recording one.
    tobrin::testing::TestCore test(settings, speech);
    auto generation = test.core->dictation_generation().raise();
    auto stream = LiveStream::start(settings, test.core, generation, std::chrono::steady_clock::now());
    ASSERT_TRUE(stream);
    const auto& samples = speech_sample();
    std::size_t at = 0;
    // Sends tenth-of-a-second blocks and keeps the last 8000 to 9599 samples for the finish call.
    // With 40000 samples the loop sends 20 blocks, stops at 32000 and leaves 8000. The clip must
    // have at least 8000 samples, or the unsigned subtraction would wrap around.
    for (; at + 1600 <= samples.size() - 8000; at += 1600)
        stream->send_block({ samples.begin() + static_cast<long>(at), samples.begin() + static_cast<long>(at + 1600) });
    auto result = finish_live_stream(std::move(*stream), { samples.begin() + static_cast<long>(at), samples.end() });
    ASSERT_TRUE(result) << result.error().code;
    EXPECT_FALSE(result->text.empty());
    EXPECT_EQ(result->model_id, kZipformer);

    std::vector<std::string> partials;
    for (const auto& event : test.events->take_all())
        if (event.event == kLiveTextEvent) {
            auto payload = nlohmann::json::parse(event.payload);
            // Live events carry partial texts only; the final text is the result of the finish
            // call.
            EXPECT_FALSE(payload.at("final").get<bool>());
            partials.push_back(payload.at("text"));
        }
    ASSERT_FALSE(partials.empty());
    // Neighbouring partials must differ: a text that did not change is not sent again.
    for (std::size_t i = 1; i < partials.size(); ++i)
        EXPECT_NE(partials[i], partials[i - 1]);
    // The recognizer went back to the back end: the next dictation reuses it.
    LogCapture log;
    ASSERT_TRUE(speech->open_streaming(kZipformer));
    // The capture began after the dictation, so a fresh load would show up here as a line.
    EXPECT_EQ(lines_starting(log, "loaded streaming "), 0u);
}

} // namespace
} // namespace tobrin::app
