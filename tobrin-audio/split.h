#pragma once

// Where to cut long 16 kHz audio so that each piece fits a length limit and, where
// the audio allows, ends in a pause between words.

#include "tobrin-audio/vad.h"

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tobrin::audio {

// Consecutive [start, end) sample ranges covering all of the samples; at least one.
std::vector<std::pair<std::size_t, std::size_t>> split_into_chunks(std::span<const float> samples, float min_secs,
                                                                   float max_secs, const VadFactory&);

// A cut (a whole number of 256-sample frames, never 0) near the start of the samples,
// or nothing when the audio given is too short to decide yet.
std::optional<std::size_t> find_cut_point(std::span<const float> samples, float min_secs, float max_secs,
                                          const VadFactory&);

} // namespace tobrin::audio
