// The live text stream over the recording speech back end and a scripted recognizer,
// and the handle every live worker lives behind.

#include "app/speech/live_stream.h"

#include "app/core/core.h"
#include "app/core/tests/test_core.h"
#include "app/speech/live_worker.h"
#include "app/speech/speech_service.h"

#include "tobrin-base/testing/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tobrin::app {
namespace {

using namespace std::chrono_literals;
using tobrin::testing::LogCapture;
using tobrin::testing::TestCore;

// Hears one word per block that is not silent; finishing adds a full stop.
class ScriptedRecognizer final : public engine::LiveRecognizer {
public:
    // The request list is shared with the fixture, so a test can still read it after the
    // recognizer has been handed over to the back end.
    explicit ScriptedRecognizer(std::shared_ptr<std::vector<engine::TranscribeRequest>> requests)
        : m_requests(std::move(requests))
    {
    }
    // Only the first sample decides what a block means: 0.0 is silence, a negative value makes the
    // recognizer throw, and a positive one adds a word. An empty block counts as silence.
    void accept_audio(std::span<const float> samples) override
    {
        if (samples.empty() || samples.front() == 0.0f)
            return;
        if (samples.front() < 0.0f)
            throw std::runtime_error("the recognizer broke");
        m_text += m_text.empty() ? "word" : " word";
    }
    std::string current_text() const override { return m_text; }
    // Taking the text out leaves the recognizer empty for its next use. No words give an empty
    // text without a full stop. The 7 is the time that turns up in the stream's log line as "final
    // in 7 ms".
    engine::Transcript finish() override
    {
        auto text = std::exchange(m_text, {});
        return { text.empty() ? text : text + ".", "en", 7 };
    }
    void update_request(const engine::TranscribeRequest& request) override { m_requests->push_back(request); }

private:
    std::shared_ptr<std::vector<engine::TranscribeRequest>> m_requests;
    std::string m_text;
};

// 1600 samples are a tenth of a second at 16 kHz, so the seven blocks of the first test add up to
// the 0.7 s it expects in the log.
std::vector<float> block(float value)
{
    return std::vector<float>(1600, value);
}

class StreamTest : public ::testing::Test {
protected:
    StreamTest()
    {
        settings.selected_model_id = "streaming-zipformer-ar-en-8lang";
        // Each opening builds a new recognizer, but they write to the one request list of the
        // fixture.
        test.speech->open_streams_with(
            [this](std::string_view) -> std::expected<std::unique_ptr<engine::LiveRecognizer>, SpeechError> {
                return std::make_unique<ScriptedRecognizer>(requests);
            });
    }

    // Taking the events also removes them, so a second call returns just what was sent since the
    // first. Events of other kinds are dropped on the way.
    std::vector<std::pair<std::string, bool>> live_texts()
    {
        std::vector<std::pair<std::string, bool>> texts;
        for (const auto& event : test.events->take_all()) {
            if (event.event != kLiveTextEvent)
                continue;
            auto payload = nlohmann::json::parse(event.payload);
            texts.emplace_back(payload.at("text"), payload.at("final"));
        }
        return texts;
    }

    TestCore test;
    store::Settings settings = store::default_settings();
    std::shared_ptr<std::vector<engine::TranscribeRequest>> requests =
        std::make_shared<std::vector<engine::TranscribeRequest>>();
};

TEST_F(StreamTest, SendsEachNewPartialTextOnceAndFinishesWithTheRecognizersText)
{
    auto generation = test.core->dictation_generation().raise();
    auto stream = LiveStream::start(settings, test.core, generation, std::chrono::steady_clock::now());
    ASSERT_TRUE(stream);
    LogCapture log;
    for (float value : { 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f })
        stream->send_block(block(value));
    // The last block travels with the finish call and is still recognized: it brings the third
    // "word" and the third live update. The six blocks before it gave "word" at the third and
    // "word word" at the sixth.
    auto result = finish_live_stream(std::move(*stream), block(0.5f));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (ClipTranscript { "word word word.", "streaming-zipformer-ar-en-8lang", "en", 0,
                                         store::EngineMode::Local }));
    // Silence sends nothing; an unchanged text is not sent again.
    EXPECT_EQ(live_texts(), (std::vector<std::pair<std::string, bool>> {
                                { "word", false }, { "word word", false }, { "word word word", false } }));
    EXPECT_TRUE(log.contains("stream finished: 0.7 s of audio, 3 live updates, final in 7 ms"));
    // Finishing gives the recognizer back to the back end under the model's id.
    EXPECT_EQ(test.speech->parked(), std::vector<std::string> { "streaming-zipformer-ar-en-8lang" });
}

