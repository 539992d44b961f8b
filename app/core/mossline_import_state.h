#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tobrin::app {

// What the last import of the earlier product (Mossline) brought over, and which of
// its two notices the page has still to show. Lives only in memory: after a restart it
// is rebuilt from the import report, with neither notice pending.
struct MosslineImportState {
    std::vector<std::string> imported_settings {}; // dotted setting paths, in import order
    std::uint64_t history_imported { 0 };
    std::uint64_t keys_imported { 0 };
    bool imported_notice_pending { false }; // "mossline_imported"
    bool migrated_notice_pending { false }; // "mossline_migrated"
    bool operator==(const MosslineImportState&) const = default;
};

} // namespace tobrin::app
