// The Linux uninstall entries: what a value reads as for every way an entry file can
// be written, damaged or replaced by something that is not a file.

#include "platform/uninstall_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace tobrin::platform;

namespace {

// A temporary folder with one entry path for each scope. Neither the files nor their parent
// folders exist until a test creates them, so a new folder stands for a system without entries.
class EntryFolder {
public:
    EntryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tobrin-registry-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer itself, so the path is taken from `pattern` only
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~EntryFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::filesystem::path user() const { return m_path / "user" / "uninstall.json"; }
    std::filesystem::path machine() const { return m_path / "machine" / "uninstall.json"; }

    static void write(const std::filesystem::path& file, std::string_view text)
    {
        // Existing folders are left alone, so the call can be repeated. The bytes are written by
        // count and in binary mode, which keeps embedded NULs and replaces earlier content.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

private:
    std::filesystem::path m_path;
};

// One file content and what the user scope must then read; nullopt means that no value is
// returned. `text` owns its bytes because some cases are assembled at run time or contain a NUL.
struct EntryCase {
    std::string_view name;
    std::string text;
    std::optional<std::string> location;
    std::optional<std::string> uninstaller;
};

std::string repeated(std::string_view piece, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

} // namespace

TEST(JsonUninstallRegistry, ReadsEachValueOfAWellFormedEntryAndNothingOfADamagedOne)
{
    // The longest value that is still returned has 1023 units; one more makes it read as absent,
    // not shortened.
    const std::string longest = repeated("a", 1023);
    const std::string one_too_long = repeated("a", 1024);
    // Characters beyond the first plane take two UTF-16 units each.
    const std::string astral_fits = repeated("\xF0\x9F\x8E\x99", 511);
    // 511 characters make 1022 units and fit, 512 make 1024 and do not. A limit in bytes would
    // reject the first, which has 2044 bytes, and a limit in characters would accept the second.
    const std::string astral_too_long = repeated("\xF0\x9F\x8E\x99", 512);
    // Damage voids the whole entry: a name given twice also hides the intact UninstallString
    // beside it, while a value that is not text hides only itself. In "text kept as stored" the
    // JSON escape decodes to a real NUL, hence the explicit length of 8. The last case needs its
    // length of 26 for a similar reason: the entry takes 24 bytes, and without the count the
    // string would end before the NUL and be well formed.
    const EntryCase cases[] = {
        { "both values", R"({"InstallLocation":"/opt/Mossline","UninstallString":"\"/opt/Mossline/u\" --x"})",
          "/opt/Mossline", "\"/opt/Mossline/u\" --x" },
        { "text kept as stored", "{\"InstallLocation\":\"  /a b \\u0000\"}", std::string("  /a b \0", 8),
          std::nullopt },
        { "other values ignored", R"({"DisplayName":"Mossline","InstallLocation":"/x","Extra":{"a":[1,2]}})", "/x",
          std::nullopt },
        { "a value that is not text", R"({"InstallLocation":42,"UninstallString":null})", std::nullopt, std::nullopt },
        { "a name given twice", R"({"InstallLocation":"/a","InstallLocation":"/b","UninstallString":"/u"})",
          std::nullopt, std::nullopt },
        { "an array", R"(["/a","/b"])", std::nullopt, std::nullopt },
        { "not JSON", "InstallLocation=/a", std::nullopt, std::nullopt },
        { "cut short", R"({"InstallLocation":"/a")", std::nullopt, std::nullopt },
        { "invalid UTF-8", "{\"InstallLocation\":\"/\xFF\"}", std::nullopt, std::nullopt },
        { "longest value", "{\"InstallLocation\":\"" + longest + "\"}", longest, std::nullopt },
        { "value over the limit", "{\"InstallLocation\":\"" + one_too_long + "\"}", std::nullopt, std::nullopt },
        { "astral value that fits", "{\"InstallLocation\":\"" + astral_fits + "\"}", astral_fits, std::nullopt },
        { "astral value over the limit", "{\"InstallLocation\":\"" + astral_too_long + "\"}", std::nullopt,
          std::nullopt },
        { "empty file", "", std::nullopt, std::nullopt },
        { "a NUL byte after the entry", std::string("{\"InstallLocation\":\"/a\"}\0{", 26), std::nullopt,
          std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no file is carried over from the one before.
        EntryFolder folder;
        EntryFolder::write(folder.user(), c.text);
        auto registry = json_uninstall_registry(folder.user(), folder.machine());
        EXPECT_EQ(registry->read_value(InstallScope::CurrentUser, "InstallLocation"), c.location);
        EXPECT_EQ(registry->read_value(InstallScope::CurrentUser, "UninstallString"), c.uninstaller);
        // The machine file is never written here, so a value would mean that the user's entry
        // leaked into the other scope.
        EXPECT_EQ(registry->read_value(InstallScope::LocalMachine, "InstallLocation"), std::nullopt);
    }
}

TEST(JsonUninstallRegistry, KeepsTheScopesApartAndReadsAfreshEachTime)
{
    EntryFolder folder;
    // Created before any file exists and kept to the end, so each expectation after a write or
    // removal would fail if the registry remembered an earlier read.
    auto registry = json_uninstall_registry(folder.user(), folder.machine());
    EXPECT_EQ(registry->read_value(InstallScope::CurrentUser, "InstallLocation"), std::nullopt);

    EntryFolder::write(folder.machine(), R"({"InstallLocation":"/opt/Mossline"})");
    EXPECT_EQ(registry->read_value(InstallScope::CurrentUser, "InstallLocation"), std::nullopt);
    EXPECT_EQ(registry->read_value(InstallScope::LocalMachine, "InstallLocation"), "/opt/Mossline");

    EntryFolder::write(folder.user(), R"({"InstallLocation":"/home/u/Mossline"})");
    EXPECT_EQ(registry->read_value(InstallScope::CurrentUser, "InstallLocation"), "/home/u/Mossline");
    // The machine entry is still there at this point; the user scope must read as empty and not
    // fall back to it.
    std::filesystem::remove(folder.user());
    EXPECT_EQ(registry->read_value(InstallScope::CurrentUser, "InstallLocation"), std::nullopt);
}

// Anyone who can write the folder could leave a FIFO or a folder under the entry's
// name; the read must come back at once with nothing.
TEST(JsonUninstallRegistry, SomethingOtherThanAFileIsNoEntry)
{
    EntryFolder folder;
    // mkfifo does not create parent folders.
    std::filesystem::create_directories(folder.user().parent_path());
    // With no writer on the FIFO, an ordinary blocking open for reading would never return and the
    // test would hang.
    ASSERT_EQ(::mkfifo(folder.user().c_str(), 0600), 0);
    // This creates a folder at the entry's own path, not just its parent.
    std::filesystem::create_directories(folder.machine());
    auto registry = json_uninstall_registry(folder.user(), folder.machine());
    EXPECT_EQ(registry->read_value(InstallScope::CurrentUser, "InstallLocation"), std::nullopt);
    EXPECT_EQ(registry->read_value(InstallScope::LocalMachine, "InstallLocation"), std::nullopt);
}
