#include "tobrin-audio/capture.h"

#include "platform/audio_host.h"
#include "tobrin-base/ascii_case.h"
#include "tobrin-base/channel.h"
#include "tobrin-base/log.h"
#include "tobrin-base/thread.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

namespace tobrin::audio {
namespace {

using platform::AudioHostError;
using platform::AudioHostErrorKind;
using platform::SampleFormat;

constexpr const char* kLogTarget = "tobrin_audio::capture";
using LevelChannel = base::Channel<float>;

// The audio of the last moments before a start, kept as the device delivered it: while
// idle the capture thread only copies each fragment in, and the conversion to mono
// float waits until a recording takes the pre-roll. Whole frames only.
class RawPreroll {
public:
    RawPreroll(std::size_t frames, std::size_t frame_bytes)
        : m_bytes(frames * frame_bytes)
        , m_frame_bytes(frame_bytes)
    {
    }

    void push(std::span<const std::byte> bytes)
    {
        std::size_t capacity = m_bytes.size();
        if (capacity == 0)
            return;
        bytes = bytes.first(bytes.size() - bytes.size() % m_frame_bytes);
        if (bytes.size() >= capacity) {
            std::memcpy(m_bytes.data(), bytes.data() + bytes.size() - capacity, capacity);
            m_start = 0;
            m_size = capacity;
            return;
        }
        std::size_t end = (m_start + m_size) % capacity;
        std::size_t first = std::min(bytes.size(), capacity - end);
        std::memcpy(m_bytes.data() + end, bytes.data(), first);
        std::memcpy(m_bytes.data(), bytes.data() + first, bytes.size() - first);
        if (m_size + bytes.size() > capacity) {
            m_start = (m_start + m_size + bytes.size() - capacity) % capacity;
            m_size = capacity;
        } else {
            m_size += bytes.size();
        }
    }

    // The held audio, oldest first, in at most two pieces; then empty.
    template<typename Take>
    void take(Take&& take_piece)
    {
        std::size_t capacity = m_bytes.size();
        std::size_t first = std::min(m_size, capacity - m_start);
        take_piece(std::span<const std::byte>(m_bytes).subspan(m_start, first));
        take_piece(std::span<const std::byte>(m_bytes).first(m_size - first));
        m_start = 0;
        m_size = 0;
    }

private:
    std::vector<std::byte> m_bytes; // a ring of whole frames
    std::size_t m_frame_bytes { 1 };
    std::size_t m_start { 0 }; // the oldest byte
    std::size_t m_size { 0 };
};

// Appends device samples to `out` as mono float (an incomplete frame at the end is dropped).
using MonoAppender = void (*)(std::span<const std::byte>, std::size_t channels, float factor, std::vector<float>& out);

// Everything the capture thread and the Recorder's owner share, behind one mutex.
struct CaptureShared {
    CaptureShared(std::size_t preroll_frames, std::size_t frame_bytes)
        : preroll(preroll_frames, frame_bytes)
    {
    }

