/*
 * Lists PulseAudio devices and records from a chosen source through the library's threaded main
 * loop. The host keeps one shared connection and replaces it once it is no longer ready; streams
 * hold their own reference, so a replaced connection lives on until its last stream is gone.
 * Requests are issued under the loop's lock and then wait, while callbacks on the loop's thread
 * store results and signal. Captured audio and later stream errors travel from that same thread
 * straight to the callbacks given when the stream was built.
 */
#include "platform/linux/pulse_audio_host.h"

#include "platform/linux/pulse_client.h"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <mutex>

namespace tobrin::platform {
namespace {

// Sorts the library's codes into the kinds callers act on. Some methods below remap the vague
// kinds Backend and Other according to context, so moving a code to another group changes their
// results too. PA_ERR_NOENTITY, for instance, becomes DeviceNotAvailable, which find_source reads
// as an unknown name.
AudioHostErrorKind kind_of_pulse_error(int code)
{
    switch (code) {
    case PA_ERR_ACCESS: return AudioHostErrorKind::PermissionDenied;
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED:
    case PA_ERR_NODATA: return AudioHostErrorKind::DeviceNotAvailable;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_VERSION:
    case PA_ERR_FORKED:
    case PA_ERR_MODINITFAILED: return AudioHostErrorKind::HostUnavailable;
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_BADSTATE: return AudioHostErrorKind::StreamInvalidated;
    case PA_ERR_BUSY:
    case PA_ERR_EXIST: return AudioHostErrorKind::DeviceBusy;
    case PA_ERR_INVALID: return AudioHostErrorKind::InvalidInput;
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_NOTIMPLEMENTED:
    case PA_ERR_OBSOLETE: return AudioHostErrorKind::UnsupportedOperation;
    case PA_ERR_TOOLARGE: return AudioHostErrorKind::ResourceLimit;
    case PA_ERR_TIMEOUT:
    case PA_ERR_PROTOCOL:
    case PA_ERR_INTERNAL:
    case PA_ERR_UNKNOWN:
    case PA_ERR_IO: return AudioHostErrorKind::Backend;
    default: return AudioHostErrorKind::Other;
    }
}

constexpr pa_usec_t kLowLatencyFragmentMs = 20;
// Between recordings the capture thread's wake-up per fragment is all it does while the
// program idles: a long fragment makes them rare (see buffer_attributes).
constexpr pa_usec_t kRelaxedFragmentMs = 2000;

// Called where something has already failed, so PA_OK only means the library recorded no reason.
// It is turned into PA_ERR_UNKNOWN, which yields the kind Backend and keeps the detail from
// reading as a success message.
AudioHostError pulse_error(int code)
{
    if (code == PA_OK)
        code = PA_ERR_UNKNOWN;
    return AudioHostError { kind_of_pulse_error(code), std::string(pa_strerror(code)) };
}

// One connection to the server: a threaded main loop and its context. Streams keep
// their connection alive; a connection that failed is replaced for later calls.
class Connection {
public:
    // Stopping the loop ends its thread, so the context can then be taken apart without the lock
    // and no callback meets a half-destroyed object. The destructor must therefore run neither on
    // the loop's thread nor with the lock held. The null tests cover an open() that failed
    // halfway.
    ~Connection()
    {
        if (m_loop)
            pa_threaded_mainloop_stop(m_loop);
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop)
            pa_threaded_mainloop_free(m_loop);
    }

