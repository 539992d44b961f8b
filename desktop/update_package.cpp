/*
 * Unpacks an update tarball into a folder, checks that a tree has the installed layout, and
 * exchanges the new tree with the installed one. The three public functions do not call each
 * other, so the caller must put them in order and check the layout before the swap. While
 * unpacking, libarchive supplies one member header at a time and an Unpacker creates that member
 * relative to an open descriptor of the target folder, carrying its limits and the names seen from
 * member to member. A failure stops at once and leaves what was already written in the target.
 */
#include "desktop/update_package.h"
#include "tobrin-base/archive_library.h"
#include "tobrin-base/owned_fd.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tobrin::desktop {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::string_view kTopFolders[] = { "bin", "lib", "share" };

// libarchive's functions. Only reached once unpack_update_package has opened the
// library: every reader and entry below is made after that.
const base::ArchiveApi& package_libarchive()
{
    // The first * takes the library out of the result without testing it, the second follows the
    // pointer. That is why unpack_update_package must test the result before anything here runs.
    return **base::archive_library();
}

struct ArchiveFree {
    void operator()(archive* reader) const { package_libarchive().archive_read_free(reader); }
};

// Reads errno, so call it before any other call can overwrite the value.
std::string errno_text()
{
    return std::strerror(errno);
}

UpdateError bad_package(std::string detail)
{
    return UpdateError(UpdateErrorKind::BadPackage, std::move(detail));
}

UpdateError install_error(std::string detail)
{
    return UpdateError(UpdateErrorKind::Install, std::move(detail));
}

// A member name as components below the root: "./" and empty components vanish; a
// leading "/" or any ".." makes the name unsafe.
std::optional<std::vector<std::string>> split_member_name(std::string_view name)
{
    // "./bin//tobrin" becomes "bin" and "tobrin", while "./" and an empty name give an empty list,
    // which stands for the root itself.
    if (name.starts_with('/'))
        return std::nullopt;
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        std::string_view component = name.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..")
            return std::nullopt;
        components.emplace_back(component);
    }
    return components;
}

// A link stays inside the tree when its target is relative, climbs (all its ".."
// first) no higher than the root from the link's own folder, and then only descends.
// A ".." after a name is refused: the name may itself be a link, and the kernel
// would climb from where that link leads, not from where it sits.
bool link_stays_inside(std::size_t link_depth, std::string_view target)
{
    // `link_depth` is the number of folders above the link. For "lib/a/x.so" it is 2:
    // "../../share/y" climbs 2 and is accepted, "../../../y" climbs 3 and is refused, and "b/../y"
    // is refused because it climbs after a name.
    if (target.empty() || target.starts_with('/'))
        return false;
    std::size_t climbs = 0;
    bool descending = false;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string_view::npos)
            end = target.size();
        std::string_view component = target.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            if (descending)
                return false;
            ++climbs;
        } else {
            descending = true;
        }
    }
    return climbs <= link_depth;
}

