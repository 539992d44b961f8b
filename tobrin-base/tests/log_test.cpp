#include "tobrin-base/log.h"
#include "tobrin-base/testing/log_capture.h"

#include <gtest/gtest.h>

using namespace tobrin::base;

namespace {

struct FilterCase {
    LogLevel global;
    LogLevel level;
    std::string_view target;
    bool kept;
};

constexpr FilterCase kFilterCases[] = {
    // the global level alone decides for our own targets
    { LogLevel::Info, LogLevel::Debug, "tobrin_lib", false },
    { LogLevel::Debug, LogLevel::Debug, "tobrin_lib", true },
    { LogLevel::Info, LogLevel::Info, "tobrin_lib::dictation", true },
    { LogLevel::Off, LogLevel::Error, "tobrin_lib", false },
    // outside libraries stop at WARN even when everything else is let through
    { LogLevel::Trace, LogLevel::Info, "curl", false },
    { LogLevel::Debug, LogLevel::Info, "curl", false },
    { LogLevel::Trace, LogLevel::Warn, "curl", true },
    { LogLevel::Trace, LogLevel::Debug, "webkit::network", false },
    { LogLevel::Info, LogLevel::Error, "gtk", true },
    // a cap covers its name and its modules, not names that merely start alike
    { LogLevel::Trace, LogLevel::Info, "curly", true },
    { LogLevel::Trace, LogLevel::Info, "gtk_extra::x", true },
    { LogLevel::Trace, LogLevel::Info, "tobrin_lib::curl", true },
    // but a WARN cap never raises what the global level already drops
    { LogLevel::Error, LogLevel::Warn, "curl", false },
};

} // namespace

TEST(LogFilter, AppliesTheGlobalLevelThenTheLibraryCaps)
{
    tobrin::testing::LogCapture capture;
    for (const auto& c : kFilterCases) {
        SCOPED_TRACE(testing::Message() << c.target << " at " << log_level_word(c.level) << " under "
                                        << log_level_word(c.global));
        set_max_log_level(c.global);
        EXPECT_EQ(log_enabled(c.level, c.target), c.kept);
    }
}

TEST(LogFilter, DoesNotFormatARecordThatIsDropped)
{
    tobrin::testing::LogCapture capture;
    set_max_log_level(LogLevel::Info);
    int formatted = 0;
    auto counted = [&] {
        ++formatted;
        return 1;
    };
    TOBRIN_LOG_DEBUG("tobrin_lib", "value {}", counted());
    TOBRIN_LOG_INFO("tobrin_lib", "value {}", counted());
    EXPECT_EQ(formatted, 1);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message, "value 1");
}

TEST(LogFilter, DiscardsRecordsWhileNoSinkIsInstalled)
{
    set_log_sink(nullptr);
    TOBRIN_LOG_ERROR("tobrin_lib", "nobody listens"); // must simply go nowhere
    tobrin::testing::LogCapture capture;
    TOBRIN_LOG_ERROR("tobrin_lib", "heard");
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message, "heard");
}

// A value from outside may be any size: a megabyte-long device id in the settings must
// not become a megabyte-long line. Each row is a message and how it comes out.
TEST(LogMessage, CutsAnOversizedMessageAtACharacterBoundary)
{
    tobrin::testing::LogCapture capture;
    set_max_log_level(LogLevel::Info);
    const std::string at_limit(kMaxLogMessageBytes, 'a');
    // "é" is two bytes: placed across the limit, it must not be cut in half.
    const std::string split_char = std::string(kMaxLogMessageBytes - 1, 'a') + "\xC3\xA9" + "tail";
    const std::string megabyte(1 << 20, 'x');
    struct Case {
        const char* name;
        const std::string& message;
        std::string expected;
    };
    const Case cases[] = {
        { "at the limit", at_limit, at_limit },
        { "a character across the limit", split_char,
          std::string(kMaxLogMessageBytes - 1, 'a') + "... [6 more bytes]" },
        { "a megabyte", megabyte,
          std::string(kMaxLogMessageBytes, 'x') + "... [" + std::to_string(megabyte.size() - kMaxLogMessageBytes)
              + " more bytes]" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TOBRIN_LOG_INFO("tobrin_lib::microphone", "{}", c.message);
        auto records = capture.records();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().message, c.expected);
    }
}
