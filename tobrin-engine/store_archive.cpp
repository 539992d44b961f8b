/*
 * Turns a bzip2-compressed tar into files below a model folder and lists what it wrote.
 * extract_model_archive walks the entries once, in archive order: a name is split into components,
 * the first is dropped, the folders in between are opened one descriptor at a time, and the data
 * is streamed into a file in the last of them. The first error ends the walk and leaves the files
 * written so far in place. ModelStore::run_download passes the returned list on to the ready
 * marker.
 */
#include "tobrin-engine/store_archive.h"

#include "tobrin-base/archive_library.h"
#include "tobrin-base/owned_fd.h"
#include "tobrin-base/utf8.h"
#include "tobrin-engine/store_io.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tobrin::engine {

namespace {

// Serves both as the block size libarchive reads the archive with and as the size of the stack
// buffer for an entry's data.
constexpr std::size_t kBlockSize = 8192;

using detail::last_error;

// libarchive's functions. Only reached once extract_model_archive has opened the
// library: every reader and entry below is made after that.
const base::ArchiveApi& model_libarchive()
{
    // Neither dereference tests for a failed load, so the check at the top of
    // extract_model_archive has to come before the first call.
    return **base::archive_library();
}

// Lets a unique_ptr free the reader on every return path, through the loaded function table.
struct ArchiveFree {
    void operator()(archive* reader) const { model_libarchive().archive_read_free(reader); }
};

enum class NameCheck { Safe, Unsafe };

// Splits an entry name the way a Windows path splits: '/' and '\' both separate,
// "." and empty components vanish. A root, a drive or network prefix or ".." make
// the name unsafe.
NameCheck split_entry_name(std::string_view name, std::vector<std::string>& components)
{
    // Without this test the empty component before a leading separator would simply vanish, and
    // "/a/b" would pass as the relative "a/b".
    if (!name.empty() && (name.front() == '/' || name.front() == '\\'))
        return NameCheck::Unsafe;
    // A drive prefix counts only at the very start: "C:\x" is refused, while "a/b:" is an ordinary
    // name.
    bool first = true;
    std::size_t start = 0;
    // The bound is inclusive so that the text after a trailing separator is looked at too. For
    // "a/" the second round starts at 2, the size, finds an empty component and drops it; an empty
    // name runs once and yields no components.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        std::string_view component = name.substr(start, end - start);
        start = end + 1;
        if (first && component.size() >= 2 && component[1] == ':'
            && ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z')))
            return NameCheck::Unsafe;
        first = false;
        if (component.empty() || component == ".")
            continue;
        // Refused even where it would stay inside, as in "a/../b", so that no caller has to
        // resolve it.
        if (component == "..")
            return NameCheck::Unsafe;
        components.emplace_back(component);
    }
    return NameCheck::Safe;
}

// Opens (creating as needed) each folder below `root` without following a link, so
// nothing the archive or anyone else put there can redirect a write.
std::expected<base::OwnedFd, EngineError> open_folder_chain(int root, const std::vector<std::string>& folders)
{
    // Works on a duplicate, so the caller keeps its own `root`; with no folders to open, the
    // duplicate itself is the result.
    base::OwnedFd current(::dup(root));
    if (!current)
        return std::unexpected(EngineError::io(last_error()));
    for (const auto& folder : folders) {
        // EEXIST says only that something has that name. The openat below then demands a real
        // folder, failing on a file or a link.
        if (::mkdirat(current.get(), folder.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(EngineError::io(last_error()));
        base::OwnedFd next(::openat(current.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return std::unexpected(EngineError::io(last_error()));
        current = std::move(next);
    }
    return current;
}

// Streams the current entry's data into `name` inside `folder` and gives the number of bytes
// really written, which is what the ready marker has to list.
std::expected<std::uint64_t, EngineError> write_entry_data(archive* reader, int folder, const std::string& name)
{
    // O_TRUNC replaces what an interrupted unpacking left behind. O_NOFOLLOW guards only the last
    // component; open_folder_chain has done the same for the folders above it.
    base::OwnedFd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        return std::unexpected(EngineError::io(last_error()));
    char buffer[kBlockSize];
    std::uint64_t written_total = 0;
    while (true) {
        la_ssize_t count = model_libarchive().archive_read_data(reader, buffer, sizeof buffer);
        if (count < 0)
            return std::unexpected(EngineError::io(model_libarchive().archive_error_string(reader)
                                                       ? model_libarchive().archive_error_string(reader)
                                                       : "damaged archive"));
        if (count == 0)
            break;
        if (!detail::write_all(file.get(), buffer, static_cast<std::size_t>(count)))
            return std::unexpected(EngineError::io(last_error()));
        written_total += static_cast<std::uint64_t>(count);
    }
    // Closed by hand because close can still report a failed write, which a destructor could not
    // return.
    if (!file.close())
        return std::unexpected(EngineError::io(last_error()));
    return written_total;
}

// libarchive reads an uncompressed tar even when only the bzip2 filter is enabled, so a successful
// open does not prove the compression.
bool is_bzip2(archive* reader)
{
    for (int i = 0; i < model_libarchive().archive_filter_count(reader); ++i)
        if (model_libarchive().archive_filter_code(reader, i) == ARCHIVE_FILTER_BZIP2)
            return true;
    return false;
}

} // namespace

std::expected<std::vector<InstalledFile>, EngineError> extract_model_archive(const std::filesystem::path& archive_path,
                                                                             const std::filesystem::path& model_folder,
                                                                             const std::atomic<bool>& cancel)
{
    auto reader_error = [](archive* reader) {
        const char* text = model_libarchive().archive_error_string(reader);
        return EngineError::io(text != nullptr ? text : "damaged archive");
    };

    if (auto library = base::archive_library(); !library)
        return std::unexpected(EngineError::io("libarchive is not available: " + library.error().detail()));
    std::unique_ptr<archive, ArchiveFree> reader(model_libarchive().archive_read_new());
    if (!reader)
        return std::unexpected(EngineError::io(std::make_error_code(std::errc::not_enough_memory)));
    model_libarchive().archive_read_support_filter_bzip2(reader.get());
    model_libarchive().archive_read_support_format_tar(reader.get());
    if (model_libarchive().archive_read_open_filename(reader.get(), archive_path.c_str(), kBlockSize) != ARCHIVE_OK) {
        // A positive value is a system errno; for other failures libarchive's own text says more.
        int error = model_libarchive().archive_errno(reader.get());
        if (error > 0)
            return std::unexpected(EngineError::io(std::error_code(error, std::generic_category())));
        return std::unexpected(reader_error(reader.get()));
    }
    if (!is_bzip2(reader.get()))
        return std::unexpected(EngineError::io("not a bzip2-compressed archive"));

    // Must exist already. Later folders and files are reached from this descriptor, not by path.
    base::OwnedFd root(::open(model_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return std::unexpected(EngineError::io(last_error()));

    std::vector<InstalledFile> files;
    while (true) {
        archive_entry* entry = nullptr;
        int status = model_libarchive().archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // ARCHIVE_WARN still delivers a usable entry.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return std::unexpected(reader_error(reader.get()));
        if (cancel.load())
            return std::unexpected(EngineError::cancelled());

        const char* raw_name = model_libarchive().archive_entry_pathname(entry);
        std::string_view name = raw_name != nullptr ? raw_name : "";
        if (!base::is_valid_utf8(name))
            return std::unexpected(EngineError::io("archive entry name is not valid UTF-8"));
        std::vector<std::string> components;
        if (split_entry_name(name, components) == NameCheck::Unsafe)
            return std::unexpected(EngineError::invalid_model(archive_path, "unsafe path in archive"));
        // The top folder (or a file beside it) and the example recordings stay out.
        if (components.size() <= 1 || components[1] == "test_wavs")
            continue;
        // "top/sub/a.bin" becomes {sub, a.bin}: the file goes to folder "sub" and is listed as
        // "sub/a.bin".
        std::vector<std::string> relative(components.begin() + 1, components.end());

        auto type = model_libarchive().archive_entry_filetype(entry);
        // A hard link in a tar can carry the regular file type, so the type alone would let it
        // through as an empty file.
        bool plain_file = type == AE_IFREG && model_libarchive().archive_entry_hardlink(entry) == nullptr
                          && model_libarchive().archive_entry_symlink(entry) == nullptr
                          && model_libarchive().archive_entry_sparse_count(entry) == 0;
        if (type == AE_IFDIR) {
            auto folder = open_folder_chain(root.get(), relative);
            if (!folder)
                return std::unexpected(folder.error());
            continue;
        }
        // Data left unread here is skipped by the next archive_read_next_header.
        if (!plain_file)
            continue;

        // The parent folders are created from the file's own name, so the archive need not hold
        // entries for them.
        std::string file_name = relative.back();
        relative.pop_back();
        auto folder = open_folder_chain(root.get(), relative);
        if (!folder)
            return std::unexpected(folder.error());
        auto size = write_entry_data(reader.get(), folder->get(), file_name);
        if (!size)
            return std::unexpected(size.error());
        std::string path;
        for (const auto& component : relative)
            path += component + "/";
        path += file_name;
        files.push_back({ std::move(path), *size });
    }
    // Also reached when the archive held nothing but folders, links, examples or top-level files.
    if (files.empty())
        return std::unexpected(EngineError::invalid_model(archive_path, "archive is empty"));
    return files;
}

} // namespace tobrin::engine
