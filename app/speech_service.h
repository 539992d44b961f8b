#pragma once

namespace tobrin::app {

// The speech back end: the models, their downloads and the engines that turn audio
// into text. One shared object for the whole process, called from several threads at
// once without an outer lock; it guards its own state.
class SpeechService {
public:
    virtual ~SpeechService() = default;

protected:
    SpeechService() = default;
    SpeechService(const SpeechService&) = delete;
    SpeechService& operator=(const SpeechService&) = delete;
};

} // namespace tobrin::app