// Opens (creating as needed) each folder below `root` without following a link, so
// nothing the archive put there can redirect a later write.
std::expected<base::OwnedFd, UpdateError> open_folder_chain(int root, const std::vector<std::string>& folders,
                                                            std::size_t count)
{
    // Works on a duplicate so that the caller keeps its own descriptor of the root. With a count
    // of 0 this duplicate is the result, which is how a member directly below the root gets its
    // folder.
    base::OwnedFd current(::dup(root));
    if (!current)
        return std::unexpected(install_error(errno_text()));
    for (std::size_t i = 0; i < count; ++i) {
        const auto& folder = folders[i];
        // An existing name is no error, since many members share a folder. The open below decides
        // whether it really is a folder.
        if (::mkdirat(current.get(), folder.c_str(), 0755) == 0) {
            // Readable by every user of the program, whatever the installer's umask.
            (void)::fchmodat(current.get(), folder.c_str(), 0755, 0);
        } else if (errno != EEXIST) {
            return std::unexpected(install_error(fmt::format("cannot create {}: {}", folder, errno_text())));
        }
        // Each step opens a single component relative to the folder just opened. Opening a joined
        // path instead would apply O_NOFOLLOW to the last component only, and a link in the middle
        // would be followed.
        base::OwnedFd next(::openat(current.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // These two codes mean that the name exists but is a link or a file, which is the
            // package's fault; other failures are reported as Install errors.
            if (errno == ELOOP || errno == ENOTDIR)
                return std::unexpected(bad_package(fmt::format("{} is not a folder", folder)));
            return std::unexpected(install_error(fmt::format("cannot open {}: {}", folder, errno_text())));
        }
        current = std::move(next);
    }
    return current;
}

std::string joined(const std::vector<std::string>& components)
{
    std::string path;
    for (const auto& component : components) {
        if (!path.empty())
            path += '/';
        path += component;
    }
    return path;
}

// Creates the members of one archive. Use one object for the whole archive: the limits and the
// check for repeated names count across members, and a new object would start again from zero.
class Unpacker {
public:
    Unpacker(archive* reader, int root, const UnpackLimits& limits)
        : m_reader(reader)
        , m_root(root)
        , m_limits(limits)
    {
    }

    // Must be called right after the header of `entry` was read, because write_file takes the data
    // from the reader's current position. Data of a member that is not written is skipped when the
    // next header is read.
    std::expected<void, UpdateError> entry(archive_entry* entry)
    {
        // Counted before any other test, so folders and the root entry use up the limit too. With
        // the default, member 100,000 is accepted and member 100,001 refused.
        if (++m_entries > m_limits.max_entries)
            return std::unexpected(bad_package(fmt::format("more than {} members", m_limits.max_entries)));
        const char* raw_name = package_libarchive().archive_entry_pathname(entry);
        std::string_view name = raw_name != nullptr ? raw_name : "";
        auto components = split_member_name(name);
        if (!components)
            return std::unexpected(bad_package(fmt::format("unsafe member name {}", name)));
        if (components->empty())
            return {}; // the root folder itself ("./")
        // Built from the cleaned components, so "./bin/x" and "bin//x" become the same path and
        // count as one name in m_seen.
        std::string path = joined(*components);

        auto type = package_libarchive().archive_entry_filetype(entry);
        // Tested before the type, because a hard link in a tarball can carry the type of a regular
        // file and would pass the test below.
        if (package_libarchive().archive_entry_hardlink(entry) != nullptr)
            return std::unexpected(bad_package(fmt::format("hard link {}", path)));
        if (type == AE_IFDIR) {
            // Creates the parents as well. A folder may be listed repeatedly, or after its
            // contents, since folders are not entered in m_seen. Its mode in the archive is
            // ignored.
            auto folder = open_folder_chain(m_root, *components, components->size());
            if (!folder)
                return std::unexpected(folder.error());
            return {};
        }
        if (type != AE_IFREG && type != AE_IFLNK)
            return std::unexpected(bad_package(fmt::format("special file {}", path)));
        if (!m_seen.insert(path).second)
            return std::unexpected(bad_package(fmt::format("{} is given twice", path)));

        // The list is not empty here, so the count cannot wrap below zero. Missing parents are
        // created, so a tarball need not list its folders.
        auto folder = open_folder_chain(m_root, *components, components->size() - 1);
        if (!folder)
            return std::unexpected(folder.error());
        const std::string& file_name = components->back();

        if (type == AE_IFLNK) {
            const char* raw_target = package_libarchive().archive_entry_symlink(entry);
            std::string_view target = raw_target != nullptr ? raw_target : "";
            if (!link_stays_inside(components->size() - 1, target))
                return std::unexpected(bad_package(fmt::format("link {} leads out of the tree", path)));
            // symlinkat never replaces an existing name. EEXIST can still occur for a path new to
            // m_seen, when an earlier member created a folder there.
            if (::symlinkat(std::string(target).c_str(), folder->get(), file_name.c_str()) != 0) {
                if (errno == EEXIST)
                    return std::unexpected(bad_package(fmt::format("{} is given twice", path)));
                return std::unexpected(install_error(fmt::format("cannot create {}: {}", path, errno_text())));
            }
            return {};
        }
        return write_file(folder->get(), file_name, path, package_libarchive().archive_entry_perm(entry));
    }

private:
    // The archive's mode only decides between two results: 0775 has an execute bit and gives 0755,
    // while 0640 has none and gives 0644.
    std::expected<void, UpdateError> write_file(int folder, const std::string& name, const std::string& path,
                                                mode_t member_mode)
    {
        // Only the permission bits a program needs: never set-id or sticky bits, never
        // writable by others.
        mode_t mode = (member_mode & 0111) != 0 ? 0755 : 0644;
        // O_EXCL makes the open fail on any existing name, links included, so a file created
        // earlier is never overwritten or written through.
        base::OwnedFd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!file) {
            if (errno == EEXIST)
                return std::unexpected(bad_package(fmt::format("{} is given twice", path)));
            return std::unexpected(install_error(fmt::format("cannot create {}: {}", path, errno_text())));
        }
        std::vector<char> buffer(kBlockSize);
        while (true) {
            la_ssize_t count = package_libarchive().archive_read_data(m_reader, buffer.data(), buffer.size());
            if (count < 0)
                return std::unexpected(bad_package(fmt::format("{}: {}", path, archive_text())));
            if (count == 0)
                break;
            // Counts the bytes that really come out, over all files together, not the sizes the
            // headers claim. The test comes before the write, so the block that crosses the limit
            // never reaches the disk.
            m_bytes += static_cast<std::uint64_t>(count);
            if (m_bytes > m_limits.max_bytes)
                return std::unexpected(bad_package(fmt::format("unpacks to more than {} bytes", m_limits.max_bytes)));
            const char* at = buffer.data();
            std::size_t left = static_cast<std::size_t>(count);
            // write may take only part of the block: if it takes 40,000 of 65,536 bytes, the next
            // round starts at the remaining 25,536. An interrupted call is repeated without moving
            // on.
            while (left > 0) {
                ssize_t written = ::write(file.get(), at, left);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written < 0)
                    return std::unexpected(install_error(fmt::format("cannot write {}: {}", path, errno_text())));
                at += written;
                left -= static_cast<std::size_t>(written);
            }
        }
        // The mode asked for at creation is narrowed by the umask; the program must
        // stay executable whatever the user's umask is.
        if (::fchmod(file.get(), mode) != 0 || !file.close())
            return std::unexpected(install_error(fmt::format("cannot write {}: {}", path, errno_text())));
        return {};
    }

    std::string archive_text() const
    {
        // libarchive returns null when it has recorded no error text, and building a std::string
        // from null is not allowed.
        const char* text = package_libarchive().archive_error_string(m_reader);
        return text != nullptr ? text : "damaged archive";
    }

    // The reader and the root descriptor are borrowed; both must outlive the Unpacker.
    archive* m_reader;
    int m_root;
    UnpackLimits m_limits;
    std::uint64_t m_entries { 0 };
    std::uint64_t m_bytes { 0 };
    // Cleaned paths of files and links, without folders.
    std::set<std::string> m_seen;
};

} // namespace

