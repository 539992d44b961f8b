#pragma once

// The "tray" section of each language catalog present when the program was built,
// written by tools/make_tray_catalogs.py into a generated source file.

#include <span>
#include <string_view>

namespace tobrin::app {

struct TrayCatalog {
    std::string_view code; // the catalog's file name without ".json"
    std::string_view text; // {"tray": {...}} with the section's members as written
};

std::span<const TrayCatalog> tray_catalogs();

} // namespace tobrin::app