    // Returns only once the context is ready, blocking the caller until then. On failure the
    // shared pointer cleans up whatever had been created.
    static std::expected<std::shared_ptr<Connection>, AudioHostError> open()
    {
        auto connection = std::shared_ptr<Connection>(new Connection);
        connection->m_loop = pa_threaded_mainloop_new();
        if (!connection->m_loop)
            return std::unexpected(AudioHostError { AudioHostErrorKind::ResourceLimit, std::nullopt });
        pa_threaded_mainloop_set_name(connection->m_loop, "tobrin-pulse");
        connection->m_context = new_tobrin_pulse_context(pa_threaded_mainloop_get_api(connection->m_loop));
        if (!connection->m_context)
            return std::unexpected(AudioHostError { AudioHostErrorKind::ResourceLimit, std::nullopt });
        pa_context_set_state_callback(connection->m_context, &Connection::on_context_state, connection.get());
        // No autospawn: a desktop without a sound server should report that, not
        // grow a daemon of ours.
        if (pa_context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return std::unexpected(host_unavailable(pa_context_errno(connection->m_context)));
        if (pa_threaded_mainloop_start(connection->m_loop) < 0)
            return std::unexpected(AudioHostError { AudioHostErrorKind::ResourceLimit, std::nullopt });

        // Declared after the connection, so an early return unlocks first and only then destroys
        // the connection, whose destructor needs the lock free. The state is tested before each
        // wait, so a change that happened before the lock was taken is not missed.
        Lock lock(*connection);
        for (;;) {
            auto state = pa_context_get_state(connection->m_context);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state))
                return std::unexpected(host_unavailable(pa_context_errno(connection->m_context)));
            connection->wait();
        }
        return connection;
    }

    // Only a snapshot: the connection can fail right after the lock is released, so later requests
    // still have to check their results.
    bool usable()
    {
        Lock lock(*this);
        return pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }

    // Keeps the loop's thread out while the context, a stream or an operation is touched.
    // Callbacks already run under this lock on that thread, and the library does not allow taking
    // it there; code called from a callback must not create a Lock.
    class Lock {
    public:
        explicit Lock(Connection& connection)
            : m_loop(connection.m_loop)
        {
            pa_threaded_mainloop_lock(m_loop);
        }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    pa_context* context() { return m_context; }
    // Needs the lock, gives it up while sleeping and holds it again on return. All waiters of a
    // connection share one signal, so a wake-up may be meant for another request; callers test
    // their own condition in a loop.
    void wait() { pa_threaded_mainloop_wait(m_loop); }
    void signal() { pa_threaded_mainloop_signal(m_loop, 0); }

    // Waits (lock held) until the operation ends or the connection dies, so that a
    // server going away mid-request never leaves us waiting.
    bool finish(pa_operation* operation)
    {
        // A request that could not even be issued arrives as null and counts as failed, so callers
        // can pass a library call's result straight in. Otherwise the reference to the operation
        // is consumed.
        if (!operation)
            return false;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
                // A cancelled operation no longer runs its callback. That matters because the
                // callback's user pointer is often a local variable of the caller, gone once the
                // caller returns. The wake-up that leads here comes from on_context_state.
                pa_operation_cancel(operation);
                break;
            }
            wait();
        }
        bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return done;
    }

    // Reads the latest error of the whole context, so it belongs under the lock and directly after
    // the failed call; another request could replace it.
    AudioHostError last_error() { return pulse_error(pa_context_errno(m_context)); }

private:
    Connection() = default;

    // While connecting, a vague or broken-off failure means there is no server to talk to. A
    // connection terminated during setup maps to StreamInvalidated and is changed to
    // HostUnavailable here, while more telling kinds such as PermissionDenied stay as they are.
    static AudioHostError host_unavailable(int code)
    {
        auto error = pulse_error(code);
        if (error.kind() == AudioHostErrorKind::Other || error.kind() == AudioHostErrorKind::Backend
            || error.kind() == AudioHostErrorKind::StreamInvalidated)
            error = AudioHostError(AudioHostErrorKind::HostUnavailable, error.detail());
        return error;
    }

    static void on_context_state(pa_context*, void* self) { static_cast<Connection*>(self)->signal(); }

    pa_threaded_mainloop* m_loop { nullptr };
    pa_context* m_context { nullptr };
};

struct SourceDetails {
    AudioDevice device;
    pa_sample_spec spec {};
};

// Lives on the stack of the requesting method, which must not return before finish() does. The
// callbacks fill it on the loop's thread while the requester sleeps in wait().
struct ListRequest {
    Connection* connection;
    std::vector<SourceDetails> found;
};