// `kind` lets the same check report a faulty installation or a faulty package. A missing lib or
// share is accepted; a missing bin is not.
std::expected<void, UpdateError> check_installed_layout(const std::filesystem::path& root, std::string_view program,
                                                        UpdateErrorKind kind)
{
    auto refuse = [&](std::string detail) { return std::unexpected(UpdateError(kind, std::move(detail))); };
    std::error_code error;
    std::filesystem::directory_iterator top(root, error);
    if (error)
        return refuse(fmt::format("cannot read {}: {}", root.string(), error.message()));
    for (const auto& entry : top) {
        std::string name = entry.path().filename().string();
        bool known = false;
        for (auto folder : kTopFolders)
            known = known || name == folder;
        // is_directory follows links, so a link to a folder would pass it; the is_symlink test
        // refuses that case.
        if (!known || !entry.is_directory(error) || entry.is_symlink(error))
            return refuse(fmt::format("{} holds {}, which is not part of this program", root.string(), name));
    }
    std::filesystem::directory_iterator bin(root / "bin", error);
    if (error)
        return refuse(fmt::format("{} has no bin/{}", root.string(), program));
    bool found = false;
    for (const auto& entry : bin) {
        if (entry.path().filename() != program)
            return refuse(fmt::format("{}/bin holds {}, which is not part of this program", root.string(),
                                      entry.path().filename().string()));
        found = true;
    }
    struct stat status { };
    std::filesystem::path executable = root / "bin" / program;
    // `found` stays false for an empty bin. lstat looks at the name itself, so a link called like
    // the program is not a regular file and is refused even if it leads to one.
    if (!found || ::lstat(executable.c_str(), &status) != 0 || !S_ISREG(status.st_mode)
        || (status.st_mode & S_IXUSR) == 0)
        return refuse(fmt::format("{} has no program bin/{}", root.string(), program));
    return {};
}

