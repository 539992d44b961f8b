/*
 * Adapts parts of the running program to what the import asks of its host. Saving, listing
 * microphones and posting each forward to one shared part, and an error from the store or the
 * audio library becomes a MosslineError that keeps its message.
 */
#include "app/mossline/program_host.h"

#include "tobrin-audio/capture.h"

namespace tobrin::app {

namespace {

class ProgramMosslineHost final : public MosslineHost {
public:
    ProgramMosslineHost(std::shared_ptr<Core> core, std::shared_ptr<store::SettingsHooks> settings_hooks,
                        std::shared_ptr<platform::AudioHost> audio_host, MainThreadPost post_to_main)
        : m_core(std::move(core))
        , m_settings_hooks(std::move(settings_hooks))
        , m_audio_host(std::move(audio_host))
        , m_post(std::move(post_to_main))
    {
    }

    std::expected<void, MosslineError> save_and_apply(store::SettingsChange change,
                                                      const store::Settings& new_settings) override
    {
        // The change was taken by value, so it ends with this call even when the save fails;
        // another attempt needs a new one.
        auto saved = store::save_and_apply_settings(std::move(change), new_settings, m_core->history(),
                                                    *m_settings_hooks);
        if (!saved)
            return std::unexpected(MosslineError(MosslineErrorKind::Save, std::string(saved.error().message())));
        return {};
    }

    MicrophoneList list_microphones() override
    {
        auto devices = audio::list_input_devices(*m_audio_host);
        if (!devices)
            return std::unexpected(MosslineError(MosslineErrorKind::Devices, std::string(devices.error().message())));
        // Moves the list out of the local result, so its strings are not copied.
        return std::move(*devices);
    }

    void post_to_main(std::function<void()> step) override { m_post(std::move(step)); }

private:
    // Shared ownership keeps the core, hooks and audio host alive for as long as the host is.
    std::shared_ptr<Core> m_core;
    std::shared_ptr<store::SettingsHooks> m_settings_hooks;
    std::shared_ptr<platform::AudioHost> m_audio_host;
    // The import calls this from its own thread, so the callable has to accept calls from outside
    // the main thread.
    MainThreadPost m_post;
};

} // namespace

std::shared_ptr<MosslineHost> program_mossline_host(std::shared_ptr<Core> core,
                                                    std::shared_ptr<store::SettingsHooks> settings_hooks,
                                                    std::shared_ptr<platform::AudioHost> audio_host,
                                                    MainThreadPost post_to_main)
{
    return std::make_shared<ProgramMosslineHost>(std::move(core), std::move(settings_hooks), std::move(audio_host),
                                                 std::move(post_to_main));
}

} // namespace tobrin::app
