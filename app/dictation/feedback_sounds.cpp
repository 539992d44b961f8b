#include "app/dictation/feedback_sounds.h"

#include "tobrin-base/ascii_case.h"
#include "tobrin-base/utf8.h"
#include "tobrin-store/private_files.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace tobrin::app {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kStoredExtensions { "wav", "mp3", "ogg", "flac" };

std::optional<store::CustomSound>& entry_for(store::CustomSounds& sounds, audio::SoundKind kind)
{
    switch (kind) {
    case audio::SoundKind::Start: return sounds.start;
    case audio::SoundKind::Stop: return sounds.stop;
    default: return sounds.cancel;
    }
}

// The accepted extension in lower case, or nothing.
std::optional<std::string> sound_extension(const fs::path& path)
{
    std::string name = path.filename().string();
    if (name.empty() || name == "..")
        return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    std::string extension = base::to_ascii_lowercase(name.substr(dot + 1));
    if (std::find(kStoredExtensions.begin(), kStoredExtensions.end(), extension) == kStoredExtensions.end())
        return std::nullopt;
    return extension;
}

} // namespace

std::vector<audio::CustomSoundSource> custom_sound_sources(const fs::path& data_dir, const store::CustomSounds& sounds)
{
    std::vector<audio::CustomSoundSource> sources;
    auto add = [&](audio::SoundKind kind, const std::optional<store::CustomSound>& entry) {
        if (entry)
            sources.push_back({ kind, data_dir / "sounds" / entry->file });
    };
    add(audio::SoundKind::Start, sounds.start);
    add(audio::SoundKind::Stop, sounds.stop);
    add(audio::SoundKind::Cancel, sounds.cancel);
    return sources;
}

void remove_custom_sound_files(const fs::path& data_dir, audio::SoundKind kind)
{
    for (auto extension : kStoredExtensions) {
        std::error_code ignored;
        fs::remove(data_dir / "sounds" / fmt::format("{}.{}", audio::sound_kind_name(kind), extension), ignored);
    }
}

std::string file_name_text(const fs::path& name)
{
    return base::utf8_lossy(name.native());
}

namespace {

// Custom-sound changes replace stored files after their save; two of them swapping in
// the opposite order of their saves would leave a file the settings do not describe.
std::mutex& custom_sound_changes()
{
    static std::mutex mutex;
    return mutex;
}

// A copy of the chosen file in "sounds" under a name of its own; removed unless it
// was moved to the stored name.
class StagedSound {
public:
    StagedSound(const fs::path& folder, std::string_view stored_name)
    {
        static std::atomic<std::uint64_t> counter { 0 };
        m_path = folder / fmt::format(".{}.{}-{}.staged", stored_name, ::getpid(), counter.fetch_add(1));
    }
    StagedSound(const StagedSound&) = delete;
    StagedSound& operator=(const StagedSound&) = delete;
    ~StagedSound()
    {
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove(m_path, ignored);
    }

    bool copy_from(const fs::path& source)
    {
        std::error_code error;
        // A copy takes the chosen file's mode; what the program keeps is its user's alone.
        return fs::copy_file(source, m_path, fs::copy_options::overwrite_existing, error) && !error
               && (fs::permissions(m_path, fs::perms::owner_read | fs::perms::owner_write, error), !error);
    }

    bool move_to(const fs::path& destination)
    {
        std::error_code error;
        fs::rename(m_path, destination, error);
        if (error)
            return false;
        m_path.clear();
        return true;
    }

private:
    fs::path m_path;
};

} // namespace

std::expected<store::Settings, DictationError> apply_custom_sound(CustomSoundHost& host, std::string_view kind_name,
                                                                  const std::optional<fs::path>& path,
                                                                  const audio::SoundDecoder& decode)
{
    auto kind = audio::replaceable_sound_kind(kind_name);
    if (!kind)
        return std::unexpected(
            DictationError(DictationErrorKind::UnknownSound, fmt::format("unknown sound `{}`", kind_name)));
    fs::path data_dir = host.data_dir();
    fs::path folder = data_dir / "sounds";
    const DictationError unreadable(DictationErrorKind::Unreadable, "unreadable");

    // The file is checked and copied before the change begins: neither depends on the
    // settings, and other changes need not wait for a decode.
    std::optional<StagedSound> staged;
    std::optional<store::CustomSound> entry;
    if (path) {
        auto extension = sound_extension(*path);
        if (!extension)
            return std::unexpected(unreadable);
        std::error_code error;
        auto size = fs::file_size(*path, error);
        if (error || !fs::is_regular_file(*path, error))
            return std::unexpected(unreadable);
        if (size > kMaxCustomSoundBytes)
            return std::unexpected(DictationError(DictationErrorKind::TooLarge, "too_large"));
        {
            auto decoded = decode(*path);
            if (!decoded && decoded.error().kind() == audio::AudioErrorKind::TooLong)
                return std::unexpected(DictationError(DictationErrorKind::TooLong, "too_long"));
            if (!decoded || decoded->samples.empty() || decoded->sample_rate == 0)
                return std::unexpected(unreadable);
            float seconds = static_cast<float>(decoded->samples.size()) / static_cast<float>(decoded->sample_rate);
            if (seconds > kMaxCustomSoundSeconds)
                return std::unexpected(DictationError(DictationErrorKind::TooLong, "too_long"));
        }
        if (!store::make_private_folder(folder, store::NarrowExisting::Yes))
            return std::unexpected(unreadable);
        std::string stored_name = fmt::format("{}.{}", audio::sound_kind_name(*kind), *extension);
        staged.emplace(folder, stored_name);
        if (!staged->copy_from(*path))
            return std::unexpected(unreadable);
        entry = store::CustomSound { stored_name, file_name_text(path->filename()) };
    }

    std::lock_guard one_at_a_time(custom_sound_changes());
    auto change = host.begin_settings_change();
    store::Settings new_settings = change.old_settings();
    entry_for(new_settings.custom_sounds, *kind) = entry;
    if (auto saved = host.save_and_apply(std::move(change), new_settings); !saved)
        return std::unexpected(std::move(saved.error()));

    // Saved: the copy takes the stored name, and the files of the kind's other
    // extensions go. A rename within one folder fails only when something else holds
    // the name; the player, told all the same, then warns and plays the built-in sound.
    bool swapped = true;
    if (entry) {
        swapped = staged->move_to(folder / entry->file);
        for (auto other : kStoredExtensions) {
            auto name = fmt::format("{}.{}", audio::sound_kind_name(*kind), other);
            std::error_code ignored;
            if (swapped && name != entry->file)
                fs::remove(folder / name, ignored);
        }
    } else {
        remove_custom_sound_files(data_dir, *kind);
    }
    // Sent in the order of the saves, so the player ends with the set last saved.
    host.send_sound_request(audio::SetCustomSounds { custom_sound_sources(data_dir, new_settings.custom_sounds) });
    if (!swapped)
        return std::unexpected(unreadable);
    return new_settings;
}

void play_feedback_sound(const store::Settings& settings, audio::SoundChannel& channel, audio::SoundKind kind)
{
    if (settings.sounds_enabled)
        audio::send_play_sound(channel, kind, settings.sound_volume);
}

} // namespace tobrin::app
