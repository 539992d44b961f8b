#include "desktop/instance_client.h"

#include "desktop/runtime_folder.h"

#include "tobrin-base/testing/scoped_variable.h"
#include "tobrin-base/testing/temp_folder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace tobrin::desktop {
namespace {

using tobrin::testing::TempFolder;
namespace client = instance_client;
using tobrin::testing::ScopedVariable;

// Without a runtime folder in the environment the channel lives in the temporary
// folder. TMPDIR naming a folder that is gone must neither stop the program nor send
// it to another folder than the launcher, which would then never find it.
TEST(InstanceFolder, WithoutARuntimeFolderLiesInTmpEvenWhenTmpdirIsGone)
{
    ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedVariable tmpdir("TMPDIR", "/nonexistent/tobrin-instance-test");
    std::string app_id = fmt::format("org.example.InstanceFolderTest{}", ::getpid());
    std::filesystem::path expected = fmt::format("/tmp/{}-{}", app_id, ::getuid());
    EXPECT_EQ(client::instance_folder(app_id), expected);

    std::optional<std::expected<std::filesystem::path, DesktopError>> made;
    EXPECT_NO_THROW(made = private_runtime_folder(app_id));
    ASSERT_TRUE(made && *made) << (made ? made->error().message() : "it threw");
    EXPECT_EQ(**made, expected);
    EXPECT_FALSE(client::folder_fault(expected));
    std::filesystem::remove(expected);
}

TEST(InstanceFolder, FollowsTheRuntimeFolderOrTheGivenBase)
{
    ScopedVariable runtime("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(client::instance_folder("org.example.App"), "/run/user/4242/org.example.App");
    EXPECT_EQ(client::instance_folder("org.example.App", "/elsewhere"), "/elsewhere/org.example.App");
    // A relative runtime folder would move with the working folder: not taken.
    ScopedVariable relative("XDG_RUNTIME_DIR", "run/user");
    EXPECT_EQ(client::instance_folder("org.example.App").parent_path(), std::filesystem::temp_directory_path());
}

// The folder's rules both ends go by: only a real, private folder of this user's holds
// a channel as it stands.
TEST(FolderFault, TakesOnlyARealPrivateFolderOfThisUser)
{
    TempFolder base;
    std::filesystem::create_directory(base / "private");
    ::chmod((base / "private").c_str(), 0700);
    std::filesystem::create_directory(base / "open");
    ::chmod((base / "open").c_str(), 0750);
    std::filesystem::create_directory_symlink(base / "private", base / "link");
    testing::write_text(base / "file", "");

    struct Case {
        const char* name;
        std::optional<client::FolderFault> fault;
    };
    const Case cases[] = {
        { "private", std::nullopt },
        { "open", client::FolderFault::OpenToOthers },
        { "link", client::FolderFault::NotAFolder },
        { "file", client::FolderFault::NotAFolder },
        { "missing", client::FolderFault::Missing },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client::folder_fault(base / c.name), c.fault);
    }
}

// What arrives on the socket comes from another process: anything but the expected
// shape is refused, never half read.
TEST(InstanceMessages, ReadBackWhatTheOtherEndWritesAndRefuseAnythingElse)
{
    const client::HandOverMessage message { { "tobrin", "--toggle", "ñ \"x\"", "" }, "/home/me/a b" };
    EXPECT_EQ(client::parse_hand_over(client::hand_over_text(message)), message);
    EXPECT_EQ(client::parse_hand_over(R"({"args":["tobrin"]})"), (client::HandOverMessage { { "tobrin" }, "" }));
    EXPECT_EQ(client::parse_hand_over(R"({"args":["tobrin"],"cwd":7})"),
              (client::HandOverMessage { { "tobrin" }, "" }));
    using namespace std::string_view_literals;
    // A NUL byte ends the text for a lenient reader, which would take what comes before
    // it and never see what follows.
    for (std::string_view refused : { ""sv, "[]"sv, "{}"sv, R"({"args":"tobrin"})"sv, R"({"args":["tobrin",1]})"sv,
                                      R"({"args":["tobrin"])"sv, "{\"args\":[\"tobrin\"]}\0{\"args\":[]}"sv,
                                      "{\"args\":[\"tobrin\"]}\0"sv, R"({"args":["tobrin"],"args":["x"]})"sv }) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(client::parse_hand_over(refused), std::nullopt);
    }

    for (const InstanceAnswer& answer : { InstanceAnswer { 0, "" }, InstanceAnswer { 255, "the import failed: ñ" } })
        EXPECT_EQ(client::parse_answer(client::answer_text(answer)), answer);
    for (std::string_view refused :
         { ""sv, "{}"sv, R"({"exitCode":1})"sv, R"({"text":"x"})"sv, R"({"exitCode":-1,"text":"x"})"sv,
           R"({"exitCode":256,"text":"x"})"sv, R"({"exitCode":1.5,"text":"x"})"sv, R"({"exitCode":"1","text":"x"})"sv,
           R"({"exitCode":1,"text":null})"sv, "{\"exitCode\":0,\"text\":\"done\"}\0trailing"sv }) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(client::parse_answer(refused), std::nullopt);
    }
}

} // namespace
} // namespace tobrin::desktop
