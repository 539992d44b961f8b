#include "desktop/desktop_error.h"

#include "desktop/error_text.h"

namespace tobrin::desktop {

std::string DesktopError::describe() const
{
    return error_text(message(), m_detail);
}

} // namespace tobrin::desktop
