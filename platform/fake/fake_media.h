/*
 * Test doubles for media sessions and output mute that answer from public fields a test sets up
 * and inspects directly. Session calls look a name up in `players`, and a successful pause or play
 * changes that entry's status, so a later status query sees it. The mute double keeps its state in
 * one optional that both reading and setting depend on. Neither type locks, so test and tested
 * code must not use them from different threads at once.
 */
#pragma once

#include "platform/media_sessions.h"

#include <optional>

namespace tobrin::platform {

// Scriptable players and output for tests.
class FakeMediaSessions final : public MediaSessions {
public:
    struct Player {
        std::string app_id;
        PlaybackStatus status { PlaybackStatus::Stopped };
        // When false, a status query fails just as it does for a session that is not listed.
        bool status_readable { true };
        bool accepts_pause { true };
    };
    std::vector<std::pair<std::string, Player>> players; // in listing order
    bool listing_fails { false };
    // Pause and play attempts in order, for instance "pause a" then "play a"; refused attempts and
    // unknown sessions are recorded too.
    std::vector<std::string> calls;

    std::expected<std::vector<std::string>, PlatformError> list_sessions() override
    {
        if (listing_fails)
            return std::unexpected(PlatformError(PlatformErrorKind::Unavailable, "no session bus"));
        std::vector<std::string> names;
        for (const auto& [name, _] : players)
            names.push_back(name);
        return names;
    }
    std::string app_id(const std::string& session) override
    {
        return find(session) ? find(session)->app_id : std::string();
    }
    std::expected<PlaybackStatus, PlatformError> playback_status(const std::string& session) override
    {
        auto* player = find(session);
        if (!player || !player->status_readable)
            return std::unexpected(PlatformError(PlatformErrorKind::Failed, "gone"));
        return player->status;
    }
    bool try_pause(const std::string& session) override
    {
        calls.push_back("pause " + session);
        auto* player = find(session);
        if (!player || !player->accepts_pause)
            return false;
        player->status = PlaybackStatus::Paused;
        return true;
    }
    bool try_play(const std::string& session) override
    {
        calls.push_back("play " + session);
        auto* player = find(session);
        if (!player)
            return false;
        // Play has no refusal switch: `accepts_pause` is not consulted, so any listed player
        // starts.
        player->status = PlaybackStatus::Playing;
        return true;
    }

private:
    // Gives a pointer into `players`, valid only until the vector is changed; with duplicate names
    // the first entry wins.
    Player* find(const std::string& session)
    {
        for (auto& [name, player] : players)
            if (name == session)
                return &player;
        return nullptr;
    }
};

class FakeOutputMute final : public OutputMute {
public:
    std::optional<bool> muted { false }; // none: the state cannot be read
    bool setting_fails { false };
    int set_calls { 0 };

    std::expected<bool, PlatformError> is_muted() override
    {
        if (!muted)
            return std::unexpected(PlatformError(PlatformErrorKind::Unavailable, "no sound server"));
        return *muted;
    }
    std::expected<void, PlatformError> set_muted(bool value) override
    {
        // Counted before the failure check, so a refused attempt also shows up in the count.
        ++set_calls;
        if (setting_fails || !muted)
            return std::unexpected(PlatformError(PlatformErrorKind::Failed, "refused"));
        muted = value;
        return {};
    }
};

} // namespace tobrin::platform
