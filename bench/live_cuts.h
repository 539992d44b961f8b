#pragma once

// Where a dictation's chunks are cut while it records, worked out ahead from its audio,
// so that a benchmark can stop a recording where it wants: just before a cut, the
// worst case, with almost a whole chunk left for the stop to transcribe.

#include "app/speech/chunks.h"
#include "bench/speech_setup.h"
#include "tobrin-audio/split.h"
#include "tobrin-audio/vad.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <vector>

namespace tobrin::bench {

// Where chunks are cut off `clip` while recording, as the live tick (once a second of
// audio here) cuts them, and how much had been heard when each was cut; in samples.
struct LiveCut {
    std::size_t at;
    std::size_t heard;
};

inline std::vector<LiveCut> live_cuts(std::span<const float> clip, app::ChunkLengths lengths,
                                      const audio::VadFactory& vad)
{
    std::vector<LiveCut> cuts;
    std::size_t cut_at = 0;
    auto shortest = static_cast<std::size_t>(lengths.min_secs * 16000.0f);
    for (std::size_t heard = 16000; heard <= clip.size(); heard += 16000) {
        while (heard - cut_at >= shortest) { // no chunk is cut shorter
            auto cut = audio::find_cut_point(clip.subspan(cut_at, heard - cut_at), lengths.min_secs, lengths.max_secs,
                                             vad);
            if (!cut)
                break;
            cut_at += std::min(*cut, heard - cut_at);
            cuts.push_back({ cut_at, heard });
        }
    }
    return cuts;
}

// The worst case for chunks while recording: a stop one tick before the second cut,
// which leaves almost a whole chunk to transcribe at the stop. How long that is
// depends on where the speaker's pauses fall after the first cut, so the speech after
// it starts at each second of the sample in turn and the longest such tail is kept.
inline std::vector<float> stopped_before_a_cut(const std::vector<float>& speech, app::ChunkLengths lengths,
                                               const audio::VadFactory& vad)
{
    auto opening = repeated_speech(speech, 2 * lengths.max_secs);
    auto first = live_cuts(opening, lengths, vad);
    if (first.empty())
        throw std::runtime_error("no chunk is cut off the speech");
    double period = static_cast<double>(speech.size()) / 16000.0 + 1.0; // repeated_speech's gap
    std::vector<float> worst;
    std::size_t worst_tail = 0;
    for (double offset = 0; offset < period; offset += 1.0) {
        auto rest = repeated_speech(speech, offset + lengths.max_secs + 2);
        std::vector<float> clip(opening.begin(), opening.begin() + static_cast<long>(first.front().at));
        clip.insert(clip.end(), rest.begin() + static_cast<long>(offset * 16000), rest.end());
        auto cuts = live_cuts(clip, lengths, vad);
        if (cuts.size() < 2 || cuts[1].heard < 16000 + cuts[0].at)
            continue;
        std::size_t stop = cuts[1].heard - 16000;
        if (stop - cuts[0].at > worst_tail) {
            worst_tail = stop - cuts[0].at;
            worst.assign(clip.begin(), clip.begin() + static_cast<long>(stop));
        }
    }
    if (worst.empty())
        throw std::runtime_error("no second chunk is cut off the speech");
    return worst;
}

} // namespace tobrin::bench
