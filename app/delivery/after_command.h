#pragma once

// The user's after-dictation command: a shell command run once after a dictation was
// delivered, given the text, its language and the model through the environment and
// the whole text on its standard input (never on its command line), and killed with
// every process it started when it runs too long.

#include "app/delivery/text_inserter.h"
#include "tobrin-store/settings.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::app {

inline constexpr std::chrono::seconds kAfterCommandTimeLimit { 15 };
// TOBRIN_TEXT holds at most this many characters; standard input gets the whole text.
inline constexpr std::size_t kAfterCommandTextChars = 16000;
inline constexpr std::size_t kAfterCommandOutputCap = 65536;
inline constexpr std::chrono::milliseconds kAfterCommandOutputGrace { 300 };

struct AfterCommandOutcome {
    std::optional<std::int32_t> exit_code; // none when killed at the limit or ended by a signal
    bool timed_out { false };
    // From the start until the command was seen ended (after the kill, when killed).
    std::uint64_t duration_ms { 0 };
    // At most 65,536 bytes of each, ill-formed UTF-8 replaced by U+FFFD, not trimmed.
    std::string output;
    std::string error_output;
};

// Whether a dictation's text goes to the command: enabled, and the command not blank.
bool after_command_wanted(const store::Settings&);

// The longest prefix of `text` with at most `count` characters, never cut inside one.
// A byte that is not UTF-8 counts as one character.
std::string first_chars(std::string_view text, std::size_t count);

// Runs `command` through /bin/sh and logs the outcome under `tobrin_lib::hook`.
// Blocks until it ended or was killed at `time_limit` (15 s in the program; tests
// shorten it). The error is "could not start the command: {}" or a failure to wait.
std::expected<AfterCommandOutcome, InsertError>
run_after_command(std::string_view command, std::string_view text, const std::optional<std::string>& language,
                  std::string_view model_id, std::chrono::milliseconds time_limit = kAfterCommandTimeLimit);

// run_after_command on a thread "tobrin-hook" of its own, so the dictation never waits
// for it; returns at once. Commands of dictations in quick succession may overlap.
void spawn_after_command(std::string command, std::string text, std::optional<std::string> language,
                         std::string model_id);

} // namespace tobrin::app