// Runs once per source and once more with eol set, which is negative after an error; that last
// call wakes the requester. The info belongs to the library and is valid only during the call, so
// its strings are copied.
void collect_source(pa_context*, const pa_source_info* info, int eol, void* user)
{
    auto* request = static_cast<ListRequest*>(user);
    if (eol || !info) {
        request->connection->signal();
        return;
    }
    SourceDetails details;
    details.device.id = info->name ? info->name : "";
    details.device.description = info->description ? info->description : "";
    details.device.direction = DeviceDirection::Capture;
    // A monitor source records what a sink plays; for a real input this index is PA_INVALID_INDEX.
    details.device.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    details.spec = info->sample_spec;
    request->found.push_back(std::move(details));
}

void collect_sink(pa_context*, const pa_sink_info* info, int eol, void* user)
{
    auto* request = static_cast<ListRequest*>(user);
    if (eol || !info) {
        request->connection->signal();
        return;
    }
    SourceDetails details;
    details.device.id = info->name ? info->name : "";
    details.device.description = info->description ? info->description : "";
    details.device.direction = DeviceDirection::Render;
    details.spec = info->sample_spec;
    request->found.push_back(std::move(details));
}

// The NE formats use this machine's byte order, so samples need no swapping. I24 means 24 bits
// held in a 32-bit word, four bytes per sample, not three packed ones.
std::optional<pa_sample_format_t> pulse_format(SampleFormat format)
{
    switch (format) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I24: return PA_SAMPLE_S24_32NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
    }
}

// The server converts anything we do not read natively; float keeps full precision.
SampleFormat our_format(pa_sample_format_t format)
{
    switch (format) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S16NE: return SampleFormat::I16;
    case PA_SAMPLE_S24_32NE: return SampleFormat::I24;
    case PA_SAMPLE_S32NE: return SampleFormat::I32;
    default: return SampleFormat::F32;
    }
}

// One recording stream tied to one source. connect() must have succeeded before the other methods
// are used, since they take m_stream for granted; build_input_stream hands out only connected
// streams. Both user callbacks run on the loop's thread with its lock held, so they must not call
// back into the stream or destroy it.
class PulseInputStream final : public AudioInputStream {
public:
    PulseInputStream(std::shared_ptr<Connection> connection, CaptureDataCallback on_data, CaptureErrorCallback on_error)
        : m_connection(std::move(connection))
        , m_on_data(std::move(on_data))
        , m_on_error(std::move(on_error))
    {
    }

    ~PulseInputStream() override
    {
        // Released at the end of this body, before the members go. That order matters when
        // m_connection is the last reference, because the connection's own destructor has to run
        // without the lock.
        Connection::Lock lock(*m_connection);
        if (m_stream) {
            // Callbacks run only on the loop's thread under this lock, so once these
            // are cleared none of ours can run again.
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_overflow_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
    }

    // Sets the stream up corked and waits until the server accepts or refuses it; no audio flows
    // before play(). After a failure the object can only be destroyed, and its destructor disposes
    // of the stream.
    std::expected<void, AudioHostError> connect(const std::string& source, const pa_sample_spec& spec)
    {
        Connection::Lock lock(*m_connection);
        // The server's own layout for this many channels; we mix them all to mono anyway.
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        m_stream = pa_stream_new(m_connection->context(), "Tobrin microphone", &spec, &map);
        if (!m_stream)
            return std::unexpected(m_connection->last_error());
        pa_stream_set_state_callback(m_stream, &PulseInputStream::on_state, this);
        pa_stream_set_read_callback(m_stream, &PulseInputStream::on_read, this);
        pa_stream_set_overflow_callback(m_stream, &PulseInputStream::on_overflow, this);

        // Stored first because buffer_attributes converts milliseconds to bytes with it.
        m_spec = spec;
        auto attributes = buffer_attributes(CaptureLatency::Low);
        // Pinned to the source: a stream that silently moved to another microphone
        // would record the wrong person; a vanished device is reported instead.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY
                                                    | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(m_stream, source.c_str(), &attributes, flags) < 0)
            return std::unexpected(m_connection->last_error());
        for (;;) {
            auto state = pa_stream_get_state(m_stream);
            if (state == PA_STREAM_READY)
                break;
            if (!PA_STREAM_IS_GOOD(state))
                return std::unexpected(m_connection->last_error());
            m_connection->wait();
        }
        // Marks the end of setup. Until here a failure is this method's return value, and on_state
        // stays silent so that the same failure is not reported twice.
        m_connected = true;
        return {};
    }

