#pragma once

// A running application as the import sees it: a test Core (real settings.json and
// history database in a temporary data folder), a host whose main thread is the test
// itself, an in-memory keyring behind the API key functions, and the earlier product's
// traces in a temporary home folder.

#include "app/core/tests/test_core.h"
#include "app/mossline/hand_over.h"
#include "mossline_fixture.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_data_protection.h"
#include "tobrin-base/thread.h"
#include "tobrin-cloud/api_keys.h"
#include "tobrin-cloud/testing/credentials.h"
#include "tobrin-store/tests/no_settings_hooks.h"

#include <atomic>
#include <mutex>
#include <set>

namespace tobrin::testing {

class FakeMosslineHost final : public app::MosslineHost {
public:
    explicit FakeMosslineHost(app::Core& core)
        : m_core(core)
    {
    }

    std::expected<void, app::MosslineError> save_and_apply(store::SettingsChange change,
                                                           const store::Settings& new_settings) override
    {
        note_thread();
        if (save_failure)
            return std::unexpected(app::MosslineError(app::MosslineErrorKind::Save, *save_failure));
        auto saved = store::save_and_apply_settings(std::move(change), new_settings, m_core.history(), m_hooks);
        if (!saved)
            return std::unexpected(
                app::MosslineError(app::MosslineErrorKind::Save, std::string(saved.error().message())));
        ++saves;
        return {};
    }

    app::MicrophoneList list_microphones() override
    {
        note_thread();
        return microphones;
    }

    void post_to_main(std::function<void()> step) override { steps.send(std::move(step)); }

    // Runs the next posted step on the calling thread, as the main loop would; false
    // when none came within the deadline.
    bool run_next_step(std::chrono::milliseconds deadline = std::chrono::seconds(20))
    {
        auto step = steps.receive_for(deadline);
        if (!step)
            return false;
        (*step)();
        return true;
    }

    std::set<std::string> threads() const
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

    std::optional<std::string> save_failure;
    app::MicrophoneList microphones = std::vector<audio::InputDevice> {
        { "pulse:alsa_input.usb-desk", "USB Desk Microphone", false },
        { "pulse:alsa_input.pci-analog", "Built-in Audio", true },
    };
    std::atomic<int> saves { 0 };
    base::Channel<std::function<void()>> steps;

private:
    void note_thread()
    {
        std::lock_guard lock(m_mutex);
        m_threads.insert(base::current_thread_name());
    }

    app::Core& m_core;
    tobrin::testing::NoSettingsHooks m_hooks;
    mutable std::mutex m_mutex;
    std::set<std::string> m_threads;
};

// A credential store that refuses to store the keys of some providers.
class PickyCredentialStore final : public platform::CredentialStore {
public:
    std::expected<std::optional<std::string>, platform::CredentialError>
    read_secret(const platform::CredentialId& id) override
    {
        return inner.read_secret(id);
    }
    std::expected<void, platform::CredentialError>
    write_secret(const platform::CredentialId& id, std::string_view secret, std::string_view label) override
    {
        if (refused.contains(id.account))
            return std::unexpected(
                platform::CredentialError { platform::CredentialErrorKind::PlatformFailure, "refused", 0 });
        return inner.write_secret(id, secret, label);
    }
    std::expected<void, platform::CredentialError> delete_secret(const platform::CredentialId& id) override
    {
        return inner.delete_secret(id);
    }

    platform::FakeCredentialStore inner;
    std::set<std::string> refused;
};

struct ImportHarness {
    ImportHarness() { cloud::testing::use_credential_store(keyring); }
    ~ImportHarness() { cloud::testing::use_credential_store(nullptr); }
    ImportHarness(const ImportHarness&) = delete;
    ImportHarness& operator=(const ImportHarness&) = delete;

    app::MosslinePlatform platform()
    {
        return app::MosslinePlatform {
            .environment = traces.environment(),
            .registry = app::mossline_uninstall_registry,
            .protection = protection,
            .custom_data_folder = [this] { return custom_data_folder.load(); },
            .run_process = platform::run_process,
        };
    }

    app::ImportOutcome run() { return app::run_mossline_import(*test.core, *host, platform()); }

    std::optional<std::string> stored_key(std::string_view provider)
    {
        auto entry = cloud::api_key_entry(provider);
        return entry ? keyring->inner.stored({ entry->service, entry->user }) : std::nullopt;
    }

    std::vector<store::HistoryEntry> history()
    {
        auto page = test.core->history().list_entries({ .limit = 10000 });
        return page ? page->entries : std::vector<store::HistoryEntry> {};
    }

    // Stores a key as if the user had set it in Tobrin.
    void plant_key(std::string_view provider, std::string key)
    {
        auto entry = cloud::api_key_entry(provider);
        keyring->inner.plant({ entry->service, entry->user }, std::move(key));
    }

    std::string report() const { return read_text(test.folder / "mossline-import.json"); }

    MosslineTraces traces;
    TestCore test;
    std::shared_ptr<FakeMosslineHost> host = std::make_shared<FakeMosslineHost>(*test.core);
    std::shared_ptr<PickyCredentialStore> keyring = std::make_shared<PickyCredentialStore>();
    std::shared_ptr<platform::FakeDataProtection> protection = std::make_shared<platform::FakeDataProtection>("me");
    std::atomic<bool> custom_data_folder { false };
};

} // namespace tobrin::testing
