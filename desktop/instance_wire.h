#pragma once

// How a second launch and the running instance talk over the instance socket: framed
// messages within a time limit. Plain POSIX, so the small launcher that hands over
// before any toolkit loads speaks it from the same code as the running program.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::desktop::instance_wire {

inline constexpr std::uint32_t kMaxMessageBytes = 1024 * 1024;
inline constexpr int kReadTimeoutMs = 5000;
// The running instance may be busy starting up when the hand-over arrives.
inline constexpr int kAckTimeoutMs = 15000;
inline constexpr char kAccepted = '1';

// Reads or writes everything within the time left; false on timeout, error or end.
bool transfer(int fd, char* data, std::size_t size, bool writing, int timeout_ms);

// A message on the socket: its length (32 bits, little-endian), then its bytes.
bool send_frame(int fd, std::string_view message);
std::optional<std::string> receive_frame(int fd);

// Waits until `fd` has something to read or was closed by its peer, however long.
bool wait_readable(int fd);

} // namespace tobrin::desktop::instance_wire
