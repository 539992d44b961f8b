// run_preset_on_history_entry with the clean-up provider on a loopback stand-in and
// the keys in an in-memory credential store.

#include "command_fixture.h"
#include "history_entries.h"

#include "app/text/cleanup_prompts.h"
#include "platform/fake/fake_credential_store.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-cloud/testing/credentials.h"
#include "tobrin-cloud/tests/scripted_server.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using tobrin::testing::add_entry;
using tobrin::testing::CommandFixture;
using tobrin::testing::history_changes;
using Json = nlohmann::json;

namespace {

// Gives the smallest body the tests need from a chat completion: for "Hi" it is
// {"choices":[{"message":{"content":"Hi"}}]}. The extra pair of braces after "choices" makes its
// value an array of one object, and dump() escapes line breaks and tabs in the text.
std::string chat_answer(std::string_view text)
{
    return Json { { "choices", { { { "message", { { "content", text } } } } } } }.dump();
}

// Each test gets its own command fixture and its own credential store, next to the loopback server
// of the base class. A test scripts the server's answers first, runs the command, then looks at
// the requests the server received and at the stored entry.
class RunPreset : public tobrin::cloud::testing::LoopbackTest {
protected:
    void SetUp() override
    {
        LoopbackTest::SetUp();
        tobrin::cloud::testing::use_credential_store(keys);
        // Only the "openai" account gets a key. The test that switches the provider to Gemini
        // relies on there being no other.
        keys->plant({ TOBRIN_APP_ID, "openai" }, "sk-test");
    }
    // The store is set through a free function and not through the fixture, so it is taken back
    // here, or the next test would still meet this test's keys.
    void TearDown() override { tobrin::cloud::testing::use_credential_store(nullptr); }

    // Static, because the initializer of `fixture` calls it while the test object is still being
    // built.
    static tobrin::store::Settings openai_settings()
    {
        auto settings = tobrin::store::default_settings();
        settings.cleanup.enabled = false; // the user's automatic clean-up is off
        settings.cleanup.provider = tobrin::store::CleanupProvider::OpenAi;
        settings.cleanup.prompt_id = "clean_up";
        // "professional" is also the id of a built-in preset, so it shows which of the two wins;
        // "pirate" exists only here.
        settings.cleanup.custom_prompts = { { "professional", "Mine", "Write like a lawyer." },
                                            { "pirate", "Pirate", "Talk like a pirate." } };
        return settings;
    }

    tobrin::app::commands::CommandResult run(std::int64_t id, std::string_view prompt)
    {
        return fixture.call("run_preset_on_history_entry", { { "id", id }, { "promptId", prompt } });
    }

    // The instruction of the request number `index`: the system message before the
    // text guard.
    std::string instruction(std::size_t index) const
    {
        // at() throws when fewer requests arrived, so a missing request fails the test instead of
        // reading past the end. An instruction that itself held an empty line would be cut there;
        // without any empty line the whole message is returned.
        auto body = Json::parse(server.requests().at(index).body);
        std::string system = body["messages"][0]["content"];
        return system.substr(0, system.find("\n\n"));
    }

    // The first star opens the result and the second the entry in it. Neither is checked, so pass
    // only the id of an entry that exists.
    tobrin::store::HistoryEntry stored(std::int64_t id) { return **fixture.test.core->history().get_entry(id); }

    std::shared_ptr<tobrin::platform::FakeCredentialStore> keys =
        std::make_shared<tobrin::platform::FakeCredentialStore>();
    CommandFixture fixture { openai_settings() };
};

} // namespace

// The entry has no raw text yet, so its old text becomes the raw text. The answer arrives with
// white space around it and is stored as "The meeting.".
TEST_F(RunPreset, CleansTheTextUpAndKeepsTheOldTextAsRaw)
{
    auto entry = add_entry(fixture, { .created_at = 1000, .text = "um so the meeting", .language = "en" });
    server.answer_json(chat_answer("  The meeting.\n"));
    tobrin::testing::LogCapture logs;
    auto answer = run(entry.id, "professional");
    ASSERT_TRUE(answer.has_value()) << answer.error().message();

    // The answer is the entry as stored.
    std::string expected;
    // Built from the stored entry with the page's own conversion, so the comparison covers every
    // key of the answer, and the single values below pin what the conversion should have been
    // given.
    tobrin::app::write_ui_history_entry_json(
        tobrin::app::to_ui_history_entry(stored(entry.id), fixture.test.core->history().recordings_folder()), expected);
    EXPECT_EQ(*answer, expected);
    auto value = Json::parse(*answer);
    EXPECT_EQ(value["text"], "The meeting.");
    EXPECT_EQ(value["rawText"], "um so the meeting");
    EXPECT_EQ(stored(entry.id).cleanup_prompt, "professional");
    // Counted again from the new text: "The meeting." has two words, "um so the meeting" had four.
    EXPECT_EQ(stored(entry.id).word_count, 2u);
    // The user's own prompt of that id, not the built-in one.
    EXPECT_EQ(instruction(0), "Write like a lawyer.");
    EXPECT_EQ(history_changes(fixture), 1);
    EXPECT_TRUE(logs.contains(fmt::format("history entry {} cleaned up again with `professional`", entry.id)));
    // The settings were only read.
    EXPECT_FALSE(fixture.test.core->snapshot_settings().cleanup.enabled);
    EXPECT_EQ(fixture.test.core->snapshot_settings().cleanup.prompt_id, "clean_up");
}

