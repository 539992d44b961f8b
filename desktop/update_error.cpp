/*
 * Turns the kind held by an UpdateError into fixed English text and combines that text with the
 * error's detail for display.
 */
#include "desktop/update_error.h"

#include "desktop/error_text.h"

namespace tobrin::desktop {

// The views point at string literals, so they stay valid after the UpdateError is gone. The switch
// has no default, which lets a compiler that checks enum switches name a kind added without its
// text.
std::string_view UpdateError::kind_text() const
{
    switch (m_kind) {
    case UpdateErrorKind::NotConfigured: return "the updater is not configured";
    case UpdateErrorKind::Network: return "the update server cannot be reached";
    case UpdateErrorKind::BadManifest: return "the update server's answer is not a valid update manifest";
    case UpdateErrorKind::NoPlatform: return "the update server offers no package for this platform";
    case UpdateErrorKind::NotNewer: return "the offered version is not newer than the running one";
    case UpdateErrorKind::NotUpdatable: return "this installation cannot be updated in place";
    case UpdateErrorKind::Busy: return "another update is being installed";
    case UpdateErrorKind::Download: return "the update package could not be downloaded";
    case UpdateErrorKind::BadSignature: return "the update package's signature does not verify";
    case UpdateErrorKind::BadPackage: return "the update package is not a safe package of this program";
    case UpdateErrorKind::Install: return "the update could not be installed";
    case UpdateErrorKind::Restart: return "the update was installed, but the program could not restart";
    }
    // Reached only when m_kind holds a value outside the enumerators above.
    return "the update failed";
}

std::string UpdateError::message() const
{
    return error_text(kind_text(), m_detail);
}

} // namespace tobrin::desktop
