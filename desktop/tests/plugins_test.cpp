#include "desktop/plugins.h"

#include "tobrin-base/own_environment.h"
#include "tobrin-base/testing/log_capture.h"
#include "tobrin-base/testing/temp_folder.h"

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace tobrin::desktop {
namespace {

using tobrin::testing::LogCapture;
using tobrin::testing::TempFolder;

TEST(ParseOsRelease, ReadsQuotedAndPlainValues)
{
    auto fields = parse_os_release("# comment\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME='Debian'\n"
                                   "VERSION_ID=\"12\"\nID=debian\n\nBROKEN\n=novalue\nESCAPED=\"a \\\"b\\\"\"\n");
    std::vector<std::pair<std::string, std::string>> expected { { "PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)" },
                                                                { "NAME", "Debian" },
                                                                { "VERSION_ID", "12" },
                                                                { "ID", "debian" },
                                                                { "ESCAPED", "a \"b\"" } };
    EXPECT_EQ(fields, expected);
}

TEST(OsInfo, DescribesThisMachine)
{
    auto info = os_info();
    EXPECT_EQ(info.os_type, "linux");
    EXPECT_FALSE(info.arch.empty());
    EXPECT_FALSE(info.version.empty());
    EXPECT_EQ(info.locale.find('_'), std::string::npos);
}

TEST(OpenedPrograms, StartWithoutWhatThisProgramSetForItself)
{
    ::unsetenv("TOBRIN_OPENER_TEST_OWN");
    ::setenv("TOBRIN_OPENER_TEST_USERS", "theirs", 1);
    ASSERT_TRUE(tobrin::base::set_own_variable("TOBRIN_OPENER_TEST_OWN", "ours"));
    // A value the user set stays the user's, and reaches what is opened.
    EXPECT_FALSE(tobrin::base::set_own_variable("TOBRIN_OPENER_TEST_USERS", "ours"));
    auto environment = opened_program_environment();
    auto has = [&](std::string_view entry) { return std::ranges::find(environment, entry) != environment.end(); };
    EXPECT_FALSE(has("TOBRIN_OPENER_TEST_OWN=ours"));
    EXPECT_TRUE(has("TOBRIN_OPENER_TEST_USERS=theirs"));
    ::unsetenv("TOBRIN_OPENER_TEST_OWN");
    ::unsetenv("TOBRIN_OPENER_TEST_USERS");
}

class AutostartEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        m_previous = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", m_config.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_previous)
            ::setenv("XDG_CONFIG_HOME", m_previous->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    TempFolder m_config;
    std::optional<std::string> m_previous;
};

TEST_F(AutostartEntry, WritesAQuotedEntryAndRemovesIt)
{
    Autostart autostart("io.github.tobrin.Tobrin", "Tobrin", "/opt/my apps/tobrin", { "--start-hidden" });
    EXPECT_EQ(autostart.entry_path(), m_config / "autostart" / "io.github.tobrin.Tobrin.desktop");
    EXPECT_FALSE(autostart.is_enabled());
    ASSERT_TRUE(autostart.enable());
    EXPECT_TRUE(autostart.is_enabled());
    auto text = tobrin::testing::read_text(autostart.entry_path());
    EXPECT_NE(text.find("Exec=\"/opt/my apps/tobrin\" --start-hidden\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    ASSERT_TRUE(autostart.enable()); // again: still one entry
    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(autostart.is_enabled());
    EXPECT_TRUE(autostart.disable()); // nothing to remove is not a failure
}

// Command lines a user's folders can give the program: each must come back whole
// through GLib, which reads the key file's escaping and then the Exec key's quoting.
// The program's place is under a test folder, where the test makes it.
const std::vector<std::vector<std::string>> kAwkwardCommandLines {
    { "my apps/tobrin", "--start-hidden" },
    { "a$HOME/bin/tobrin", "--start-hidden" },
    { "back\\slash\\tobrin" },
    { "\"quoted\" `tick`/tobrin", "50%", "say 'hi'" },
    { "new\nline/tobrin", "tab\there", " leading space" },
    { "bin/tobrin", "--start-hidden" },
};

// The Exec value as GLib hands it to a launcher: the key file's escapes undone, then
// split as a shell does, with "%%" as a field code for "%".
std::optional<std::vector<std::string>> glib_command_line(const std::filesystem::path& entry)
{
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), &g_key_file_free);
    if (!g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    gchar* exec = g_key_file_get_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    if (!exec)
        return std::nullopt;
    std::string value;
    for (const char* c = exec; *c; ++c) {
        value += *c;
        if (c[0] == '%' && c[1] == '%')
            ++c;
    }
    g_free(exec);
    int count = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(value.c_str(), &count, &argv, nullptr))
        return std::nullopt;
    std::vector<std::string> line(argv, argv + count);
    g_strfreev(argv);
    return line;
}

// A key of the entry as GLib reads it, its escaping undone.
std::optional<std::string> entry_key(const std::filesystem::path& entry, const char* key)
{
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), &g_key_file_free);
    if (!g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    gchar* value = g_key_file_get_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
    if (!value)
        return std::nullopt;
    std::string text = value;
    g_free(value);
    return text;
}

TEST_F(AutostartEntry, CommandLinesComeBackWholeThroughGLib)
{
    TempFolder programs;
    for (auto line : kAwkwardCommandLines) {
        line.front() = (programs / line.front()).string();
        SCOPED_TRACE(line.front());
        // GLib loads an entry only when its program exists.
        std::filesystem::create_directories(std::filesystem::path(line.front()).parent_path());
        tobrin::testing::write_text(line.front(), "#!/bin/sh\n");
        std::filesystem::permissions(line.front(), std::filesystem::perms::owner_all);

        Autostart autostart("io.github.tobrin.Tobrin", "Tobrin", line.front(), { line.begin() + 1, line.end() });
        ASSERT_TRUE(autostart.enable());
        EXPECT_EQ(glib_command_line(autostart.entry_path()), line)
            << tobrin::testing::read_text(autostart.entry_path());
        // The program named alone, so that a session starter can skip the entry once
        // the program is gone.
        EXPECT_EQ(entry_key(autostart.entry_path(), G_KEY_FILE_DESKTOP_KEY_TRY_EXEC), line.front());
        // A desktop's session starter loads the entry only when the program its Exec
        // names exists: only the whole path does.
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(autostart.entry_path().c_str());
        EXPECT_NE(info, nullptr) << tobrin::testing::read_text(autostart.entry_path());
        if (info)
            g_object_unref(info);
    }
}

TEST_F(AutostartEntry, PassesTheDesktopEntryValidator)
{
    gchar* validator = g_find_program_in_path("desktop-file-validate");
    if (!validator)
        GTEST_SKIP() << "desktop-file-validate is not installed (scripts/setup --test)";
    for (auto line : kAwkwardCommandLines) {
        // The format allows no control character in a value, escaped or not (GLib
        // still reads them back whole, as the test above shows).
        if (std::any_of(line.begin(), line.end(), [](const std::string& argument) {
                return argument.find_first_of("\n\t") != std::string::npos;
            }))
            continue;
        line.front() = "/opt/" + line.front();
        SCOPED_TRACE(line.front());
        Autostart autostart("io.github.tobrin.Tobrin", "Tobrin", line.front(), { line.begin() + 1, line.end() });
        ASSERT_TRUE(autostart.enable());
        std::string entry = autostart.entry_path().string();
        const gchar* argv[] = { validator, entry.c_str(), nullptr };
        gchar* output = nullptr;
        int status = -1;
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr,
                                 nullptr, &output, nullptr, &status, nullptr));
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr))
            << output << tobrin::testing::read_text(autostart.entry_path());
        g_free(output);
    }
    g_free(validator);
}

