#include "command_fixture.h"

#include <gtest/gtest.h>

using namespace tobrin::app;
using tobrin::testing::CommandFixture;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kSample = "Hello from Tobrin. \u0645\u0631\u062D\u0628\u0627 \u0645\u0646 "
                                     "\u062A\u0648\u0628\u0631\u064A\u0646.";

nlohmann::json run(CommandFixture& fixture, std::string_view command)
{
    return fixture.value("test_after_command", { { "command", command } });
}

} // namespace

TEST(TestAfterCommand, ABlankCommandRunsNothing)
{
    CommandFixture fixture;
    for (std::string_view command : { "", "   ", "\n\t \r\n", "\u00A0\u3000" })
        EXPECT_EQ(refusal_text(fixture.call("test_after_command", { { "command", command } })), "no command");
}

TEST(TestAfterCommand, RunsWithTheSampleTheLanguageAndTheSelectedModel)
{
    for (std::optional<std::string> model :
         { std::optional<std::string>("whisper-small"), std::optional<std::string>() }) {
        SCOPED_TRACE(model.value_or("no model"));
        auto settings = tobrin::store::default_settings();
        settings.selected_model_id = model;
        settings.after_command_enabled = false; // the test runs all the same
        CommandFixture fixture(settings);
        auto result = run(fixture, R"(printf '%s|%s|%s' "$TOBRIN_LANGUAGE" "$TOBRIN_MODEL" "$TOBRIN_TEXT")");
        EXPECT_EQ(result["stdout"], fmt::format("en|{}|{}", model.value_or(""), kSample));
        EXPECT_EQ(result["exitCode"], 0);
        EXPECT_EQ(result["timedOut"], false);
        EXPECT_EQ(fixture.test.core->snapshot_settings().after_command, "");
    }
}

TEST(TestAfterCommand, AnswersTheExitCodeBothOutputsAndTheDuration)
{
    CommandFixture fixture;
    // Blanks around the command stay: only the emptiness test trims.
    auto answer = fixture.call("test_after_command", { { "command", "  echo out; echo err >&2; exit 3  " } });
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    auto result = nlohmann::json::parse(*answer);
    EXPECT_EQ(result["exitCode"], 3);
    EXPECT_EQ(result["timedOut"], false);
    EXPECT_EQ(result["stdout"], "out\n");
    EXPECT_EQ(result["stderr"], "err\n");
    EXPECT_TRUE(result["durationMs"].is_number_unsigned());
    EXPECT_TRUE(answer->starts_with(R"({"exitCode":3,"timedOut":false,"durationMs":)"));
}

TEST(TestAfterCommand, ACommandThatRunsTooLongIsStoppedAndSaysSo)
{
    CommandFixture fixture;
    fixture.services->after_command_time_limit = 300ms;
    auto result = run(fixture, "echo started; exec sleep 30");
    EXPECT_EQ(result["timedOut"], true);
    EXPECT_TRUE(result["exitCode"].is_null());
    EXPECT_GE(result["durationMs"].get<std::uint64_t>(), 300u);
    EXPECT_EQ(result["stdout"], "started\n");
}
