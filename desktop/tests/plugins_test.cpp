#include "desktop/plugins.h"

#include "tobrin-base/testing/log_capture.h"
#include "tobrin-base/testing/temp_folder.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tobrin::desktop {
namespace {

using testing::LogCapture;
using testing::TempFolder;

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
    auto text = testing::read_text(autostart.entry_path());
    EXPECT_NE(text.find("Exec=\"/opt/my apps/tobrin\" --start-hidden\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    ASSERT_TRUE(autostart.enable()); // again: still one entry
    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(autostart.is_enabled());
    EXPECT_TRUE(autostart.disable()); // nothing to remove is not a failure
}

TEST_F(AutostartEntry, QuotesCharactersTheExecKeyReserves)
{
    Autostart autostart("id", "N", "/bin/a$b", { "50%", "say \"hi\"", "back\\slash" });
    auto text = autostart.entry_text();
    EXPECT_NE(text.find("Exec=\"/bin/a\\$b\" \"50%%\" \"say \\\"hi\\\"\" \"back\\\\slash\"\n"), std::string::npos)
        << text;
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
