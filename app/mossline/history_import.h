#pragma once

// The earlier product's dictations copied into the history, oldest first, each one once:
// an entry already stored with the same time and text is skipped, so an import that is
// run again (after a failed run, say) adds nothing twice.

#include "tobrin-store/history_store.h"
#include "tobrin-store/store_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tobrin::app {

struct HistoryImport {
    std::uint64_t imported { 0 };
    std::uint64_t skipped { 0 }; // blank or already stored
    // Of the skipped, those already in the history: brought over by an earlier run that
    // was interrupted, so still part of what the import took over.
    std::uint64_t already_stored { 0 };
    // The file could not be read or decoded: nothing of it was taken.
    std::uint64_t read_failures { 0 };
    std::vector<std::string> notes;
};

// Reads `history_file` and inserts its new entries, a batch per transaction, calling
// `progress` after each. A file that fails gives a note ("Could not read Mossline
// history: {}") and a read failure, not an error. A database failure stops the import at
// once with that error; the batches committed before it stay, the failing one is rolled
// back whole. The history's lock is taken per batch, never across the whole import.
std::expected<HistoryImport, store::StoreError> import_mossline_history(const std::filesystem::path& history_file,
                                                                        store::HistoryStore& history,
                                                                        const store::BatchProgressHook& progress = {});

} // namespace tobrin::app