    std::mutex mutex;
    std::vector<float> recording;
    RawPreroll preroll;
    std::optional<AudioHostError> pending_error;
    std::uint64_t level_window { 1 };
    std::uint64_t level_count { 0 };
    double level_sum { 0.0 };
    float last_level { 0.0f };
    bool is_recording { false };
    // Set once at opening, before the stream runs.
    MonoAppender append_mono { nullptr };
    std::size_t channels { 1 };
    float factor { 1.0f };
};

void meter(CaptureShared& shared, LevelChannel& levels, std::span<const float> samples)
{
    for (float s : samples) {
        shared.level_sum += static_cast<double>(s) * static_cast<double>(s);
        ++shared.level_count;
        if (shared.level_count < shared.level_window)
            continue;
        auto rms = static_cast<float>(std::sqrt(shared.level_sum / static_cast<double>(shared.level_window)));
        float raw = level_from_rms(rms);
        float level = shared.last_level > raw ? 0.4f * raw + 0.6f * shared.last_level : raw;
        shared.last_level = level;
        levels.send(level);
        shared.level_count = 0;
        shared.level_sum = 0.0;
    }
}

template<typename T>
T read_sample(const std::byte* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// One converter per device format, each giving -1..1 floats.
template<SampleFormat F>
float convert(const std::byte* at);

template<>
float convert<SampleFormat::I8>(const std::byte* at)
{
    return static_cast<float>(read_sample<std::int8_t>(at)) * 0x1p-7f;
}
template<>
float convert<SampleFormat::U8>(const std::byte* at)
{
    return (static_cast<float>(read_sample<std::uint8_t>(at)) - 128.0f) * 0x1p-7f;
}
template<>
float convert<SampleFormat::I16>(const std::byte* at)
{
    return static_cast<float>(read_sample<std::int16_t>(at)) * 0x1p-15f;
}
template<>
float convert<SampleFormat::U16>(const std::byte* at)
{
    return (static_cast<float>(read_sample<std::uint16_t>(at)) - 32768.0f) * 0x1p-15f;
}
template<>
float convert<SampleFormat::I24>(const std::byte* at)
{
    // Only the low 24 bits are the sample; the top byte is not trusted to be its sign.
    auto word = read_sample<std::uint32_t>(at);
    auto value = static_cast<std::int32_t>(word << 8) >> 8;
    return static_cast<float>(value) * 0x1p-23f;
}
template<>
float convert<SampleFormat::I32>(const std::byte* at)
{
    return static_cast<float>(read_sample<std::int32_t>(at)) * 0x1p-31f;
}
template<>
float convert<SampleFormat::F32>(const std::byte* at)
{
    return read_sample<float>(at);
}
template<>
float convert<SampleFormat::F64>(const std::byte* at)
{
    return static_cast<float>(read_sample<double>(at));
}

// The bytes of one sample of a format we convert.
constexpr std::size_t sample_size_of(SampleFormat format)
{
    switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::F64: return 8;
    default: return 4;
    }
}

template<SampleFormat F>
void append_mono(std::span<const std::byte> bytes, std::size_t channels, float factor, std::vector<float>& out)
{
    constexpr std::size_t size = sample_size_of(F);
    std::size_t frames = bytes.size() / (size * channels);
    if (channels == 1) {
        for (std::size_t i = 0; i < frames; ++i)
            out.push_back(convert<F>(bytes.data() + i * size));
        return;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        const std::byte* frame = bytes.data() + f * channels * size;
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c)
            sum += convert<F>(frame + c * size);
        out.push_back(sum * factor);
    }
}

// The data callback, on the capture thread. While idle a delivery is only copied into
// the pre-roll; it is converted once a recording takes it.
void on_captured(CaptureShared& shared, LevelChannel& levels, std::span<const std::byte> bytes)
{
    std::lock_guard lock(shared.mutex);
    if (!shared.is_recording) {
        shared.preroll.push(bytes);
        return;
    }
    std::size_t before = shared.recording.size();
    shared.append_mono(bytes, shared.channels, shared.factor, shared.recording);
    meter(shared, levels, std::span<const float>(shared.recording).subspan(before));
}

void store_stream_error(CaptureShared& shared, const AudioHostError& error)
{
    if (error.kind() == AudioHostErrorKind::BufferXrun)
        return;
    std::lock_guard lock(shared.mutex);
    shared.pending_error = error;
}

std::optional<MonoAppender> mono_appender_for(SampleFormat format)
{
    switch (format) {
    case SampleFormat::I8: return &append_mono<SampleFormat::I8>;
    case SampleFormat::U8: return &append_mono<SampleFormat::U8>;
    case SampleFormat::I16: return &append_mono<SampleFormat::I16>;
    case SampleFormat::U16: return &append_mono<SampleFormat::U16>;
    case SampleFormat::I24: return &append_mono<SampleFormat::I24>;
    case SampleFormat::I32: return &append_mono<SampleFormat::I32>;
    case SampleFormat::F32: return &append_mono<SampleFormat::F32>;
    case SampleFormat::F64: return &append_mono<SampleFormat::F64>;
    default: return std::nullopt;
    }
}

std::expected<platform::AudioDevice, AudioError> choose_device(platform::AudioHost& host,
                                                               const std::optional<std::string>& id)
{
    if (!id) {
        auto found = host.default_input_device();
        if (!found)
            return std::unexpected(audio_error_from_stream_error(found.error()));
        if (!*found)
            return std::unexpected(AudioError(AudioErrorKind::NoMicrophone));
        return **found;
    }
    auto colon = id->find(':');
    if (colon == std::string::npos
        || !base::equals_ignoring_ascii_case(std::string_view(*id).substr(0, colon), host.host_name()))
        return std::unexpected(AudioError(AudioErrorKind::DeviceNotFound, *id));
    auto endpoint = std::string_view(*id).substr(colon + 1);
    auto devices = host.devices();
    if (!devices)
        return std::unexpected(AudioError(AudioErrorKind::DeviceNotFound, *id));
    for (auto& device : *devices) {
        if (device.id == endpoint)
            return std::move(device);
    }
    return std::unexpected(AudioError(AudioErrorKind::DeviceNotFound, *id));
}

} // namespace

