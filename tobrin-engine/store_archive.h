#pragma once

#include "tobrin-engine/engine_error.h"
#include "tobrin-engine/store.h"

#include <atomic>
#include <expected>
#include <filesystem>
#include <vector>

namespace tobrin::engine {

// Unpacks a model's tar.bz2 into its folder: the archive's top folder is flattened
// away, its "test_wavs" examples are left out, links and special files are skipped,
// and a name that could leave the folder stops the whole unpacking. Gives the files
// written, in archive order, for the ready marker. The flag is tested before each
// entry.
std::expected<std::vector<InstalledFile>, EngineError> extract_model_archive(const std::filesystem::path& archive,
                                                                             const std::filesystem::path& model_folder,
                                                                             const std::atomic<bool>& cancel);

} // namespace tobrin::engine
