/*
 * Starts named threads and turns an exception that escapes one into a log record, so that it does
 * not end the process. Each way of starting a thread runs its body through run_named, which sets
 * the name before anything can fail, so the record can carry it. Failures that reach
 * std::terminate go through on_terminate, which logs and then calls the handler it replaced. Both
 * paths build a PanicInfo and end in log_panic.
 */
#include "tobrin-base/thread.h"

#include "tobrin-base/detached_thread.h"

#include "tobrin-base/log.h"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace tobrin::base {

namespace {

thread_local std::optional<std::string> t_thread_name;

std::terminate_handler g_previous_terminate = nullptr;

// Gives text only while an exception is being handled. A std::terminate call with none pending
// yields nullopt, and describe_panic then leaves the message out.
std::optional<std::string> current_exception_text()
{
    auto pending = std::current_exception();
    if (!pending)
        return std::nullopt;
    try {
        std::rethrow_exception(pending);
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (...) {
        return std::string("unknown exception");
    }
}

PanicInfo panic_at(const std::source_location& where, std::optional<std::string> message)
{
    return PanicInfo { where.file_name(), where.line(), where.column(), std::move(message) };
}

void run_named(const std::string& name, const std::function<void()>& body, const std::source_location& where)
{
    t_thread_name = name;
    // Linux refuses a name longer than 15 bytes and keeps the old one. The cut counts bytes, so it
    // may fall inside a multi-byte character.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
        body();
    } catch (...) {
        log_panic(panic_at(where, current_exception_text()));
    }
}

void on_terminate()
{
    auto here = std::source_location::current();
    log_panic(panic_at(here, current_exception_text()));
    if (g_previous_terminate)
        g_previous_terminate();
    // Reached when there was no earlier handler or it returned; a terminate handler must not
    // return.
    std::abort();
}

} // namespace

std::string describe_panic(const PanicInfo& info)
{
    std::string text = fmt::format("panicked at {}:{}:{}", info.file, info.line, info.column);
    if (info.message)
        text += fmt::format(":\n{}", *info.message);
    return text;
}

std::string current_thread_name()
{
    if (t_thread_name)
        return *t_thread_name;
    // On Linux the first thread's id equals the process id.
    if (::syscall(SYS_gettid) == ::getpid())
        return "main";
    return "?";
}

void log_panic(const PanicInfo& info)
{
    TOBRIN_LOG_ERROR("tobrin_lib", "panic in {}: {}", current_thread_name(), describe_panic(info));
}

void install_panic_hook()
{
    static std::once_flag once;
    // A second installation would get on_terminate back as the previous handler, which would then
    // call itself without end.
    std::call_once(once, [] { g_previous_terminate = std::set_terminate(on_terminate); });
}

std::thread spawn_thread(std::string name, std::function<void()> body, std::source_location where)
{
    return std::thread([name = std::move(name), body = std::move(body), where] { run_named(name, body, where); });
}

std::expected<void, BaseError> start_detached_thread(std::string name, std::function<void()> body,
                                                     std::source_location where)
{
    try {
        // Detached at once, because destroying a std::thread that is still joinable calls
        // std::terminate.
        spawn_thread(std::move(name), std::move(body), where).detach();
        return {};
    } catch (const std::system_error& error) {
        return std::unexpected(BaseError(BaseErrorKind::ThreadStart, error.what()));
    }
}

bool spawn_detached_thread(std::string name, std::size_t stack_bytes, std::function<void()> body,
                           std::source_location where)
{
    struct Start {
        std::string name;
        std::function<void()> body;
        std::source_location where;
    };
    auto start = std::make_unique<Start>(Start { std::move(name), std::move(body), where });
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stack_bytes > 0)
        pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    int error = pthread_create(
        &thread, &attributes,
        [](void* raw) -> void* {
            std::unique_ptr<Start> owned(static_cast<Start*>(raw));
            run_named(owned->name, owned->body, owned->where);
            return nullptr;
        },
        start.get());
    pthread_attr_destroy(&attributes);
    if (error != 0)
        return false;
    // The new thread owns the Start now and may have deleted it already, so only the pointer is
    // given up here. On the failure path above, the unique_ptr still frees it.
    start.release();
    return true;
}

} // namespace tobrin::base
