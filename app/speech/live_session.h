#pragma once

// The live work of one dictation: a streaming recognizer showing text as the user
// speaks, or chunks transcribed while the recording goes on. The dictation thread
// feeds it; at the stop the transcription thread finishes it with the samples the
// live work has not seen yet.

#include "app/speech/chunks.h"
#include "app/speech/live_stream.h"

#include <span>
#include <variant>

namespace tobrin::app {

using LiveSession = std::variant<LiveStream, LiveChunks>;

inline ClipResult finish_live_session(LiveSession session, std::vector<float> tail)
{
    if (auto* stream = std::get_if<LiveStream>(&session))
        return finish_live_stream(std::move(*stream), std::move(tail));
    return finish_live_chunks(std::move(std::get<LiveChunks>(session)), tail);
}

} // namespace tobrin::app