// Whether the live worker is inside the detector factory, shared with the worker so that
// a recorder closed meanwhile can leave it there: the first detector's model may take
// seconds to load, and closing the microphone after a stop must not wait for that.
struct DetectorMaking {
    std::mutex mutex;
    bool making { false };
    bool closing { false };   // no detector is to be made any more
    bool abandoned { false }; // the recorder is gone: the worker ends without touching it
};

// The conversion of one recording to 16 kHz while it runs, from its first pull (or the
// worker's first round) to its end.
struct LiveState {
    StreamResampler resampler;
    std::vector<float> converted; // all 16 kHz audio of the recording so far, in order
    std::size_t handed { 0 };     // how much of it take_stream_samples gave out
    // Whether anyone pulls live audio during this recording. The worker converts even
    // when nobody does; only a puller needs the tail kept after the stop.
    bool pulled { false };
    std::size_t consumed { 0 }; // recorded samples fed to the resampler
    // Set when a conversion failed: the live path then has a hole, so it stops
    // handing out audio and the stop converts the whole recording instead.
    bool broken { false };
    // Made once the live worker has a detector for it, then fed everything converted
    // before that, so it judges the whole recording whenever it began.
    std::optional<SpeechTrimmer> trimmer;
};

struct Recorder::Impl {
    std::unique_ptr<platform::AudioInputStream> stream;
    std::shared_ptr<LevelChannel> levels;
    std::shared_ptr<std::atomic<bool>> closing;
    std::thread level_thread;
    std::string device_name;
    std::vector<float> pending_output;
    std::shared_ptr<CaptureShared> shared;
    std::uint32_t sample_rate { 0 };
    bool trim { false };
    bool keep_open { false };
    VadFactory vad;

    // The live state is shared between the owner's calls and the live worker.
    std::mutex live_mutex;
    std::optional<LiveState> live;
    // A detector the live worker made for the next trimmer, under live_mutex. The worker
    // makes it holding no lock: the first one a program makes may load the detector's
    // model, and the owner's pulls and the stop must not wait for that.
    std::unique_ptr<VoiceActivityDetector> spare_detector;
    std::shared_ptr<DetectorMaking> detector_making { std::make_shared<DetectorMaking>() };

    // With trimming on, a worker keeps conversion and speech detection up to date
    // while the user speaks, so that the stop only finishes the last moments.
    std::thread live_worker;
    std::mutex worker_mutex;
    std::condition_variable worker_wake;
    bool worker_stop { false };
    bool worker_recording { false };

