#pragma once

#include "desktop/app.h"

#include <gdk/gdk.h>

namespace tobrin::desktop {

// GDK works in logical pixels; the framework reports physical ones.
PhysicalRect to_physical(const GdkRectangle&, double scale);
MonitorInfo monitor_info(GdkMonitor*);

} // namespace tobrin::desktop
