// The uninstall entries on Linux: one small JSON object per install scope.

#include "platform/uninstall_registry.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrin::platform {

namespace {

// An entry holds two short paths; anything far larger is not one.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// The file's bytes, or none. Opened without blocking and refused unless it is a regular
// file: anyone who can write the folder could leave a FIFO under the name, and reading
// it would hold the import until some writer came along.
std::optional<std::string> read_entry_file(const std::filesystem::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> bytes;
    struct stat info { };
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= kMaxEntryBytes) {
        std::string text(kMaxEntryBytes + 1, '\0');
        std::size_t filled = 0;
        bool failed = false;
        while (filled < text.size()) {
            ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                failed = true;
                break;
            }
            if (got == 0)
                break;
            filled += static_cast<std::size_t>(got);
        }
        // A file that grew past the limit while being read is refused as well.
        if (!failed && filled <= kMaxEntryBytes) {
            text.resize(filled);
            bytes = std::move(text);
        }
    }
    ::close(fd);
    return bytes;
}

std::size_t utf16_units(std::string_view utf8)
{
    std::size_t units = 0;
    for (unsigned char byte : utf8) {
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte
        // A lead byte of four bytes is a character beyond the first plane: two units.
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The top-level object of the entry, or none. A value name given twice is a damaged
// entry: which of the two the installer meant cannot be told.
std::optional<nlohmann::json> parse_entry(const std::string& text)
{
    // The parser takes a NUL byte for the end of its input and would read a damaged
    // file's first part as the whole entry; a raw NUL is never part of JSON text.
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    bool repeated = false;
    std::set<std::string> names;
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key
            && !names.insert(parsed.get<std::string>()).second)
            repeated = true;
        return true;
    };
    nlohmann::json entry = nlohmann::json::parse(text, watch, /*allow_exceptions=*/false);
    if (entry.is_discarded() || !entry.is_object() || repeated)
        return std::nullopt;
    return entry;
}

class JsonUninstallRegistry final : public UninstallRegistry {
public:
    JsonUninstallRegistry(std::filesystem::path user_entry, std::filesystem::path machine_entry)
        : m_user_entry(std::move(user_entry))
        , m_machine_entry(std::move(machine_entry))
    {
    }

    std::optional<std::string> read_value(InstallScope scope, std::string_view name) override
    {
        // Read afresh on every call: the installer may change the entry at any time.
        auto text = read_entry_file(scope == InstallScope::CurrentUser ? m_user_entry : m_machine_entry);
        if (!text)
            return std::nullopt;
        auto entry = parse_entry(*text);
        if (!entry)
            return std::nullopt;
        auto found = entry->find(name);
        if (found == entry->end() || !found->is_string())
            return std::nullopt;
        auto value = found->get<std::string>();
        if (utf16_units(value) > kMaxUninstallValueUnits)
            return std::nullopt;
        return value;
    }

private:
    std::filesystem::path m_user_entry;
    std::filesystem::path m_machine_entry;
};

} // namespace

std::shared_ptr<UninstallRegistry> json_uninstall_registry(std::filesystem::path user_entry,
                                                           std::filesystem::path machine_entry)
{
    return std::make_shared<JsonUninstallRegistry>(std::move(user_entry), std::move(machine_entry));
}

} // namespace tobrin::platform
