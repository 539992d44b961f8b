#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace tobrin::app {

// Messages to the dictation thread, its only way to be driven. Profile index 0 is the
// main shortcut, n the n-th profile.
struct StartDictation {
    std::size_t profile { 0 };
    bool operator==(const StartDictation&) const = default;
};
struct LockDictation {
    bool operator==(const LockDictation&) const = default;
};
struct StopDictation {
    bool operator==(const StopDictation&) const = default;
};
struct CancelDictation {
    bool operator==(const CancelDictation&) const = default;
};
struct ToggleDictation {
    std::size_t profile { 0 };
    bool operator==(const ToggleDictation&) const = default;
};
struct ReopenMic {
    bool operator==(const ReopenMic&) const = default;
};
struct WakeDictation {
    bool operator==(const WakeDictation&) const = default;
};
struct MicTest {
    std::optional<std::string> device_id; // none: the configured microphone
    bool operator==(const MicTest&) const = default;
};
struct MicTestStop {
    bool operator==(const MicTestStop&) const = default;
};

using DictationCommand = std::variant<StartDictation, LockDictation, StopDictation, CancelDictation, ToggleDictation,
                                      ReopenMic, WakeDictation, MicTest, MicTestStop>;

// Start(0), Lock, MicTest(Some("pulse:mic")), MicTest(None)
std::string debug_form(const DictationCommand&);

} // namespace tobrin::app