    std::expected<void, AudioHostError> play() override { return cork(false); }
    std::expected<void, AudioHostError> pause() override { return cork(true); }

    std::expected<void, AudioHostError> set_latency(CaptureLatency latency) override
    {
        Connection::Lock lock(*m_connection);
        // The initial value Low matches the attributes used in connect(), so asking for Low on a
        // fresh stream sends nothing.
        if (latency == m_latency)
            return {};
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return std::unexpected(stream_gone_error());
        auto attributes = buffer_attributes(latency);
        // Not awaited: the server applies it on its own time, and what it holds at
        // that moment still comes to us, so a recording's start loses no audio.
        auto* operation = pa_stream_set_buffer_attr(m_stream, &attributes, nullptr, nullptr);
        if (!operation)
            return std::unexpected(m_connection->last_error());
        pa_operation_unref(operation);
        // Updated only once the request has been issued; after a failure the old value remains and
        // the next call tries again.
        m_latency = latency;
        return {};
    }

private:
    // With PA_STREAM_ADJUST_LATENCY the fragment is also the source's latency: the
    // server sends one fragment at a time, and our thread wakes once per fragment.
    pa_buffer_attr buffer_attributes(CaptureLatency latency) const
    {
        pa_buffer_attr attributes;
        // Sets every field to the value that lets the server choose; only the fragment size is
        // decided here.
        std::memset(&attributes, 0xff, sizeof attributes);
        // Small fragments while recording: the level meter wants about 30 updates a
        // second, and the server's default fragment can be seconds long. Between
        // recordings only the pre-roll buffer takes the audio, and a fragment still
        // in the server at a start arrives right after it.
        auto fragment_ms = latency == CaptureLatency::Low ? kLowLatencyFragmentMs : kRelaxedFragmentMs;
        // The library wants microseconds. For 48000 Hz mono I16, 20 ms are 960 frames or 1920
        // bytes, and 2000 ms are 192000 bytes.
        attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment_ms * 1000, &m_spec));
        return attributes;
    }

    // The context may have no reason on record when a stream is lost: PA_OK becomes Backend in
    // pulse_error and DeviceNotAvailable here, so the caller learns that the device has to be
    // opened again. Definite kinds pass through.
    AudioHostError stream_gone_error()
    {
        auto error = m_connection->last_error();
        if (error.kind() == AudioHostErrorKind::Other || error.kind() == AudioHostErrorKind::Backend)
            error = AudioHostError(AudioHostErrorKind::DeviceNotAvailable, error.detail());
        return error;
    }

    std::expected<void, AudioHostError> cork(bool paused)
    {
        Connection::Lock lock(*m_connection);
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return std::unexpected(stream_gone_error());
        // Cleared before each request, so the success of an earlier one cannot be mistaken for
        // this one's. Both tests below are needed: finish() tells that the server answered,
        // m_cork_ok that it agreed.
        m_cork_ok = false;
        auto* operation = pa_stream_cork(m_stream, paused ? 1 : 0, &PulseInputStream::on_corked, this);
        if (!m_connection->finish(operation) || !m_cork_ok)
            return std::unexpected(m_connection->last_error());
        return {};
    }

    static void on_corked(pa_stream*, int success, void* user)
    {
        auto* self = static_cast<PulseInputStream*>(user);
        self->m_cork_ok = success != 0;
        self->m_connection->signal();
    }

    // Signals on every change, because connect() waits on these states. Errors go out only after
    // setup and only once, even if both a failed and a terminated state are seen.
    static void on_state(pa_stream* stream, void* user)
    {
        auto* self = static_cast<PulseInputStream*>(user);
        auto state = pa_stream_get_state(stream);
        if (self->m_connected && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !self->m_reported) {
            self->m_reported = true;
            auto error = self->m_connection->last_error();
            // A stream the server ended (its source went away) or whose connection
            // died is gone for good: it has to be opened again.
            if (error.kind() == AudioHostErrorKind::Other || error.kind() == AudioHostErrorKind::Backend)
                error = AudioHostError(AudioHostErrorKind::DeviceNotAvailable, error.detail());
            if (self->m_on_error)
                self->m_on_error(error);
        }
        self->m_connection->signal();
    }

    static void on_read(pa_stream* stream, std::size_t, void* user)
    {
        auto* self = static_cast<PulseInputStream*>(user);
        // Takes everything that is queued, since one callback may stand for several fragments.
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means the queue is empty, and then there is nothing to drop. A hole is
            // different: it has a size but no data, and must still be dropped below or the loop
            // would meet it again.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                break;
            // A hole (data missing on the server) has no samples to hand on.
            if (data && self->m_on_data)
                self->m_on_data(std::span(static_cast<const std::byte*>(data), bytes));
            // Gives the fragment back to the library. The span handed to the callback is invalid
            // from here on, so a receiver that wants to keep the samples has to copy them.
            pa_stream_drop(stream);
        }
    }

    // Audio was lost because it was not read in time. The stream stays open and the error may come
    // repeatedly, unlike the single report from on_state.
    static void on_overflow(pa_stream*, void* user)
    {
        auto* self = static_cast<PulseInputStream*>(user);
        if (self->m_on_error)
            self->m_on_error(AudioHostError { AudioHostErrorKind::BufferXrun, std::nullopt });
    }

    std::shared_ptr<Connection> m_connection;
    CaptureDataCallback m_on_data;
    CaptureErrorCallback m_on_error;
    pa_stream* m_stream { nullptr };
    pa_sample_spec m_spec {};
    CaptureLatency m_latency { CaptureLatency::Low };
    bool m_connected { false };
    bool m_reported { false };
    bool m_cork_ok { false };
};

