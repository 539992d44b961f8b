/*
 * Finds a newer release on the update servers, installs it by swapping the whole installation
 * folder, and restarts into it. Updater::build checks the settings and fills one UpdaterShared,
 * which the Updater and the Updates from check hold together. Update::download_and_install hands
 * over to UpdaterShared::install, which verifies the signed comment before the download and the
 * package before unpacking it. New files gather in a StagingFolder until the swap. restart is a
 * separate call, and the old program runs on until then.
 */
#include "desktop/updater.h"

#include "desktop/update_manifest.h"
#include "desktop/update_package.h"
#include "desktop/update_signature.h"
#include "tobrin-base/file_read.h"
#include "tobrin-base/http.h"
#include "tobrin-base/log.h"
#include "tobrin-base/own_environment.h"
#include "tobrin-base/owned_fd.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tobrin::desktop {

namespace {

constexpr std::string_view kTarget = "tobrin_desktop::updater";
constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;

std::string updater_errno_text()
{
    return std::strerror(errno);
}

// The folder the new version is downloaded and unpacked into, beside the
// installation so that the swap is a rename on one file system. Removed with what it
// holds (after a swap: the old version) on every path out.
class StagingFolder {
public:
    static std::expected<StagingFolder, UpdateError> create(const std::filesystem::path& root)
    {
        // For /opt/tobrin the pattern is /opt/.tobrin.update-XXXXXX. mkdtemp writes the real name
        // over the six X in place, so it needs a buffer it may change. It makes the folder with
        // mode 0700, which keeps other users out of what is staged.
        std::string pattern =
            (root.parent_path() / fmt::format(".{}.update-XXXXXX", root.filename().string())).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return std::unexpected(
                UpdateError(UpdateErrorKind::Install,
                            fmt::format("cannot create a folder beside {}: {}", root.string(), updater_errno_text())));
        return StagingFolder(pattern);
    }
    // A moved-from path has no promised value, so exchange empties it: the destructor takes an
    // empty path to mean that it owns nothing. Otherwise the moved-from object could remove the
    // folder its new owner still uses.
    StagingFolder(StagingFolder&& other) noexcept
        : m_path(std::exchange(other.m_path, {}))
    {
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder()
    {
        if (m_path.empty())
            return;
        // remove_all removes links themselves, never what they lead to.
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
        if (error)
            TOBRIN_LOG_WARN(kTarget, "cannot remove {}: {}", m_path.string(), error.message());
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    explicit StagingFolder(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    std::filesystem::path m_path;
};

// This process's own arguments, as the new program gets them.
std::vector<std::string> own_arguments(const std::filesystem::path& executable)
{
    std::vector<std::string> args;
    // The kernel caps a program's arguments well below this (a quarter of the stack limit).
    constexpr std::size_t kMaxArgumentBytes = 16 * 1024 * 1024;
    auto text = base::read_whole_file("/proc/self/cmdline", kMaxArgumentBytes);
    if (text) {
        // Each argument ends in a zero byte. For "a" and "--x" the first runs from 0 to 1 and the
        // second from 2 to 5; start is then 6, the size, and the loop ends. Empty arguments are
        // kept, as dropping one would shift those behind it.
        std::size_t start = 0;
        while (start < text->size()) {
            std::size_t end = text->find('\0', start);
            if (end == std::string::npos)
                end = text->size();
            args.push_back(text->substr(start, end - start));
            start = end + 1;
        }
    }
    if (args.empty())
        args.push_back(executable.string());
    return args;
}

} // namespace

// The result of one build, filled in before it is handed out and then used through const methods.
// An Update holds it through its own pointer, so an offer can be installed after the Updater is
// gone.
struct UpdaterShared {
    UpdaterConfig config;
    UpdaterInstallation installation;
    SemanticVersion current;
    MinisignPublicKey key;
    std::filesystem::path root; // the installation folder, above bin
    std::string program;        // the program's file name in bin
    std::unique_ptr<base::HttpClient> client;

    std::expected<void, UpdateError> install(const Update&, const DownloadChunk&, const DownloadFinished&) const;
    std::expected<void, UpdateError> check_writable() const;
    std::expected<void, UpdateError> check_signed_release(std::string_view trusted_comment,
                                                          const std::string& offered) const;
    std::expected<void, UpdateError> download(const std::string& url, const std::filesystem::path& file,
                                              const DownloadChunk&) const;
};

// The version now running, not the offered one. The reference points into the shared state, so
// copy it if it has to outlive this Update.
const std::string& Update::current_version() const
{
    return m_shared->installation.current_version;
}

std::expected<void, UpdateError> Update::download_and_install(const DownloadChunk& on_chunk,
                                                              const DownloadFinished& on_finished) const
{
    return m_shared->install(*this, on_chunk, on_finished);
}

// Each failure here is NotConfigured, which sets unusable settings apart from a check that went
// wrong. check relies on the endpoint list not being empty.
std::expected<Updater, UpdateError> Updater::build(UpdaterConfig config, UpdaterInstallation installation)
{
    if (config.endpoints.empty())
        return std::unexpected(UpdateError(UpdateErrorKind::NotConfigured, "no update server is configured"));
    auto key = parse_minisign_public_key(config.pubkey);
    if (!key)
        return std::unexpected(key.error());
    auto current = SemanticVersion::parse(installation.current_version);
    if (!current)
        return std::unexpected(
            UpdateError(UpdateErrorKind::NotConfigured,
                        fmt::format("the running version {} is not a version", installation.current_version)));
    // Where the program sits is judged when an update is installed: a check works
    // from any installation.
    std::filesystem::path executable = installation.executable.lexically_normal();

    base::HttpClientConfig client_config;
    client_config.user_agent = fmt::format("tobrin-updater/{}", installation.current_version);
    client_config.log_target = std::string(kTarget);
    client_config.connect_timeout = std::chrono::seconds(30);
    client_config.max_idle_transfers = 1;
    client_config.no_proxy = installation.no_proxy;
    auto client = base::HttpClient::create(std::move(client_config));
    if (!client)
        return std::unexpected(UpdateError(UpdateErrorKind::NotConfigured, std::string(client.error().kind_text())));

    auto shared = std::make_shared<UpdaterShared>();
    shared->config = std::move(config);
    shared->current = *current;
    shared->key = *key;
    // /opt/tobrin/bin/app gives the root /opt/tobrin and the program app. This needs the
    // normalised path: /opt/tobrin/bin/../bin/app would give /opt/tobrin/bin/.. as the root. The
    // normalising works on the text alone and follows no links.
    shared->root = executable.parent_path().parent_path();
    shared->program = executable.filename().string();
    installation.executable = std::move(executable);
    shared->installation = std::move(installation);
    shared->client = std::move(*client);
    Updater updater;
    updater.m_shared = std::move(shared);
    return updater;
}

// Asks the endpoints in order and takes the first manifest that parses, even if a later server
// might offer a newer version. An empty optional means there is nothing newer. The signature is
// not checked here; it travels in the Update as text until install.
std::expected<std::optional<Update>, UpdateError> Updater::check() const
{
    std::optional<UpdateError> failure;
    std::optional<UpdateManifest> manifest;
    for (const auto& endpoint : m_shared->config.endpoints) {
        base::HttpRequest request;
        request.url = endpoint;
        request.headers.push_back({ "Accept", "application/json" });
        request.time_limit = m_shared->installation.manifest_time_limit;
        request.max_body_bytes = kMaxManifestBytes;
        auto answer = m_shared->client->fetch(request);
        if (!answer) {
            failure = UpdateError(UpdateErrorKind::Network, answer.error().text);
            continue;
        }
        if (answer->status < 200 || answer->status > 299) {
            failure = UpdateError(UpdateErrorKind::Network, fmt::format("the server answered HTTP {}", answer->status));
            continue;
        }
        auto parsed = parse_update_manifest(answer->body);
        if (!parsed) {
            failure = parsed.error();
            continue;
        }
        manifest = std::move(*parsed);
        break;
    }
    // Without a manifest, the last endpoint's failure is the one reported, as it overwrote those
    // before it. build refused an empty list, so at least one endpoint was asked and failure is
    // set.
    if (!manifest)
        return std::unexpected(*failure);

    auto offered = SemanticVersion::parse(manifest->version);
    // The same version counts as nothing new: running 0.2.0 and offered 0.2.0 gives nullopt. This
    // comes before the platform lookup, so a missing package for this platform is an error just
    // when the offer is newer.
    if (*offered <= m_shared->current) {
        TOBRIN_LOG_DEBUG(kTarget, "the server offers {}, running {}", manifest->version,
                         m_shared->installation.current_version);
        return std::nullopt;
    }
    auto package = manifest->platforms.find(update_platform_key());
    if (package == manifest->platforms.end()) {
        std::string offered_platforms;
        for (const auto& [key, entry] : manifest->platforms)
            offered_platforms += (offered_platforms.empty() ? "" : ", ") + key;
        return std::unexpected(
            UpdateError(UpdateErrorKind::NoPlatform,
                        fmt::format("version {} is offered for {}, not for {}", manifest->version,
                                    offered_platforms.empty() ? std::string("no platform") : offered_platforms,
                                    update_platform_key())));
    }
    Update update;
    update.m_shared = m_shared;
    update.m_version = manifest->version;
    update.m_notes = manifest->notes;
    update.m_pub_date = manifest->pub_date;
    update.m_url = package->second.url;
    update.m_signature = package->second.signature;
    return update;
}

// A successful exec leaves no process to return to, so the result is an error rather than an
// expected. Its text is whatever the chosen restart function returned.
UpdateError Updater::restart() const
{
    const auto& installation = m_shared->installation;
    auto args = installation.restart_args ? *installation.restart_args : own_arguments(installation.executable);
    TOBRIN_LOG_INFO(kTarget, "restarting into {}", installation.executable.string());
    const RestartProcess& restart = installation.restart ? installation.restart : restart_installed_program;
    return UpdateError(UpdateErrorKind::Restart, restart(installation.executable, args));
}

// The manifest's version is the server's word; the signed comment is the release
// key's. An old package offered under a new number, or one built for another
// platform, names its own release there and is refused.
std::expected<void, UpdateError> UpdaterShared::check_signed_release(std::string_view trusted_comment,
                                                                     const std::string& offered) const
{
    auto release = read_signed_release(trusted_comment);
    if (!release)
        return std::unexpected(release.error());
    if (release->platform != update_platform_key())
        return std::unexpected(
            UpdateError(UpdateErrorKind::BadSignature, fmt::format("the package is signed for {}, not for {}",
                                                                   release->platform, update_platform_key())));
    // Running 0.3.0 and offered 0.4.0, a comment that says version:0.2.0 is refused here as
    // BadSignature. If offer and comment both say 0.3.0, this test passes and the next one answers
    // NotNewer. A version that does not parse counts as a mismatch.
    auto signed_version = SemanticVersion::parse(release->version);
    auto offered_version = SemanticVersion::parse(offered);
    if (!signed_version || !offered_version || *signed_version != *offered_version)
        return std::unexpected(UpdateError(
            UpdateErrorKind::BadSignature,
            fmt::format("the package is signed as version {}, not as the offered {}", release->version, offered)));
    if (*signed_version <= current)
        return std::unexpected(
            UpdateError(UpdateErrorKind::NotNewer, fmt::format("the package is signed as version {}, running {}",
                                                               release->version, installation.current_version)));
    return {};
}

// Asked before anything is fetched, so an installation this user cannot change fails at once
// rather than after the download. Adding or renaming entries in a folder takes both write and
// search permission.
std::expected<void, UpdateError> UpdaterShared::check_writable() const
{
    // The swap renames the installation folder itself and creates its neighbour.
    for (const auto& folder : { root.parent_path(), root })
        if (::access(folder.c_str(), W_OK | X_OK) != 0)
            return std::unexpected(
                UpdateError(UpdateErrorKind::NotUpdatable, fmt::format("{} cannot be changed by this user ({})",
                                                                       folder.string(), updater_errno_text())));
    return {};
}

std::expected<void, UpdateError> UpdaterShared::download(const std::string& url, const std::filesystem::path& file,
                                                         const DownloadChunk& on_chunk) const
{
    base::OwnedFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out)
        return std::unexpected(UpdateError(UpdateErrorKind::Install,
                                           fmt::format("cannot create {}: {}", file.string(), updater_errno_text())));
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    std::optional<UpdateError> write_failure;
    base::HttpReceiver receiver;
    // Refuses any status but 200 at the head, so that an error page is not stored as the package.
    // The refusal shows up below as Stopped.
    receiver.on_head = [&total](const base::HttpHead& head) {
        total = head.complete_length;
        return head.status == 200;
    };
    receiver.on_body = [&](std::string_view piece) {
        const char* at = piece.data();
        std::size_t left = piece.size();
        while (left > 0) {
            // write may take less than it was given: if it takes 1000 of 4096 bytes, the loop goes
            // on with the other 3096.
            ssize_t written = ::write(out.get(), at, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                write_failure = UpdateError(UpdateErrorKind::Install,
                                            fmt::format("cannot write {}: {}", file.string(), updater_errno_text()));
                return false;
            }
            at += written;
            left -= static_cast<std::size_t>(written);
        }
        // Counted once the whole piece is written. Pieces of 4096 and then 1000 bytes reach
        // on_chunk with 4096 and 5096 received so far.
        received += piece.size();
        if (on_chunk)
            on_chunk(piece.size(), received, total);
        return true;
    };
    base::HttpRequest request;
    request.url = url;
    request.stall_limit = installation.stall_limit;
    request.max_body_bytes = installation.max_package_bytes;
    auto status = client->send(request, receiver);
    // Tested before status: on_body also stops the transfer by returning false, and a full disk
    // would otherwise be reported as a server that did not answer 200.
    if (write_failure)
        return std::unexpected(*write_failure);
    if (!status) {
        if (status.error().kind == base::HttpFailureKind::Stopped)
            return std::unexpected(UpdateError(UpdateErrorKind::Download, "the server did not answer HTTP 200"));
        return std::unexpected(UpdateError(UpdateErrorKind::Download, status.error().text));
    }
    if (*status != 200)
        return std::unexpected(
            UpdateError(UpdateErrorKind::Download, fmt::format("the server answered HTTP {}", *status)));
    // close can report a write error that was held back until then, so success is claimed after
    // it.
    if (!out.close())
        return std::unexpected(UpdateError(UpdateErrorKind::Install,
                                           fmt::format("cannot write {}: {}", file.string(), updater_errno_text())));
    TOBRIN_LOG_INFO(kTarget, "downloaded {} bytes of the update", received);
    return {};
}

// The first failure ends the run, and the order sees to it that nothing is fetched for an
// installation that cannot be changed and nothing is unpacked before it is verified. staging is
// declared after lock, so it is removed first, while other installers are still kept out.
std::expected<void, UpdateError> UpdaterShared::install(const Update& update, const DownloadChunk& on_chunk,
                                                        const DownloadFinished& on_finished) const
{
    if (auto own = check_installed_layout(root, program, UpdateErrorKind::NotUpdatable); !own)
        return own;
    if (auto writable = check_writable(); !writable)
        return writable;

    // One installer per installation, across threads and processes: the lock belongs
    // to this open folder and goes with it, whatever way this function ends.
    base::OwnedFd lock(::open(root.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock)
        return std::unexpected(
            UpdateError(UpdateErrorKind::NotUpdatable,
                        fmt::format("cannot open {}: {}", root.parent_path().string(), updater_errno_text())));
    // LOCK_NB gives a second installer Busy at once instead of making it wait. The parent is
    // locked because the swap moves root away, and a lock on root would go with it. Installations
    // side by side under one parent therefore share the lock.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return std::unexpected(UpdateError(UpdateErrorKind::Busy));
        return std::unexpected(
            UpdateError(UpdateErrorKind::Install,
                        fmt::format("cannot lock {}: {}", root.parent_path().string(), updater_errno_text())));
    }

    // A missing or garbled signature is refused before anything is fetched, and so is
    // a package signed as another release than the one offered.
    auto signature = parse_minisign_signature(update.m_signature);
    if (!signature)
        return std::unexpected(signature.error());
    if (auto comment = verify_minisign_comment(key, *signature); !comment)
        return comment;
    // Has to follow the step above: until verify_minisign_comment has passed, the trusted comment
    // is just text from the server.
    if (auto bound = check_signed_release(signature->trusted_comment, update.version()); !bound)
        return bound;

    auto staging = StagingFolder::create(root);
    if (!staging)
        return std::unexpected(staging.error());
    std::filesystem::path package = staging->path() / "package";
    TOBRIN_LOG_INFO(kTarget, "downloading update {} from {}", update.version(), update.download_url());
    if (auto downloaded = download(update.download_url(), package, on_chunk); !downloaded)
        return downloaded;
    // Says that the bytes have arrived, not that they were accepted: the package can still be
    // refused below.
    if (on_finished)
        on_finished();

    // The comment was checked before the download; this adds the check of the file's own bytes. It
    // has to come before unpacking, so that bytes the release key did not sign are not unpacked.
    if (auto verified = verify_minisign_file(key, *signature, package); !verified)
        return verified;
    std::filesystem::path tree = staging->path() / "tree";
    if (::mkdir(tree.c_str(), 0755) != 0)
        return std::unexpected(UpdateError(UpdateErrorKind::Install,
                                           fmt::format("cannot create {}: {}", tree.string(), updater_errno_text())));
    if (auto unpacked = unpack_update_package(package, tree); !unpacked)
        return unpacked;
    // The new tree is held to the same program name as the running one, because restart starts the
    // executable by the path it had before the swap.
    if (auto complete = check_installed_layout(tree, program, UpdateErrorKind::BadPackage); !complete)
        return std::unexpected(
            UpdateError(UpdateErrorKind::BadPackage,
                        fmt::format("it does not hold the installed layout with bin/{} alone", program)));
    // The folder's own permissions are the installation's, not mkdir's under a umask.
    ::chmod(tree.c_str(), 0755);
    // The download and the unpacking wrote to the staging folder, so a failure before this step
    // leaves the installed version in place. After the swap the running process is still the old
    // program until it restarts.
    if (auto swapped = swap_installation(tree, root); !swapped)
        return swapped;
    TOBRIN_LOG_INFO(kTarget, "installed update {} into {}", update.version(), root.string());
    return {};
}

// What Updater::restart uses when the installation brings no restart function of its own. The exec
// does not come back on success, so the returned string is the reason it failed.
std::string restart_installed_program(const std::filesystem::path& executable, const std::vector<std::string>& args)
{
    // Every descriptor we open is close-on-exec, so the new run starts clean and finds
    // the single-instance socket unanswered. It starts in the environment the user gave
    // this run: what this run set for itself would otherwise count as the user's there,
    // and reach every program the new run starts.
    return base::exec_with_users_environment(executable.string(), args);
}

} // namespace tobrin::desktop
