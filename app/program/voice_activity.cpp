#include "app/program/voice_activity.h"

#include "tobrin-audio/silero_vad.h"
#include "tobrin-base/log.h"

#include <atomic>
#include <cmath>
#include <malloc.h>
#include <mutex>

namespace tobrin::app {

namespace {

constexpr std::string_view kVoiceActivityTarget = "tobrin_lib";

// Judges nothing: every frame "could not tell", which the trim and the splitter take
// as no speech. Stands in only when the model could not be loaded, which is logged.
struct VoiceUnknown final : audio::VoiceActivityDetector {
    float speech_probability(std::span<const float, audio::kVadFrameSamples>) override { return std::nanf(""); }
};

} // namespace

struct VoiceActivityModel::State {
    std::filesystem::path file;
    std::once_flag once;
    std::atomic<bool> ended { false };
    std::shared_ptr<const audio::SileroModel> model;
};

VoiceActivityModel::VoiceActivityModel(std::filesystem::path file)
    : m_state(std::make_unique<State>())
{
    m_state->file = std::move(file);
}

VoiceActivityModel::~VoiceActivityModel() = default;

void VoiceActivityModel::load()
{
    std::call_once(m_state->once, [&] {
        auto opened = audio::load_silero_model(m_state->file);
        if (opened)
            m_state->model = *opened;
        else
            TOBRIN_LOG_ERROR(kVoiceActivityTarget, "voice-activity model {}: {} ({})", m_state->file.string(),
                             opened.error().message(), opened.error().detail());
        // Building the session frees most of what it allocated (the graph before its
        // optimisation, the file's bytes), but the allocator keeps those pages for this
        // thread's arena: several megabytes held for the rest of the program's life.
        ::malloc_trim(0);
        m_state->ended.store(true);
    });
}

bool VoiceActivityModel::load_ended() const
{
    return m_state->ended.load();
}

std::unique_ptr<audio::VoiceActivityDetector> VoiceActivityModel::detector()
{
    load(); // the once flag orders the model's write before this read
    if (m_state->model)
        return audio::new_silero_detector(m_state->model);
    return std::make_unique<VoiceUnknown>();
}

audio::VadFactory voice_activity_factory(std::shared_ptr<VoiceActivityModel> model)
{
    return [model = std::move(model)] { return model->detector(); };
}

} // namespace tobrin::app
