/*
 * Carries the earlier product's configuration over in two passes. The keys are read first, since
 * the settings pass takes the list of keys that were really obtained and chooses the speech engine
 * by it. The settings pass then changes the given settings step by step, recording a path for what
 * it set and, for several of the refusals, a note for the user. A step that refuses its value
 * leaves the setting alone and does not stop the steps after it.
 */
#include "app/mossline/settings_import.h"

#include "app/mossline/key_names.h"
#include "app/settings/settings_from_ui.h"
#include "app/settings/shortcut_conflicts.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"
#include "tobrin-cloud/text.h"
#include "tobrin-hotkeys/config.h"
#include "tobrin-hotkeys/keys.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace tobrin::app {

namespace {

// Serves both as the mark that the prompt was already imported and as the value clean-up selects
// it by, so the two uses have to stay the same.
constexpr std::string_view kMosslinePromptId = "mossline";
constexpr std::string_view kMosslinePromptName = "Mossline prompt";

// Overwrites a buffer that held a key before it is freed.
void wipe(std::string& secret)
{
    ::explicit_bzero(secret.data(), secret.size());
    // Comes after the overwrite: clearing first would make size() zero, and nothing would be
    // overwritten.
    secret.clear();
}

// Gives the end of the sentence that read_mossline_keys puts after "was not imported:".
std::string_view reason_of(const platform::DataProtectionError& error)
{
    switch (error.kind()) {
    case platform::DataProtectionErrorKind::Damaged: return "it is damaged";
    case platform::DataProtectionErrorKind::OtherUser: return "it is encrypted for another user or computer";
    case platform::DataProtectionErrorKind::Unavailable:
        return "the keyring holding its protection key cannot be reached";
    }
    // A kind the switch does not name reads as damaged.
    return "it is damaged";
}

// Keeps each path once and in the order first added, which the linear search does without sorting.
void add(std::vector<std::string>& paths, std::string_view path)
{
    if (std::ranges::find(paths, path) == paths.end())
        paths.emplace_back(path);
}

// The name the shortcuts themselves give the key ("F05" and "f+5" are F5), so that the
// page shows and compares it as one of its own; a name they do not know stays as it is
// and is refused by the check.
std::string canonical_key_name(const std::string& name)
{
    auto key = hotkeys::parse_key_name(name);
    if (!key)
        return name;
    // A key that parses but has no name of its own keeps the spelling it came with.
    return hotkeys::key_name(*key).value_or(name);
}

// Builds the trigger from the main key, or from the preset when the main key is blank. A modifier
// is tried first: alone it becomes a modifier trigger, with a usable secondary key a combination.
// The result is not validated here; import_trigger does that.
std::optional<store::Trigger> trigger_from(const store::MlConfig& config)
{
    std::string main = cloud::to_lower_case(base::trim_unicode_white_space(config.hotkey_main_key));
    if (main.empty())
        main = cloud::to_lower_case(base::trim_unicode_white_space(config.hotkey_preset));
    auto second = mossline_key_name(config.hotkey_secondary_key);
    if (second)
        second = canonical_key_name(*second);
    if (auto modifier = mossline_modifier_name(main)) {
        if (second)
            return store::Trigger::combo({ *modifier }, *second);
        return store::Trigger::modifier(*modifier);
    }
    // The secondary key is dropped in this case: a main key that is no modifier becomes a
    // combination with no modifiers.
    if (auto key = mossline_key_name(main))
        return store::Trigger::combo({}, canonical_key_name(*key));
    // An unknown name gives no trigger, and import_trigger then keeps the current one without a
    // note.
    return std::nullopt;
}

void import_trigger(const store::MlConfig& config, store::Settings& settings, SettingsImport& result)
{
    auto trigger = trigger_from(config);
    if (!trigger)
        return;
    // A bare letter, "F05" or "SS" would be stored and the main shortcut lost: the
    // candidate goes through the same checks as a shortcut chosen in the page.
    store::Settings candidate = store::clone_settings(settings);
    // Only the trigger differs from the current settings, so the check weighs it against the
    // shortcuts already in use, and the real settings stay untouched if it fails.
    candidate.shortcut.trigger = *trigger;
    if (auto valid = check_shortcut_conflicts(candidate); !valid) {
        result.notes.push_back(fmt::format("The Mossline shortcut was not imported: {}; the current one is kept",
                                           valid.error().message()));
        return;
    }
    settings.shortcut.trigger = std::move(*trigger);
    add(result.paths, "shortcut.trigger");
}

void import_language(const store::MlConfig& config, store::Settings& settings, SettingsImport& result)
{
    std::string language = base::trimmed(config.offline_language);
    // The comparison is case-sensitive: "auto" ends here silently, while "Auto" goes on to the
    // code check in lower case.
    if (language.empty() || language == "auto")
        return;
    std::vector<std::string> codes { cloud::to_lower_case(language) };
    // "Auto" or "English" would be stored as a code every later change of the settings
    // refuses.
    if (has_bad_language_code(codes)) {
        result.notes.push_back(
            fmt::format("The Mossline language `{}` was not imported: it is not a language code", language));
        return;
    }
    // Replaces the whole list, so languages chosen before the import do not remain beside the
    // imported one.
    settings.spoken_languages = std::move(codes);
    add(result.paths, "spoken_languages");
}

void import_microphone(const store::MlConfig& config, store::Settings& settings, const MicrophoneList& microphones,
                       SettingsImport& result)
{
    // Comes before the look at the list, so a configuration without a microphone gets no note when
    // listing failed.
    if (!names_microphone(config))
        return;
    std::string name = base::trimmed(config.audio_device);
    // The earlier product kept the device's name; Tobrin keeps the sound server's id.
    if (!microphones) {
        result.notes.push_back(
            fmt::format("The Mossline microphone `{}` was not imported: the microphones cannot be listed ({})", name,
                        microphones.error().message()));
        return;
    }
    auto matches = std::ranges::count_if(*microphones, [&](const audio::InputDevice& d) { return d.name == name; });
    // A name has to match exactly one device. With two microphones of the same name the count is
    // 2, and taking the first could select the wrong one.
    if (matches != 1) {
        result.notes.push_back(
            fmt::format("The Mossline microphone `{}` was not imported: {}", name,
                        matches == 0 ? "no connected microphone has that name" : "several microphones have that name"));
        return;
    }
    // Cannot reach the end of the list, because the count above was exactly 1.
    auto device = std::ranges::find_if(*microphones, [&](const audio::InputDevice& d) { return d.name == name; });
    settings.microphone_id = device->id;
    add(result.paths, "microphone_id");
}

} // namespace

