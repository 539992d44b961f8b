// The earlier product's page commands through the real command handler.

#include "app/commands/tests/command_fixture.h"
#include "app/mossline/hand_over.h"
#include "app/mossline/tests/mossline_harness.h"

#include <gtest/gtest.h>

using namespace tobrin::app;
using tobrin::testing::CommandFixture;
using tobrin::testing::FakeMosslineHost;
using tobrin::testing::MosslineTraces;
using tobrin::testing::write_text;

namespace {

struct MosslineCommandFixture : CommandFixture {
    MosslineCommandFixture()
    {
        services->mossline = MosslineHandOver::create(
            test.core, host,
            MosslinePlatform {
                .environment = traces.environment(),
                .registry = mossline_uninstall_registry,
                .protection = std::make_shared<tobrin::platform::FakeDataProtection>(),
                .custom_data_folder = [] { return false; },
                .run_process = tobrin::platform::run_process,
            });
    }

    std::string status() { return call("get_mossline_status").value_or("<refused>"); }

    std::string refusal(std::string_view command, nlohmann::json args = nlohmann::json::object())
    {
        auto answer = call(command, std::move(args));
        return answer ? "<answered " + *answer + ">" : std::string(answer.error().message());
    }

    MosslineTraces traces;
    std::shared_ptr<FakeMosslineHost> host = std::make_shared<FakeMosslineHost>(*test.core);
};

constexpr std::string_view kNothing =
    R"({"installed":false,"imported":false,"historyImported":0,"importedSettings":[],"canUninstall":false})";

} // namespace

TEST(MosslineCommands, StatusAndUninstallFollowWhatIsThere)
{
    MosslineCommandFixture f;
    EXPECT_EQ(f.status(), kNothing);
    EXPECT_EQ(f.refusal("uninstall_mossline"), "Mossline is not installed");

    // Data files and an uninstaller named by the entry, but no install folder recognised.
    f.traces.write_config(R"({"mode":"openai"})");
    MosslineTraces::write_program(f.traces.home() / "bin/mossline-uninstall", "exit 0\n");
    write_text(f.traces.user_entry(),
               fmt::format(R"({{"UninstallString":"{}"}})", (f.traces.home() / "bin/mossline-uninstall").string()));
    EXPECT_EQ(f.status(), kNothing);
    EXPECT_EQ(f.refusal("uninstall_mossline"), "Mossline cannot be removed automatically on this system");

    f.traces.install();
    f.services->mossline->run_import(ImportLaunch::Start);
    ASSERT_TRUE(f.host->run_next_step());
    EXPECT_EQ(
        f.status(),
        R"({"installed":true,"imported":true,"historyImported":0,"importedSettings":["cleanup"],"canUninstall":true})");
    EXPECT_EQ(f.call("uninstall_mossline").value_or("<refused>"), "null");
    EXPECT_EQ(f.traces.uninstaller_arguments(), "--very-silent\n--suppress-msgboxes\n--no-restart\n");
    // The uninstaller took the engine with it.
    EXPECT_EQ(
        f.status(),
        R"({"installed":false,"imported":true,"historyImported":0,"importedSettings":["cleanup"],"canUninstall":false})");
    // The command only removes: no settings change, no notice.
    EXPECT_TRUE(f.test.core->snapshot_settings().mossline_import_done);
    for (const auto& event : f.test.events->take_all())
        EXPECT_NE(event.event, "notice") << event.payload;
}

TEST(MosslineCommands, TheConfirmationTakesOneFlagFromTheMainWindowOnly)
{
    MosslineCommandFixture f;
    const std::pair<nlohmann::json, std::string> cases[] = {
        { nlohmann::json::object(), "invalid args `confirmed` for command `confirm_mossline_removal`: command "
                                    "confirm_mossline_removal missing required key confirmed" },
        { { { "confirmed", false } }, "no removal of Mossline is waiting for an answer" },
    };
    for (const auto& [args, error] : cases) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(f.refusal("confirm_mossline_removal", args), error);
    }
    auto wrong_type = f.call("confirm_mossline_removal", { { "confirmed", "yes" } });
    ASSERT_FALSE(wrong_type.has_value());
    EXPECT_TRUE(
        wrong_type.error().message().starts_with("invalid args `confirmed` for command `confirm_mossline_removal`: "
                                                 "invalid type: "))
        << wrong_type.error().message();

    // The pill's page may not remove anything.
    for (auto command : { "get_mossline_status", "uninstall_mossline", "confirm_mossline_removal" }) {
        SCOPED_TRACE(command);
        auto answer = f.call(command, { { "confirmed", true } }, "overlay", tobrin::testing::kPillPage);
        EXPECT_FALSE(answer.has_value());
    }
    EXPECT_EQ(f.traces.uninstaller_arguments(), std::nullopt);

    // Without the hand-over (start-up has not made it yet) every command says so.
    f.services->mossline = nullptr;
    EXPECT_EQ(f.refusal("get_mossline_status"), "the Mossline import is not ready");
}
