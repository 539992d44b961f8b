#pragma once

#include "tobrin-engine/engine_error.h"

#include <cstdint>
#include <expected>
#include <filesystem>

namespace tobrin::engine {

// The first four bytes of a whisper.cpp ggml file, read as a little-endian number.
inline constexpr std::uint32_t kGgmlMagic = 0x67676D6C;

// Walks a whisper.cpp ggml file before whisper.cpp sees it: the magic, sane
// hyper-parameters, a weight type whisper.cpp knows, the mel filters, the
// vocabulary and every tensor's header and data up to the end of the file, with as
// many tensors as the hyper-parameters call for. whisper.cpp aborts the process on
// some of these faults and silently accepts others; here each is an InvalidModel.
std::expected<void, EngineError> validate_whisper_file(const std::filesystem::path&);

} // namespace tobrin::engine