// Compared byte for byte with the trimmed system prompt. Changing a character, or adding a space
// at either end, would make the earlier default pass for a prompt of the user's.
extern const std::string_view kBuiltinMosslinePrompt =
    "You are a voice dictation assistant. Transcribe and format the user's speech, which may mix Arabic "
    "(including regional dialects) with English technical terms. Remove stutters and filler words such as "
    "\"um\", \"uh\", \"\u064A\u0639\u0646\u064A\" and \"\u0627\u0647\". Add punctuation and capitalization. "
    "Keep programming terms in English. Output only the final text.";

MosslineKeys read_mossline_keys(const store::MlConfig& config, platform::DataProtection& protection)
{
    const std::pair<const std::string*, std::string_view> fields[] = {
        { &config.gemini_api_key, "gemini" },
        { &config.claude_api_key, "anthropic" },
        { &config.openai_api_key, "openai" },
    };
    MosslineKeys result;
    for (const auto& [stored, provider] : fields) {
        // Works on a copy, so the wiping below leaves the configuration's own string as it was.
        store::StoredKey parsed = store::parse_stored_key(*stored);
        std::string key;
        std::optional<std::string_view> reason;
        switch (parsed.form) {
        case store::StoredKey::Form::None: break;
        case store::StoredKey::Form::Plain: key = std::move(parsed.text); break;
        case store::StoredKey::Form::Damaged: reason = "it is damaged"; break;
        case store::StoredKey::Form::Sealed: {
            auto opened = protection.unprotect(parsed.sealed);
            wipe(parsed.sealed);
            if (!opened) {
                reason = reason_of(opened.error());
                // Only an unreachable keyring counts as unreadable, since a later attempt may
                // succeed; a damaged key or one sealed for another user gets just its note.
                if (opened.error().kind() == platform::DataProtectionErrorKind::Unavailable)
                    ++result.unreadable;
            } else if (!base::is_valid_utf8(*opened)) {
                // Opening can succeed and still yield bytes that are not text; those are refused
                // here, before they could be stored as a key.
                reason = "it is encrypted for another user or computer";
            } else {
                // A key of nothing but white space becomes empty and is then skipped like a blank
                // one, with neither entry nor note.
                key = base::trimmed(*opened);
            }
            // Has to follow the trimmed copy above, which reads the opened text.
            if (opened)
                wipe(*opened);
            break;
        }
        }
        if (reason)
            result.notes.push_back(fmt::format("The Mossline {} API key was not imported: {}", provider, *reason));
        else if (!key.empty())
            result.keys.push_back({ std::move(key), std::string(provider) });
        wipe(key);
    }
    return result;
}