TEST_F(StreamTest, TheRecognizerGetsTheLanguagesButNoWordsAndNoTranslation)
{
    settings.custom_words = { "Tobrin" };
    settings.translate_to_english = true;
    struct Case {
        std::vector<std::string> languages;
        std::optional<std::string> language;
    };
    // A language is fixed only when the user speaks exactly one: "ar" alone is passed on as the
    // language, while two languages or none leave it open.
    const Case cases[] = { { { "ar" }, "ar" }, { { "ar", "en" }, std::nullopt }, { {}, std::nullopt } };
    for (const auto& c : cases) {
        settings.spoken_languages = c.languages;
        BlockChannel blocks;
        // A channel closed before the run ends the loop at once, so the stream opens its
        // recognizer, sends the request and finishes on this thread without any audio.
        blocks.close();
        ASSERT_TRUE(run_live_text_stream(settings, test.core, blocks, test.core->dictation_generation().current()));
        ASSERT_FALSE(requests->empty());
        // The custom word and the translation wish from the settings must not arrive: the
        // vocabulary is empty and the last field false.
        EXPECT_EQ(requests->back(), (engine::TranscribeRequest { c.languages, {}, c.language, false }));
    }
}

TEST_F(StreamTest, AfterACancelTheAudioIsConsumedButNothingIsShown)
{
    // The blocks are queued and the channel closed first, then the generation is raised, and only
    // then does the stream run, on this thread. That order makes the generation stale before the
    // first block without depending on timing.
    auto generation = test.core->dictation_generation().raise();
    BlockChannel blocks;
    for (int i = 0; i < 3; ++i)
        blocks.send(block(0.5f));
    blocks.close();
    test.core->dictation_generation().raise(); // the cancel, before the worker saw a block
    auto result = run_live_text_stream(settings, test.core, blocks, generation);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "word word word.");
    EXPECT_TRUE(live_texts().empty());
    // A cancelled stream still parks its recognizer, so the next one need not load it again.
    EXPECT_EQ(test.speech->parked().size(), 1u);
}

TEST_F(StreamTest, ARecognizerThatCannotBeOpenedEndsTheWorkerAtOnce)
{
    struct Case {
        SpeechError error;
        Notice notice;
    };
    // The missing model becomes a notice with a code alone, while another failure becomes
    // "unknown" and carries the engine's message as its detail.
    const Case cases[] = {
        { no_model_error(), Notice::error("no_model") },
        { SpeechError(SpeechErrorKind::Failed, "model x is not a streaming model; open it with load"),
          Notice::error("unknown", "model x is not a streaming model; open it with load") },
    };
    for (const auto& c : cases) {
        test.speech->open_streams_with([&](std::string_view) { return std::unexpected(c.error); });
        auto stream = LiveStream::start(settings, test.core, test.core->dictation_generation().current(),
                                        std::chrono::steady_clock::now());
        // Starting succeeds even though the recognizer cannot be opened: that happens on the
        // worker, and the error comes out when the stream is finished.
        ASSERT_TRUE(stream);
        stream->send_block(block(0.5f)); // dropped once the worker has gone
        EXPECT_EQ(finish_live_stream(std::move(*stream), block(0.5f)), std::unexpected(c.notice));
    }
    EXPECT_TRUE(test.speech->parked().empty());
    EXPECT_TRUE(live_texts().empty());
}

TEST_F(StreamTest, AWorkerThatDiesIsReportedNotLost)
{
    auto stream = LiveStream::start(settings, test.core, test.core->dictation_generation().current(),
                                    std::chrono::steady_clock::now());
    ASSERT_TRUE(stream);
    LogCapture log;
    // The negative block makes the recognizer throw on the worker's thread. An exception leaving a
    // thread function would end the whole process, so it has to be turned into the notice expected
    // below.
    stream->send_block(block(-0.5f));
    EXPECT_EQ(finish_live_stream(std::move(*stream), {}),
              std::unexpected(Notice::error("unknown", "stream thread panicked")));
}

TEST(LiveWorker, DroppingTheHandleEndsTheWorker)
{
    // Declared outside the inner scope because the worker still sends to it after its handle has
    // gone.
    base::Channel<int> ended;
    {
        auto worker = LiveWorker<int, int>::start("tobrin-test", [&](base::Channel<int>& channel) {
            int received = 0;
            // The loop tests whether a value came, not the value itself, so it ends when the
            // channel is closed and drained.
            while (channel.receive())
                ++received;
            ended.send(received);
            return received;
        });
        ASSERT_TRUE(worker);
        EXPECT_TRUE(worker->send(1));
        EXPECT_TRUE(worker->send(2));
    }
    // Nobody joined it: the closed channel alone ended it, after what was sent.
    EXPECT_EQ(ended.receive_for(10s), 2);
}

TEST(LiveWorker, FinishGivesTheResultAndLaterSendsAreDropped)
{
    auto worker = LiveWorker<int, int>::start("tobrin-test", [](base::Channel<int>& channel) {
        int sum = 0;
        while (auto value = channel.receive())
            sum += *value;
        return sum;
    });
    ASSERT_TRUE(worker);
    worker->send(20);
    worker->send(22);
    // Both values are summed before the worker sees the closed channel: 20 + 22 = 42.
    EXPECT_EQ(worker->finish(), 42);
    EXPECT_FALSE(worker->send(1));
    // The result is handed out once; a second finish has nothing left to give.
    EXPECT_EQ(worker->finish(), std::nullopt);
}

} // namespace
} // namespace tobrin::app