    ~Impl()
    {
        // The stream goes first: after this no callback touches the shared state.
        stream.reset();
        if (live_worker.joinable()) {
            {
                std::lock_guard lock(worker_mutex);
                worker_stop = true;
            }
            worker_wake.notify_all();
            bool abandon = false;
            {
                std::lock_guard lock(detector_making->mutex);
                detector_making->closing = true;
                abandon = detector_making->making;
                detector_making->abandoned = abandon;
            }
            if (abandon)
                live_worker.detach(); // it ends once the factory returns, touching nothing of ours
            else
                live_worker.join();
        }
        if (closing)
            closing->store(true);
        if (levels)
            levels->close();
        if (level_thread.joinable())
            level_thread.join();
    }

    // Converts what was recorded since the last round. Holds live_mutex.
    void advance_live_locked()
    {
        std::vector<float> fresh;
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->is_recording)
                return;
            std::size_t start = live ? std::min(live->consumed, shared->recording.size()) : 0;
            fresh.assign(shared->recording.begin() + static_cast<long>(start), shared->recording.end());
        }
        if (!live) {
            auto resampler = new_stream_resampler(sample_rate);
            if (!resampler) {
                TOBRIN_LOG_WARN(kLogTarget, "live conversion unavailable: {}", resampler.error().message());
                return;
            }
            live.emplace();
            live->resampler = std::move(*resampler);
        }
        live->consumed += fresh.size();
        if (live->broken)
            return;
        if (!live->trimmer && spare_detector) {
            live->trimmer.emplace(std::move(spare_detector));
            live->trimmer->feed(live->converted);
        }
        auto output = resample_stream_chunk(live->resampler, fresh);
        if (!output) {
            TOBRIN_LOG_WARN(kLogTarget, "live conversion failed, the stop converts the whole recording: {}",
                            output.error().message());
            live->broken = true;
            return;
        }
        if (live->trimmer)
            live->trimmer->feed(*output);
        live->converted.insert(live->converted.end(), output->begin(), output->end());
    }

    void run_live_worker()
    {
        // The worker's own references: after an abandoned factory call, `this` is gone.
        auto making = detector_making;
        auto factory = vad;
        std::unique_lock lock(worker_mutex);
        while (!worker_stop) {
            // Between recordings there is nothing to convert: no ticks until a start.
            if (worker_recording)
                worker_wake.wait_for(lock, std::chrono::milliseconds(100));
            else
                worker_wake.wait(lock, [this] { return worker_stop || worker_recording; });
            if (worker_stop)
                break;
            lock.unlock();
            bool needs_detector = false;
            {
                std::lock_guard live_lock(live_mutex);
                advance_live_locked();
                needs_detector = !spare_detector && !(live && live->trimmer);
            }
            if (needs_detector) {
                {
                    std::lock_guard making_lock(making->mutex);
                    if (making->closing)
                        return;
                    making->making = true;
                }
                // No lock held: this may be the program's first detector, whose model
                // loads now, while the recording, its pulls, its stop and the closing go on.
                auto made = factory();
                {
                    std::lock_guard making_lock(making->mutex);
                    if (making->abandoned)
                        return;
                    making->making = false;
                }
                std::lock_guard live_lock(live_mutex);
                if (!spare_detector)
                    spare_detector = std::move(made);
                advance_live_locked();
            }
            lock.lock();
        }
    }

    // Called as a recording starts and ends: the live worker ticks only in between,
    // and the stream kept open for the pre-roll delivers in large fragments outside.
    void set_recording_pace(bool recording)
    {
        if (live_worker.joinable()) {
            {
                std::lock_guard lock(worker_mutex);
                worker_recording = recording;
            }
            worker_wake.notify_all();
        }
        if (!keep_open)
            return;
        auto latency = recording ? platform::CaptureLatency::Low : platform::CaptureLatency::Relaxed;
        // A stream that cannot change keeps its pace; a lost stream shows at the next start.
        if (auto changed = stream->set_latency(latency); !changed)
            TOBRIN_LOG_WARN(kLogTarget, "microphone latency unchanged: {}", changed.error().message());
    }
};

