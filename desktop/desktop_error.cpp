/*
 * Joins a kind's fixed text and the detail through error_text.
 */
#include "desktop/desktop_error.h"

#include "desktop/error_text.h"

namespace tobrin::desktop {

std::string DesktopError::message() const
{
    return error_text(kind_text(), m_detail);
}

} // namespace tobrin::desktop
