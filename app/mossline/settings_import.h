#pragma once

// The earlier product's settings and API keys mapped onto Tobrin's. Only values the
// settings page itself would accept are taken: a shortcut that does not validate, a
// language code the page refuses or a microphone that is not connected leaves the
// current setting as it is, so an import never leaves a setting that blocks the next
// change the user makes.

#include "app/mossline/mossline_error.h"
#include "platform/data_protection.h"
#include "tobrin-audio/capture.h"
#include "tobrin-store/mossline_files.h"
#include "tobrin-store/settings.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::app {

// An API key taken over; `provider` is its credential entry ("gemini", "anthropic",
// "openai").
struct ImportedKey {
    std::string key;
    std::string provider;
    bool operator==(const ImportedKey&) const = default;
};

struct MosslineKeys {
    std::vector<ImportedKey> keys; // gemini, anthropic, openai, as found
    std::vector<std::string> notes;
    // Sealed keys left unread because the keyring holding the user's sealing key could
    // not be reached: not lost, only not yet read, so the import is not complete.
    std::uint64_t unreadable { 0 };
};

// Each of the three stored keys, in the order gemini, anthropic, openai: none when blank,
// the key when plain, else opened with `protection`. A key that cannot be taken costs
// only its note, "The Mossline {provider} API key was not imported: {reason}"; no key
// reaches a note.
MosslineKeys read_mossline_keys(const store::MlConfig&, platform::DataProtection& protection);

// The earlier product's default clean-up prompt (333 bytes): a system prompt equal to it
// was never the user's own and is not imported.
extern const std::string_view kBuiltinMosslinePrompt;

// What the microphone step matches the earlier product's device name against.
using MicrophoneList = std::expected<std::vector<audio::InputDevice>, MosslineError>;

// Whether the configuration names a microphone, so that the device list is needed.
bool names_microphone(const store::MlConfig&);

struct SettingsImport {
    // Dotted paths of the settings set, in step order, each at most once:
    // "shortcut.trigger", "shortcut.hold_delay_ms", "spoken_languages", "microphone_id",
    // "gemini_model", "cleanup.custom_prompts", "engine_mode", "cleanup".
    std::vector<std::string> paths;
    std::vector<std::string> notes;
};

// Maps `config` onto `settings` in place. `keys` are those taken over (a Gemini key
// decides the engine); `microphones` is consulted only when names_microphone().
SettingsImport import_mossline_settings(const store::MlConfig& config, const std::vector<ImportedKey>& keys,
                                        store::Settings& settings, const MicrophoneList& microphones);

} // namespace tobrin::app