Recorder::Recorder(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

Recorder::~Recorder() = default;

const std::string& Recorder::device_name() const
{
    return m_impl->device_name;
}

std::uint32_t Recorder::sample_rate() const
{
    return m_impl->sample_rate;
}

float level_from_rms(float rms)
{
    if (!(rms > 0.0f) || !std::isfinite(rms))
        return 0.0f;
    float raw = (20.0f * std::log10(rms) + 55.0f) / 43.0f;
    return std::clamp(raw, 0.0f, 1.0f);
}

std::string device_display_name(const platform::AudioDevice& device)
{
    return device.description.empty() ? device.id : device.description;
}

AudioError audio_error_from_stream_error(const AudioHostError& error)
{
    switch (error.kind()) {
    case AudioHostErrorKind::DeviceNotAvailable:
    case AudioHostErrorKind::StreamInvalidated:
        return AudioError(AudioErrorKind::Disconnected, std::string(error.message()));
    case AudioHostErrorKind::PermissionDenied: return AudioError(AudioErrorKind::AccessDenied);
    default: return AudioError(AudioErrorKind::Device, std::string(error.message()));
    }
}

std::expected<std::unique_ptr<Recorder>, AudioError>
open_microphone(platform::AudioHost& host, const CaptureConfig& config, LevelCallback on_level, VadFactory vad)
{
    // Trimming needs the detector; without one the clip would silently keep everything.
    assert(!config.trim || vad);
    auto device = choose_device(host, config.device_id);
    if (!device)
        return std::unexpected(device.error());

    auto impl = std::make_unique<Recorder::Impl>();
    impl->device_name = device_display_name(*device);
    if (device->direction != platform::DeviceDirection::Capture)
        return std::unexpected(AudioError(AudioErrorKind::Device, "Device does not support input"));
    auto input = host.default_input_config(*device);
    if (!input)
        return std::unexpected(audio_error_from_stream_error(input.error()));

    std::uint32_t rate = input->sample_rate;
    auto appender = mono_appender_for(input->format);
    if (!appender)
        return std::unexpected(AudioError(
            AudioErrorKind::Device, fmt::format("unsupported sample format {}", sample_format_name(input->format))));
    std::size_t channels = std::max<std::size_t>(input->channels, 1);
    auto preroll_frames = static_cast<std::size_t>(static_cast<std::uint64_t>(rate) * config.preroll_ms / 1000);
    impl->shared = std::make_shared<CaptureShared>(preroll_frames, channels * sample_size_of(input->format));
    impl->shared->append_mono = *appender;
    impl->shared->channels = channels;
    impl->shared->factor = 1.0f / static_cast<float>(channels);
    impl->shared->level_window = rate / 30 < 2 ? 1 : rate / 30;

    impl->levels = std::make_shared<LevelChannel>();
    impl->closing = std::make_shared<std::atomic<bool>>(false);
    try {
        impl->level_thread = base::spawn_thread(
            "tobrin-audio-level", [levels = impl->levels, closing = impl->closing, on_level = std::move(on_level)] {
                while (auto level = levels->receive()) {
                    // Levels that piled up while the callback was busy are stale:
                    // only the newest is shown.
                    float newest = *level;
                    while (auto more = levels->try_receive())
                        newest = *more;
                    if (closing->load())
                        break;
                    if (on_level)
                        on_level(newest);
                }
            });
    } catch (const std::system_error& error) {
        return std::unexpected(AudioError::io(error.code()));
    }
    // From here on a failure returns with the Impl's destructor closing the level
    // channel, so the level thread ends at once.

    auto stream = host.build_input_stream(
        *device, *input,
        [shared = impl->shared, levels = impl->levels](std::span<const std::byte> bytes) {
            on_captured(*shared, *levels, bytes);
        },
        [shared = impl->shared](const AudioHostError& error) { store_stream_error(*shared, error); });
    if (!stream)
        return std::unexpected(audio_error_from_stream_error(stream.error()));
    impl->stream = std::move(*stream);
    if (config.preroll_ms > 0) {
        if (auto played = impl->stream->play(); !played)
            return std::unexpected(audio_error_from_stream_error(played.error()));
    }
    impl->sample_rate = rate;
    impl->trim = config.trim;
    impl->keep_open = config.preroll_ms > 0;
    impl->vad = std::move(vad);
    if (impl->trim && impl->vad) {
        auto* self = impl.get();
        try {
            impl->live_worker = base::spawn_thread("tobrin-audio-live", [self] { self->run_live_worker(); });
        } catch (const std::system_error& error) {
            return std::unexpected(AudioError::io(error.code()));
        }
    }
    impl->set_recording_pace(false);
    TOBRIN_LOG_INFO(kLogTarget, "microphone opened: {} ({} Hz, {} channels, {})", impl->device_name, rate,
                    input->channels, sample_format_name(input->format));
    return std::make_unique<Recorder>(std::move(impl));
}

std::expected<void, AudioError> recorder_start(Recorder& recorder)
{
    auto& r = recorder.impl();
    {
        std::lock_guard live_lock(r.live_mutex);
        std::lock_guard lock(r.shared->mutex);
        if (r.shared->is_recording)
            return {};
        if (r.shared->pending_error) {
            auto error = std::move(*r.shared->pending_error);
            r.shared->pending_error.reset();
            return std::unexpected(audio_error_from_stream_error(error));
        }
        r.shared->recording.clear();
        auto& shared = *r.shared;
        shared.preroll.take([&](std::span<const std::byte> piece) {
            shared.append_mono(piece, shared.channels, shared.factor, shared.recording);
        });
        r.shared->level_count = 0;
        r.shared->level_sum = 0.0;
        r.shared->last_level = 0.0f;
        r.shared->is_recording = true;
        r.live.reset();
    }
    r.pending_output.clear();
    if (!r.keep_open) {
        if (auto played = r.stream->play(); !played) {
            std::lock_guard lock(r.shared->mutex);
            r.shared->is_recording = false;
            return std::unexpected(audio_error_from_stream_error(played.error()));
        }
    }
    // After is_recording is set: whatever the server still holds from before the
    // press arrives as recording, just after the pre-roll it follows.
    r.set_recording_pace(true);
    return {};
}

void recorder_cancel(Recorder& recorder)
{
    auto& r = recorder.impl();
    bool was_recording = false;
    {
        std::lock_guard live_lock(r.live_mutex);
        {
            std::lock_guard lock(r.shared->mutex);
            was_recording = r.shared->is_recording;
            r.shared->is_recording = false;
            std::vector<float>().swap(r.shared->recording);
        }
        if (was_recording)
            r.live.reset();
    }
    if (!was_recording)
        return;
    r.pending_output.clear();
    if (!r.keep_open)
        (void)r.stream->pause();
    r.set_recording_pace(false);
    r.levels->send(0.0f);
}

std::vector<float> take_stream_samples(Recorder& recorder)
{
    auto& r = recorder.impl();
    if (!r.pending_output.empty())
        return std::exchange(r.pending_output, {});
    std::lock_guard live_lock(r.live_mutex);
    {
        std::lock_guard lock(r.shared->mutex);
        if (!r.shared->is_recording)
            return {};
    }
    r.advance_live_locked();
    if (!r.live)
        return {};
    r.live->pulled = true;
    if (r.live->broken)
        return {};
    auto& live = *r.live;
    std::vector<float> fresh(live.converted.begin() + static_cast<long>(live.handed), live.converted.end());
    live.handed = live.converted.size();
    return fresh;
}

std::expected<StoppedRecording, AudioError> recorder_stop(Recorder& recorder)
{
    auto& r = recorder.impl();
    std::vector<float> recording;
    std::optional<AudioHostError> stream_error;
    {
        std::lock_guard lock(r.shared->mutex);
        if (!r.shared->is_recording)
            return std::unexpected(AudioError(AudioErrorKind::NotRecording));
        r.shared->is_recording = false;
        recording = std::exchange(r.shared->recording, {});
        stream_error = std::exchange(r.shared->pending_error, std::nullopt);
    }
    if (!r.keep_open)
        (void)r.stream->pause();
    r.set_recording_pace(false);
    r.levels->send(0.0f);
    if (stream_error && recording.empty())
        return std::unexpected(audio_error_from_stream_error(*stream_error));
    if (stream_error)
        TOBRIN_LOG_WARN(kLogTarget, "microphone reported an error during the recording: {}", stream_error->message());

    std::vector<float> audio;
    std::optional<SpeechTrimmer> trimmer;
    std::optional<LiveState> live;
    std::unique_ptr<VoiceActivityDetector> spare;
    {
        std::lock_guard live_lock(r.live_mutex);
        live = std::exchange(r.live, std::nullopt);
        if (!live || live->broken || !live->trimmer)
            spare = std::move(r.spare_detector);
    }
    if (live && !live->broken) {
        std::size_t start = std::min(live->consumed, recording.size());
        auto rest = resample_stream_chunk(live->resampler, std::span(recording).subspan(start));
        if (!rest)
            return std::unexpected(rest.error());
        auto flushed = flush_stream_resampler(live->resampler);
        if (!flushed)
            return std::unexpected(flushed.error());
        rest->insert(rest->end(), flushed->begin(), flushed->end());
        if (live->trimmer) {
            live->trimmer->feed(*rest);
            trimmer = std::move(live->trimmer);
        }
        audio = std::move(live->converted);
        audio.insert(audio.end(), rest->begin(), rest->end());
        // What the live consumer has not seen yet: handed out by the next pull. Without
        // a consumer that would be a second copy of the whole recording.
        if (live->pulled)
            r.pending_output.assign(audio.begin() + static_cast<long>(live->handed), audio.end());
    } else {
        auto converted = resample_to_16k(recording, r.sample_rate);
        if (!converted)
            return std::unexpected(converted.error());
        audio = std::move(*converted);
        if (live && live->pulled) {
            // The live path handed out the start already; what follows it fills the
            // hole its failure left, so the live consumer and the clip still agree in
            // length and timing.
            std::size_t seen = std::min(live->handed, audio.size());
            r.pending_output.assign(audio.begin() + static_cast<long>(seen), audio.end());
        }
    }
    std::vector<float>().swap(recording);

    if (!r.trim || !r.vad)
        return StoppedRecording { make_audio_clip(std::move(audio)), TrimLeft::No };
    if (!trimmer) {
        // No detector at hand: the live worker has not made one yet, the program's first
        // may still be loading its model. The clip goes out whole, cut at this stop, and
        // its trim is left to a caller that may wait.
        if (!spare)
            return StoppedRecording { make_audio_clip(std::move(audio)), TrimLeft::Yes };
        trimmer.emplace(std::move(spare));
        trimmer->feed(audio);
    }
    auto [begin, end] = trimmer->finish();
    if (begin != 0 || end != audio.size())
        audio = std::vector<float>(audio.begin() + static_cast<long>(begin), audio.begin() + static_cast<long>(end));
    return StoppedRecording { make_audio_clip(std::move(audio)), TrimLeft::No };
}

AudioClip finish_trim(StoppedRecording stopped, const VadFactory& vad)
{
    if (stopped.trim_left == TrimLeft::No)
        return std::move(stopped.clip);
    return make_audio_clip(trim_to_speech(stopped.clip.samples, vad));
}

std::expected<std::vector<InputDevice>, AudioError> list_input_devices(platform::AudioHost& host)
{
    auto devices = host.devices();
    if (!devices)
        return std::unexpected(audio_error_from_stream_error(devices.error()));
    std::string default_id;
    if (auto found = host.default_input_device(); found && *found)
        default_id = (*found)->id;
    std::vector<InputDevice> result;
    for (const auto& device : *devices) {
        if (device.direction != platform::DeviceDirection::Capture || device.is_monitor)
            continue;
        result.push_back(InputDevice { fmt::format("{}:{}", host.host_name(), device.id), device_display_name(device),
                                       device.id == default_id });
    }
    return result;
}

} // namespace tobrin::audio