std::expected<void, UpdateError> unpack_update_package(const std::filesystem::path& tarball,
                                                       const std::filesystem::path& target, const UnpackLimits& limits)
{
    // Has to come first: the later calls go through package_libarchive, which does not test
    // whether the library was opened.
    if (auto library = base::archive_library(); !library)
        return std::unexpected(install_error("libarchive is not available: " + library.error().detail()));
    std::unique_ptr<archive, ArchiveFree> reader(package_libarchive().archive_read_new());
    if (!reader)
        return std::unexpected(install_error("cannot start the archive reader"));
    // Built-in decoders only: the "all" set would start outside programs for some.
    package_libarchive().archive_read_support_filter_gzip(reader.get());
    package_libarchive().archive_read_support_filter_xz(reader.get());
    package_libarchive().archive_read_support_filter_zstd(reader.get());
    package_libarchive().archive_read_support_format_tar(reader.get());
    if (package_libarchive().archive_read_open_filename(reader.get(), tarball.c_str(), kBlockSize) != ARCHIVE_OK) {
        const char* text = package_libarchive().archive_error_string(reader.get());
        return std::unexpected(bad_package(text != nullptr ? text : "not a tarball"));
    }
    // The folder must already exist and must not itself be a link. The descriptor keeps pointing
    // at the same folder even if its path is renamed while unpacking.
    base::OwnedFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root)
        return std::unexpected(install_error(fmt::format("cannot open {}: {}", target.string(), errno_text())));

    Unpacker unpacker(reader.get(), root.get(), limits);
    // Tells an archive that ends without a single member from one that was read to its end.
    bool any = false;
    while (true) {
        archive_entry* entry = nullptr;
        int status = package_libarchive().archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // After a warning the header is still usable, so unpacking goes on; any other status
        // refuses the package.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            const char* text = package_libarchive().archive_error_string(reader.get());
            return std::unexpected(bad_package(text != nullptr ? text : "damaged archive"));
        }
        if (auto done = unpacker.entry(entry); !done)
            return done;
        any = true;
    }
    if (!any)
        return std::unexpected(bad_package("the tarball is empty"));
    // The new files reach the disk before the swap makes them the installation: a
    // power cut right after must not leave an installation of empty files.
    if (::syncfs(root.get()) != 0)
        return std::unexpected(install_error(fmt::format("cannot sync {}: {}", target.string(), errno_text())));
    return {};
}

std::expected<void, UpdateError> swap_installation(const std::filesystem::path& fresh,
                                                   const std::filesystem::path& installed)
{
    // Both paths must exist. The exchange leaves no moment at which `installed` names nothing, and
    // the old tree is then found at `fresh`.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0)
        return {};
    // These codes can mean that the file system or the kernel does not offer the exchange, so the
    // two-step way is tried. Any other code is a real failure, and nothing has moved yet.
    if (errno != EINVAL && errno != ENOSYS)
        return std::unexpected(install_error(fmt::format("cannot swap {} in: {}", installed.string(), errno_text())));
    // Without an atomic exchange: move the old tree aside, the new one in, and the old
    // one back when the second step fails.
    std::filesystem::path aside = fresh;
    // Appends to the text of the path: "/opt/app.new" gives "/opt/app.new.old". `fresh` must not
    // end in a slash, or the name would lie inside the new folder.
    aside += ".old";
    // From here until the second rename succeeds, `installed` names nothing. A filled folder left
    // at `aside` makes this step fail with the installation still in place.
    if (::rename(installed.c_str(), aside.c_str()) != 0)
        return std::unexpected(install_error(fmt::format("cannot move {}: {}", installed.string(), errno_text())));
    if (::rename(fresh.c_str(), installed.c_str()) != 0) {
        // The text is taken before the old tree is moved back, as that rename may change errno.
        std::string why = errno_text();
        (void)::rename(aside.c_str(), installed.c_str());
        return std::unexpected(install_error(fmt::format("cannot move the new version in: {}", why)));
    }
    // The old tree stays at `aside`, beside `fresh`: whoever removes what is left of
    // the new folder's surroundings removes it too.
    return {};
}

} // namespace tobrin::desktop
