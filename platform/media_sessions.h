#pragma once

#include "platform/platform_error.h"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace tobrin::platform {

enum class PlaybackStatus { Playing, Paused, Stopped, Other };

// The system's media players (music, video, browsers) as pausable sessions.
class MediaSessions {
public:
    virtual ~MediaSessions() = default;
    // Session handles, in the order the system lists them. Unavailable without a session bus.
    virtual std::expected<std::vector<std::string>, PlatformError> list_sessions() = 0;
    // The application a session belongs to; empty when it cannot be read.
    virtual std::string app_id(const std::string& session) = 0;
    virtual std::expected<PlaybackStatus, PlatformError> playback_status(const std::string& session) = 0;
    // Whether the player accepted the request.
    virtual bool try_pause(const std::string& session) = 0;
    virtual bool try_play(const std::string& session) = 0;
};

// Media players on the session bus. Every call is bounded by a short time limit, so a
// hung player cannot stall a dictation.
std::unique_ptr<MediaSessions> open_media_sessions();

// The mute switch of the default output device, looked up afresh on every call.
class OutputMute {
public:
    virtual ~OutputMute() = default;
    // Unavailable when the sound server cannot be reached; Failed when it has no
    // default output or refuses the change.
    virtual std::expected<bool, PlatformError> is_muted() = 0;
    virtual std::expected<void, PlatformError> set_muted(bool) = 0;
};

std::unique_ptr<OutputMute> open_output_mute();

} // namespace tobrin::platform