class PulseAudioHost final : public AudioHost {
public:
    std::string_view host_name() const override { return kPulseHostName; }

    // Works in two steps: the server names its default source, then find_source looks that name
    // up. An empty optional means that there is no default or that the named source no longer
    // exists; an error means that the server could not be asked.
    std::expected<std::optional<AudioDevice>, AudioHostError> default_input_device() override
    {
        auto connection = connect();
        if (!connection)
            return std::unexpected(connection.error());
        std::string name;
        {
            Connection::Lock lock(**connection);
            struct Request {
                Connection* connection;
                std::string* name;
            } request { connection->get(), &name };
            auto* operation = pa_context_get_server_info((*connection)->context(),
                                                         [](pa_context*, const pa_server_info* info, void* user) {
                                                             auto* request = static_cast<Request*>(user);
                                                             if (info && info->default_source_name)
                                                                 *request->name = info->default_source_name;
                                                             request->connection->signal();
                                                         },
                                                         &request);
            if (!(*connection)->finish(operation))
                return std::unexpected((*connection)->last_error());
        }
        if (name.empty())
            return std::optional<AudioDevice> {};
        auto found = find_source(**connection, name);
        if (!found)
            return std::unexpected(found.error());
        if (!*found)
            return std::optional<AudioDevice> {};
        return std::optional<AudioDevice> { (*found)->device };
    }

    // Sources come first, then sinks, both gathered in the same request. If either listing fails,
    // the whole call fails and the part already gathered is dropped.
    std::expected<std::vector<AudioDevice>, AudioHostError> devices() override
    {
        auto connection = connect();
        if (!connection)
            return std::unexpected(connection.error());
        ListRequest request { connection->get(), {} };
        Connection::Lock lock(**connection);
        if (!(*connection)->finish(pa_context_get_source_info_list((*connection)->context(), collect_source, &request)))
            return std::unexpected((*connection)->last_error());
        if (!(*connection)->finish(pa_context_get_sink_info_list((*connection)->context(), collect_sink, &request)))
            return std::unexpected((*connection)->last_error());
        std::vector<AudioDevice> result;
        for (auto& details : request.found)
            result.push_back(std::move(details.device));
        return result;
    }

