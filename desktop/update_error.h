#pragma once

#include <string>
#include <string_view>

namespace tobrin::desktop {

enum class UpdateErrorKind {
    NotConfigured, // no manifest address or no usable public key
    Network,       // the update server could not be reached or did not answer 2xx
    BadManifest,   // the manifest is not one we can read
    NoPlatform,    // the manifest offers nothing for this platform
    NotNewer,      // the offered version is not newer than the running one
    NotUpdatable,  // the installation is not a folder of its own, or cannot be written
    Busy,          // another update is being installed
    Download,      // the package did not arrive whole
    BadSignature,  // the package's signature is missing, does not verify, or signs another release
    BadPackage,    // the package is not a tarball of the installed layout, or is unsafe
    Install,       // unpacking or swapping in failed; the installation is unchanged
    Restart,       // installed, but the new program could not be started
};

// What the updater fails with: a kind, its fixed English text, and a detail that
// says what exactly (a size, a status, an archive member). The page shows message().
class [[nodiscard]] UpdateError {
public:
    explicit UpdateError(UpdateErrorKind kind, std::string detail = {})
        : m_kind(kind)
        , m_detail(std::move(detail))
    {
    }
    UpdateErrorKind kind() const { return m_kind; }
    // The fixed English text of the kind.
    std::string_view kind_text() const;
    const std::string& detail() const { return m_detail; }
    // The sentence the page shows: the kind's text, then ": " and the detail when
    // there is one.
    std::string message() const;

private:
    UpdateErrorKind m_kind;
    std::string m_detail;
};

} // namespace tobrin::desktop
