#include "app/program/launcher_log.h"

#include "tobrin-base/log_file.h"
#include "tobrin-base/owned_fd.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrin::app {

namespace {

constexpr std::string_view kLauncherTarget = "tobrin_launcher";

// mkdir -p, each folder it makes closed to others: the logs folder may lie inside the
// data folder, which holds dictated speech and text.
bool make_private_folders(const std::filesystem::path& folder)
{
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info { };
    if (::stat(folder.c_str(), &info) != 0)
        return false;
    errno = S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    return errno == 0;
}

} // namespace

std::expected<void, std::string> write_launcher_record(const std::filesystem::path& logs_dir, std::string_view message)
{
    if (logs_dir.empty() || !make_private_folders(logs_dir))
        return std::unexpected(fmt::format("cannot create {}: {}", logs_dir.string(), std::strerror(errno)));
    auto file = logs_dir / std::string(base::kLogFileName);
    base::OwnedFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return std::unexpected(fmt::format("cannot open {}: {}", file.string(), std::strerror(errno)));
    std::string line = base::format_log_line(std::chrono::system_clock::now(), base::LogLevel::Error, kLauncherTarget,
                                             message);
    line.push_back('\n');
    // One write: O_APPEND keeps it whole beside a program that writes the same file.
    ssize_t written = ::write(fd.get(), line.data(), line.size());
    if (written != static_cast<ssize_t>(line.size()))
        return std::unexpected(
            fmt::format("cannot write {}: {}", file.string(), written < 0 ? std::strerror(errno) : "short write"));
    if (!fd.close())
        return std::unexpected(fmt::format("cannot write {}: {}", file.string(), std::strerror(errno)));
    return {};
}

} // namespace tobrin::app
