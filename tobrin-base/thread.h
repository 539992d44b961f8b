#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

namespace tobrin::base {

// What a fatal failure of a thread carries into its log record.
struct PanicInfo {
    std::string file;
    std::uint32_t line { 0 };
    std::uint32_t column { 0 };
    std::optional<std::string> message;
};

// "panicked at file:line:column", then ":\n" and the message when there is one.
std::string describe_panic(const PanicInfo&);

// The name the current thread was started under: "main" for the process's first
// thread, "?" for threads started without one.
std::string current_thread_name();

// Writes the ERROR record "panic in {thread}: {info}" under `tobrin_lib`.
void log_panic(const PanicInfo&);

// Makes std::terminate log the failure (with the pending exception's text) before
// the previous handler runs. Installed once by the program entry.
void install_panic_hook();

// Starts a thread under a name. The full name is kept for our own records; the
// kernel's copy is cut to 15 bytes. An exception escaping `body` is logged as a
// panic of that thread (located at the spawn site) and ends only that thread.
std::thread spawn_thread(std::string name, std::function<void()> body,
                         std::source_location where = std::source_location::current());

// Like spawn_thread, with a stack of the given size (the context thread needs 8 MiB).
// Returns false when the thread cannot be created.
bool spawn_detached_thread(std::string name, std::size_t stack_bytes, std::function<void()> body,
                           std::source_location where = std::source_location::current());

} // namespace tobrin::base