    std::expected<InputConfig, AudioHostError> default_input_config(const AudioDevice& device) override
    {
        auto connection = connect();
        if (!connection)
            return std::unexpected(connection.error());
        auto found = find_source(**connection, device.id);
        if (!found)
            return std::unexpected(found.error());
        if (!*found)
            return std::unexpected(AudioHostError { AudioHostErrorKind::DeviceNotAvailable, std::nullopt });
        const auto& spec = (*found)->spec;
        // This is the source's own configuration except for formats without a counterpart here:
        // those are given as F32, and the server converts while recording.
        return InputConfig { spec.rate, static_cast<std::uint16_t>(spec.channels), our_format(spec.format) };
    }

    std::expected<std::unique_ptr<AudioInputStream>, AudioHostError>
    build_input_stream(const AudioDevice& device, const InputConfig& config, CaptureDataCallback on_data,
                       CaptureErrorCallback on_error) override
    {
        auto format = pulse_format(config.format);
        // The channel count has to be checked before it is narrowed to 8 bits below: 258 would
        // turn into 2 and pass as stereo.
        if (!format || config.channels == 0 || config.channels > PA_CHANNELS_MAX || config.sample_rate == 0)
            return std::unexpected(AudioHostError { AudioHostErrorKind::UnsupportedConfig, std::nullopt });
        auto connection = connect();
        if (!connection)
            return std::unexpected(connection.error());
        pa_sample_spec spec { *format, config.sample_rate, static_cast<std::uint8_t>(config.channels) };
        // Catches what the test above lets through, such as a sample rate beyond the library's
        // limit.
        if (!pa_sample_spec_valid(&spec))
            return std::unexpected(AudioHostError { AudioHostErrorKind::UnsupportedConfig, std::nullopt });
        auto stream = std::make_unique<PulseInputStream>(*connection, std::move(on_data), std::move(on_error));
        if (auto connected = stream->connect(device.id, spec); !connected)
            return std::unexpected(connected.error());
        return stream;
    }

private:
    // Opens at most one connection at a time: other callers wait on the mutex and then find the
    // new one ready. A failed attempt leaves the old pointer in place, so the next call tries
    // again. The mutex is taken before the loop's lock, in usable() and open(); taking them in the
    // opposite order elsewhere could deadlock.
    std::expected<std::shared_ptr<Connection>, AudioHostError> connect()
    {
        std::lock_guard lock(m_mutex);
        if (m_connection && m_connection->usable())
            return m_connection;
        auto opened = Connection::open();
        if (!opened)
            return std::unexpected(opened.error());
        m_connection = *opened;
        return m_connection;
    }

    // Three outcomes: a found source, an empty optional for an unknown name, or an error when the
    // request failed for another reason. The caller must keep the connection alive during the
    // call.
    static std::expected<std::optional<SourceDetails>, AudioHostError> find_source(Connection& connection,
                                                                                   const std::string& name)
    {
        ListRequest request { &connection, {} };
        Connection::Lock lock(connection);
        auto* operation = pa_context_get_source_info_by_name(connection.context(), name.c_str(), collect_source,
                                                             &request);
        // An unknown name ends the operation with an error and no entry.
        connection.finish(operation);
        if (request.found.empty()) {
            // Read while the lock is still held, so the error belongs to this lookup.
            // PA_ERR_NOENTITY maps to DeviceNotAvailable and becomes an empty optional; a
            // connection that died maps to StreamInvalidated and is passed on.
            auto error = connection.last_error();
            if (error.kind() == AudioHostErrorKind::DeviceNotAvailable || error.kind() == AudioHostErrorKind::Other)
                return std::optional<SourceDetails> {};
            return std::unexpected(error);
        }
        return std::optional<SourceDetails> { std::move(request.found.front()) };
    }

    std::mutex m_mutex;
    std::shared_ptr<Connection> m_connection;
};

} // namespace

// Does not contact the server; the first request opens the connection, and a missing server is
// reported there.
std::shared_ptr<AudioHost> make_pulse_audio_host()
{
    return std::make_shared<PulseAudioHost>();
}

} // namespace tobrin::platform