// A preset works on the raw text where there is one, not on the result of the preset before. Here
// "pirate" stores "Arr, words.", yet "bullets" is again sent "the spoken words".
TEST_F(RunPreset, EveryPresetStartsFromTheSameSourceText)
{
    auto entry = add_entry(fixture, { .created_at = 1000, .text = "cleaned once", .raw_text = "the spoken words" });
    // The server gives its answers in the order they are scripted: this one goes to "pirate", the
    // next to "bullets".
    server.answer_json(chat_answer("Arr, words."));
    server.answer_json(chat_answer("- words"));
    ASSERT_TRUE(run(entry.id, "pirate").has_value());
    ASSERT_TRUE(run(entry.id, "bullets").has_value());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests)
        EXPECT_NE(request.body.find("the spoken words"), std::string::npos);
    EXPECT_EQ(instruction(0), "Talk like a pirate.");
    EXPECT_EQ(stored(entry.id).text, "- words");
    EXPECT_EQ(stored(entry.id).raw_text, "the spoken words");
    EXPECT_EQ(history_changes(fixture), 2);
}

TEST_F(RunPreset, RefusalsLeaveTheEntryAsItWas)
{
    auto entry = add_entry(fixture, { .created_at = 1000, .text = "as it was", .raw_text = "as it was said" });
    ASSERT_EQ(fixture.call("set_history_starred", { { "id", entry.id }, { "starred", true } }), "null");
    // Draws off the change that the starring announced, so that the 0 at the end counts the
    // refused runs alone.
    history_changes(fixture);
    auto before = stored(entry.id);

    struct Case {
        std::string_view what;
        std::int64_t id;
        std::string prompt;
        std::optional<std::string> answer; // the provider's, when it is asked
        std::string refusal;
    };
    // Ids are compared with their case, so "Clean_up" is not "clean_up". The entry added above is
    // the only one, which makes its id plus one an id without an entry.
    const Case cases[] = {
        { "a prompt of another case", entry.id, "Clean_up", std::nullopt, "unknown preset `Clean_up`" },
        { "a prompt nobody has", entry.id, "shout", std::nullopt, "unknown preset `shout`" },
        { "a missing entry", entry.id + 1, "clean_up", std::nullopt, "entry not found" },
        { "an answer of white space", entry.id, "clean_up", chat_answer(" \n\t "), "the clean-up returned no text" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto asked = server.requests().size();
        // An answer is scripted only where a request is expected; one left over would be served to
        // a later case.
        if (c.answer)
            server.answer_json(*c.answer);
        EXPECT_EQ(refusal_text(run(c.id, c.prompt)), c.refusal);
        // The server's list grows over the whole loop, hence the difference. The first three cases
        // are refused before the provider is asked, the white space only after its one request.
        EXPECT_EQ(server.requests().size(), asked + (c.answer ? 1 : 0));
    }
    // The refusal is worded by the program; the provider's own "bad key" does not reach the page.
    server.answer_json(R"({"error":{"message":"bad key"}})", 401);
    EXPECT_EQ(refusal_text(run(entry.id, "casual")), "the API key was rejected");

    // Compares the whole entry, so the star and the raw text are covered as well as the text.
    EXPECT_EQ(stored(entry.id), before);
    EXPECT_EQ(history_changes(fixture), 0);
}

// Uses a second fixture whose provider is Gemini, while the credential store still holds just the
// "openai" key. That key must not be used in its place, and the missing one is noticed before a
// request goes out.
TEST_F(RunPreset, WithoutAKeyForTheProviderNothingIsAsked)
{
    auto settings = openai_settings();
    settings.cleanup.provider = tobrin::store::CleanupProvider::Gemini;
    CommandFixture gemini(settings);
    auto entry = add_entry(gemini, { .created_at = 1000, .text = "unchanged" });
    EXPECT_EQ(
        refusal_text(gemini.call("run_preset_on_history_entry", { { "id", entry.id }, { "promptId", "casual" } })),
        "No gemini API key");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ((*gemini.test.core->history().get_entry(entry.id))->text, "unchanged");
}

// The arguments are checked before the entry is looked up: no entry was added here, yet the
// refusals speak of the arguments and not of a missing entry. The text "7" is not turned into a
// number.
TEST_F(RunPreset, RefusesArgumentsOfTheWrongType)
{
    EXPECT_EQ(refusal_text(fixture.call("run_preset_on_history_entry", { { "id", "7" }, { "promptId", "casual" } })),
              "invalid args `id` for command `run_preset_on_history_entry`: invalid type: "
              "string \"7\", expected i64");
    EXPECT_EQ(refusal_text(fixture.call("run_preset_on_history_entry", { { "id", 7 } })),
              "invalid args `promptId` for command `run_preset_on_history_entry`: "
              "command run_preset_on_history_entry missing required key promptId");
}
