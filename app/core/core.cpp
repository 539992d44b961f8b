#include "app/core/core.h"

#include "tobrin-base/detached_thread.h"
#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"

#include <cassert>
#include <system_error>

namespace tobrin::app {

namespace {

constexpr std::string_view kTarget = "tobrin_lib::state";

// Lives on the dictation thread's stack, so its destructor runs however the loop
// ends: by returning or by an exception on its way to the thread's panic handler.
class DictationThreadExit {
public:
    DictationThreadExit(std::shared_ptr<Core> core, std::shared_ptr<DictationChannel> channel)
        : m_core(std::move(core))
        , m_channel(std::move(channel))
    {
    }
    ~DictationThreadExit()
    {
        // Closed before the loop ended means shut-down; anything else is a death.
        bool closed_for_shutdown = m_channel->is_closed();
        // No one will read the channel again: closing it makes later sends fail
        // instead of piling up unread.
        m_channel->close();
        if (!closed_for_shutdown)
            m_core->report_dictation_thread_death(m_channel);
    }
    DictationThreadExit(const DictationThreadExit&) = delete;
    DictationThreadExit& operator=(const DictationThreadExit&) = delete;

private:
    std::shared_ptr<Core> m_core;
    std::shared_ptr<DictationChannel> m_channel;
};

#ifndef NDEBUG
thread_local int t_core_field_locks_held = 0;

// Checked before the lock is taken: a second lock of the same field would otherwise
// hang instead of failing.
std::mutex& counted_core_field(std::mutex& mutex)
{
    assert(t_core_field_locks_held == 0 && "a Core field lock taken while another is held");
    ++t_core_field_locks_held;
    return mutex;
}
#else
std::mutex& counted_core_field(std::mutex& mutex)
{
    return mutex;
}
#endif

} // namespace

CoreFieldLock::CoreFieldLock(std::mutex& mutex)
    : m_lock(counted_core_field(mutex))
{
}

CoreFieldLock::~CoreFieldLock()
{
#ifndef NDEBUG
    --t_core_field_locks_held;
#endif
}

Core::Core(CoreParts parts)
    : m_events(std::move(parts.events))
    , m_shell(std::move(parts.shell))
    , m_data_dir(std::move(parts.data_dir))
    , m_logs_dir(std::move(parts.logs_dir))
    , m_settings(m_data_dir, std::move(parts.settings))
    , m_history(std::move(parts.history))
    , m_speech(std::move(parts.speech))
    , m_sound_sender(std::move(parts.sound_sender))
    , m_listeners(std::move(parts.listeners))
    , m_key_diagnostic(std::move(parts.key_diagnostic))
    , m_vad(std::move(parts.vad))
    , m_vad_ready(std::move(parts.vad_ready))
    , m_inserter(std::move(parts.inserter))
{
    assert(m_events && m_shell && m_speech && m_sound_sender && m_vad && m_inserter && m_listeners && m_key_diagnostic);
}

Core::~Core()
{
    // Fields go in their declaration order, not C++'s reverse order: the application
    // handle, the paths and settings, the history store (closing the database), the
    // speech back end, the sound and dictation senders (closing those channels), the
    // shortcut listeners (ending them), then the key diagnostic and the small state.
    m_events.reset();
    m_shell.reset();
    {
        store::HistoryStore closing = std::move(m_history);
    }
    m_speech.reset();
    if (m_sound_sender) {
        m_sound_sender->close();
        m_sound_sender.reset();
    }
    close_dictation_channel();
    m_listeners.reset();
    // Its destructor stops a diagnostic still running.
    m_key_diagnostic.reset();
}

RecordingStatus Core::recording_status() const
{
    CoreFieldLock lock(m_status_mutex);
    return m_recording_status;
}

void Core::replace_recording_status(RecordingStatus status)
{
    CoreFieldLock lock(m_status_mutex);
    m_recording_status = std::move(status);
}

void Core::send_dictation_command(const DictationCommand& command)
{
    bool died = false;
    {
        CoreFieldLock lock(m_dictation_mutex);
        if (!m_dictation_sender)
            return; // start-up has not got that far; nothing can act on it yet
        if (m_dictation_sender->send(command))
            return;
        died = m_dictation_died;
    }
    if (died)
        TOBRIN_LOG_WARN(kTarget, "dictation command {} dropped: the dictation thread has ended", debug_form(command));
}

void Core::set_dictation_sender(std::shared_ptr<DictationChannel> sender)
{
    std::shared_ptr<DictationChannel> previous;
    {
        CoreFieldLock lock(m_dictation_mutex);
        previous = std::exchange(m_dictation_sender, std::move(sender));
        m_dictation_died = false;
    }
    if (previous)
        previous->close();
}

void Core::close_dictation_channel()
{
    std::shared_ptr<DictationChannel> sender;
    {
        CoreFieldLock lock(m_dictation_mutex);
        sender = m_dictation_sender;
    }
    if (sender)
        sender->close();
}

bool Core::dictation_thread_died() const
{
    CoreFieldLock lock(m_dictation_mutex);
    return m_dictation_died;
}

void Core::report_dictation_thread_death(const std::shared_ptr<DictationChannel>& channel)
{
    {
        CoreFieldLock lock(m_dictation_mutex);
        // A thread fed by a channel that has since been replaced is old news.
        if (m_dictation_sender != channel)
            return;
        m_dictation_died = true;
    }
    TOBRIN_LOG_ERROR(
        kTarget, "the dictation thread has ended: shortcuts, the tray and the page cannot dictate until it runs again");
    if (m_shell)
        m_shell->dictation_thread_died();
}

MosslineImportState Core::mossline_import() const
{
    CoreFieldLock lock(m_mossline_mutex);
    return m_mossline_import;
}

std::optional<bool> Core::microphone_access() const
{
    CoreFieldLock lock(m_microphone_mutex);
    return m_microphone_access;
}

void Core::set_microphone_access(bool granted)
{
    CoreFieldLock lock(m_microphone_mutex);
    m_microphone_access = granted;
}

std::expected<void, CoreError> start_dictation_thread(const std::shared_ptr<Core>& core, DictationLoop loop)
{
    auto channel = std::make_shared<DictationChannel>();
    // Stored before the thread starts, so that a thread dying at once still finds its
    // own channel in Core and is reported. Commands sent meanwhile wait in the channel.
    core->set_dictation_sender(channel);
    auto started = base::start_detached_thread("tobrin-dictation", [core, channel, loop = std::move(loop)] {
        DictationThreadExit exit(core, channel);
        loop(*channel, core);
    });
    if (!started) {
        core->set_dictation_sender(nullptr);
        return std::unexpected(
            CoreError(CoreErrorKind::Thread, fmt::format("spawn dictation thread: {}", started.error().detail())));
    }
    return {};
}

bool run_later(const std::shared_ptr<Core>& core, std::chrono::milliseconds delay, std::function<void(Core&)> step)
{
    return core->shell().run_after(delay, [weak = std::weak_ptr<Core>(core), step = std::move(step)] {
        if (auto alive = weak.lock())
            step(*alive);
    });
}

} // namespace tobrin::app