bool names_microphone(const store::MlConfig& config)
{
    std::string name = base::trimmed(config.audio_device);
    return !name.empty() && name != "default";
}

SettingsImport import_mossline_settings(const store::MlConfig& config, const std::vector<ImportedKey>& keys,
                                        store::Settings& settings, const MicrophoneList& microphones)
{
    SettingsImport result;
    // The steps run in the order the paths are promised in; moving one changes that order.
    import_trigger(config, settings, result);

    if (config.hold_threshold_ms) {
        // Raised to what the settings page accepts: below it a tap and a hold cannot be
        // told apart.
        settings.shortcut.hold_delay_ms = std::clamp(*config.hold_threshold_ms, hotkeys::kMinHoldMs,
                                                     hotkeys::kMaxHoldMs);
        add(result.paths, "shortcut.hold_delay_ms");
    }

    import_language(config, settings, result);
    import_microphone(config, settings, microphones, result);

    // Models starting with "gemini-1." or "gemini-2.0" are passed over without a note:
    // "gemini-2.0-flash" keeps the current model, "gemini-2.5-flash" is taken.
    if (std::string model = base::trimmed(config.gemini_model);
        !model.empty() && !model.starts_with("gemini-1.") && !model.starts_with("gemini-2.0")) {
        settings.gemini_model = std::move(model);
        add(result.paths, "gemini_model");
    }

    std::string prompt = base::trimmed(config.system_prompt);
    const bool prompt_available = !prompt.empty() && prompt != kBuiltinMosslinePrompt;
    if (prompt_available) {
        auto& prompts = settings.cleanup.custom_prompts;
        // An existing prompt with this id is left as it is, so a repeated import neither
        // duplicates it nor overwrites edits. prompt_available stays true, and clean-up can still
        // select it.
        if (std::ranges::none_of(prompts, [](const store::PromptSetting& p) { return p.id == kMosslinePromptId; })) {
            prompts.push_back({ std::string(kMosslinePromptId), std::string(kMosslinePromptName), prompt });
            add(result.paths, "cleanup.custom_prompts");
        }
    }

    // Looks at the keys obtained, not at the configuration: a Gemini key that could not be opened
    // does not switch the engine.
    const bool gemini_key = std::ranges::any_of(keys, [](const ImportedKey& k) { return k.provider == "gemini"; });
    // Clean-up follows the mode alone. Without a prompt of the user's, the prompt selected before
    // stays selected.
    auto enable_cleanup = [&](store::CleanupProvider provider) {
        settings.cleanup.enabled = true;
        settings.cleanup.provider = provider;
        settings.cleanup.model.clear(); // the provider's default model
        if (prompt_available)
            settings.cleanup.prompt_id = std::string(kMosslinePromptId);
        add(result.paths, "cleanup");
    };
    // In mode "claude" with a Gemini key, speech goes to Gemini and clean-up to Anthropic; without
    // that key the engine stays and only clean-up changes. A mode matching none of the three names
    // changes neither.
    if (config.mode == "gemini" || config.mode == "claude") {
        if (gemini_key) {
            settings.engine_mode = store::EngineMode::Gemini;
            add(result.paths, "engine_mode");
        }
        if (config.mode == "claude")
            enable_cleanup(store::CleanupProvider::Anthropic);
    } else if (config.mode == "openai") {
        result.notes.emplace_back(
            "Mossline used OpenAI Whisper for speech; Tobrin uses a local model instead and OpenAI for clean-up.");
        enable_cleanup(store::CleanupProvider::OpenAi);
    }
    return result;
}

} // namespace tobrin::app
