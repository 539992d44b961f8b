#include "tobrin-engine/catalog_json.h"

#include "tobrin-engine/engine_error.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tobrin::engine::detail {

std::string write_pretty_json(const nlohmann::ordered_json& value)
{
    // Our texts are UTF-8 already; replacing rather than throwing keeps writing
    // infallible should a stray byte slip through.
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[16384];
    while (true) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            ::close(fd);
            return std::nullopt; // a folder lands here too (EISDIR)
        }
        if (count == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    if (!is_valid_utf8(text))
        return std::nullopt;
    return text;
}

} // namespace tobrin::engine::detail