TEST_F(AutostartEntry, RefreshPointsAnEntryForAnotherBinaryAtThisOne)
{
    Autostart autostart("io.github.tobrin.Tobrin", "Tobrin", "/usr/local/bin/tobrin", { "--start-hidden" });
    EXPECT_EQ(autostart.refresh(), Autostart::Refreshed::Unchanged); // no entry: none is made
    EXPECT_FALSE(autostart.is_enabled());

    struct Stale {
        const char* name;
        const char* exec_line;
    };
    const Stale cases[] = {
        { "the build tree's binary", "Exec=/home/me/src/tobrin/build/bin/tobrin --start-hidden" },
        { "an earlier escaping GLib cannot read", "Exec=\"/usr/local/bin/a\\$b\" --start-hidden" },
        { "no command at all", "" },
        { "no TryExec", "Exec=/usr/local/bin/tobrin --start-hidden" },
        { "another binary's TryExec", "Exec=/usr/local/bin/tobrin --start-hidden\nTryExec=/opt/old/tobrin" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A desktop's own keys and the user's choices stay as they were.
        tobrin::testing::write_text(
            autostart.entry_path(),
            fmt::format("# written by Tobrin\n[Desktop Entry]\nType=Application\nName=Tobrin\n{}\n"
                        "X-GNOME-Autostart-enabled=false\nName[de]=Tobrin DE\n",
                        c.exec_line));
        EXPECT_EQ(autostart.refresh(), Autostart::Refreshed::Rewritten);
        EXPECT_EQ(glib_command_line(autostart.entry_path()),
                  (std::vector<std::string> { "/usr/local/bin/tobrin", "--start-hidden" }));
        EXPECT_EQ(entry_key(autostart.entry_path(), G_KEY_FILE_DESKTOP_KEY_TRY_EXEC), "/usr/local/bin/tobrin");
        auto text = tobrin::testing::read_text(autostart.entry_path());
        EXPECT_NE(text.find("X-GNOME-Autostart-enabled=false\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Name[de]=Tobrin DE\n"), std::string::npos) << text;
        EXPECT_NE(text.find("# written by Tobrin"), std::string::npos) << text;
        EXPECT_EQ(autostart.refresh(), Autostart::Refreshed::Unchanged); // now current: left alone
    }
}

// A program laid out as a build folder ("<build>/bin/tobrin" beside
// "<build>/CMakeCache.txt") or as an installation, made under `top`.
std::filesystem::path make_program(const std::filesystem::path& top, bool build_folder)
{
    std::filesystem::path program = top / "bin" / "tobrin";
    tobrin::testing::write_text(program, "#!/bin/sh\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    if (build_folder)
        tobrin::testing::write_text(top / "CMakeCache.txt", "# configured\n");
    return program;
}

// "Start at login" turned on from one copy, then another copy runs: a run from a build
// folder never takes the entry of a program that is still there (the build folder may
// be gone by the next login), and any copy repairs an entry whose program is gone.
TEST_F(AutostartEntry, ARunFromABuildFolderLeavesAnotherCopysEntry)
{
    TempFolder copies;
    struct Case {
        const char* name;
        bool entry_from_build_folder;
        bool entry_program_there;
        bool running_from_build_folder;
        bool taken;
    };
    const Case cases[] = {
        { "a build folder's run, the installed copy there", false, true, true, false },
        { "a build folder's run, the installed copy gone", false, false, true, true },
        { "a build folder's run, another build folder's copy there", true, true, true, false },
        { "an installed copy's run, a build folder's entry", true, true, false, true },
        { "an installed copy's run, another installed copy's entry", false, true, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(copies.path());
        std::filesystem::create_directories(copies.path());
        auto entry_program = make_program(copies / "entry", c.entry_from_build_folder);
        auto running = make_program(copies / "running", c.running_from_build_folder);
        EXPECT_EQ(runs_from_build_folder(running), c.running_from_build_folder);
        Autostart from("io.github.tobrin.Tobrin", "Tobrin", entry_program, { "--start-hidden" });
        ASSERT_TRUE(from.enable());
        if (!c.entry_program_there)
            std::filesystem::remove(entry_program);
        std::string before = tobrin::testing::read_text(from.entry_path());

        Autostart autostart("io.github.tobrin.Tobrin", "Tobrin", running, { "--start-hidden" });
        auto refreshed = autostart.refresh();

        ASSERT_TRUE(refreshed.has_value());
        if (c.taken) {
            EXPECT_EQ(*refreshed, Autostart::Refreshed::Rewritten);
            EXPECT_EQ(glib_command_line(autostart.entry_path()),
                      (std::vector<std::string> { running.string(), "--start-hidden" }));
        } else {
            EXPECT_EQ(*refreshed, Autostart::Refreshed::LeftToAnother);
            EXPECT_EQ(tobrin::testing::read_text(autostart.entry_path()), before);
        }
    }
}

TEST(ToolkitLogs, GoUnderCappedTargetsAtTheirLevel)
{
    EXPECT_EQ(toolkit_log_target("Gtk"), "gtk::Gtk");
    EXPECT_EQ(toolkit_log_target("WebKit"), "webkit::WebKit");
    EXPECT_EQ(toolkit_log_target("GLib-GIO"), "glib::GLib-GIO");
    EXPECT_EQ(toolkit_log_target(""), "glib");
    EXPECT_TRUE(base::is_capped_target(toolkit_log_target("libayatana-appindicator")));

    LogCapture logs;
    base::set_max_log_level(base::LogLevel::Debug);
    route_toolkit_logs();
    g_log_structured("Gtk", G_LOG_LEVEL_WARNING, "MESSAGE", "a warning from the toolkit");
    g_log_structured("Gtk", G_LOG_LEVEL_INFO, "MESSAGE", "chatter"); // capped: dropped below WARN
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].target, "gtk::Gtk");
    EXPECT_EQ(logs.records()[0].level, base::LogLevel::Warn);
    EXPECT_EQ(logs.records()[0].message, "a warning from the toolkit");
}

} // namespace
} // namespace tobrin::desktop
