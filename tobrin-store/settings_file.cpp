#include "tobrin-store/settings_file.h"

#include "tobrin-base/atomic_write.h"
#include "tobrin-base/file_read.h"
#include "tobrin-store/private_files.h"
#include "tobrin-store/settings_decode.h"
#include "tobrin-store/settings_json.h"

#include <optional>
#include <string>
#include <vector>

namespace tobrin::store {

namespace {

using nlohmann::json;
using KeyPath = std::vector<std::string>;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void set_aside(const std::filesystem::path& data_folder)
{
    std::error_code ignored;
    std::filesystem::rename(data_folder / kSettingsFileName, data_folder / kCorruptSettingsFileName, ignored);
}

// A save killed between writing the temporary file and renaming it over settings.json
// leaves the temporary file, a half-written copy nothing reads. A folder of that name is
// not one a save made and is left alone.
void remove_unfinished_save(const std::filesystem::path& data_folder)
{
    auto temporary = data_folder / kSettingsFileName;
    temporary += ".tmp";
    std::error_code ignored;
    if (std::filesystem::symlink_status(temporary, ignored).type() == std::filesystem::file_type::directory)
        return;
    std::filesystem::remove(temporary, ignored);
}

void migrate_stored_settings(json& stored)
{
    auto old = stored.find("mute_while_recording");
    if (old == stored.end())
        return;
    bool was_true = old->is_boolean() && old->get<bool>();
    stored.erase(old);
    if (!stored.contains("other_audio"))
        stored["other_audio"] = was_true ? "pause_media" : "keep_playing";
}

// The object that should hold the last key of `path`, or null when the way there is
// not made of objects. No object is created on the way.
json* parent_of(json& root, const KeyPath& path)
{
    json* at = &root;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (!at->is_object())
            return nullptr;
        auto next = at->find(path[i]);
        if (next == at->end())
            return nullptr;
        at = &*next;
    }
    return at->is_object() ? at : nullptr;
}

// Stores `value` at `path` and returns what was there; nothing when the key was new
// or when nothing could be stored.
std::optional<json> set_value_at_path(json& root, const KeyPath& path, json value)
{
    if (path.empty())
        return std::nullopt;
    json* parent = parent_of(root, path);
    if (parent == nullptr)
        return std::nullopt;
    auto existing = parent->find(path.back());
    if (existing == parent->end()) {
        (*parent)[path.back()] = std::move(value);
        return std::nullopt;
    }
    json previous = std::move(*existing);
    *existing = std::move(value);
    return previous;
}

void remove_value_at_path(json& root, const KeyPath& path)
{
    if (path.empty())
        return;
    if (json* parent = parent_of(root, path))
        parent->erase(path.back());
}

// Tries each stored value in the working object, which decodes before and after every
// step. Keys come in ascending byte order (the tree's objects are sorted maps).
void merge_stored_settings(json& working, KeyPath& path, json stored)
{
    for (auto member = stored.begin(); member != stored.end(); ++member) {
        path.push_back(member.key());
        auto previous = set_value_at_path(working, path, member.value());
        if (!decode_settings_value(working)) {
            if (!previous) {
                remove_value_at_path(working, path);
            } else {
                bool both_objects = previous->is_object() && member.value().is_object();
                set_value_at_path(working, path, std::move(*previous));
                if (both_objects)
                    merge_stored_settings(working, path, std::move(member.value()));
            }
        }
        path.pop_back();
    }
}

json default_settings_tree()
{
    // The writer's output always parses; the defaults are plain values.
    return base::read_json(write_settings_json(default_settings()), kSettingsJsonPolicy).value();
}

} // namespace

namespace {

// The settings a file's text holds; none when it is not UTF-8 or not one JSON object.
std::optional<Settings> decode_settings_text(std::string_view text)
{
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    // The parser refuses every byte that is not well-formed UTF-8, inside a text or out,
    // so a file that is not UTF-8 is damaged like the others.
    auto stored = base::read_json(text, kSettingsJsonPolicy);
    if (!stored || !stored->is_object())
        return std::nullopt;
    migrate_stored_settings(*stored);
    if (auto decoded = decode_settings_value(*stored))
        return std::move(*decoded);

    json working = default_settings_tree();
    KeyPath path;
    merge_stored_settings(working, path, std::move(*stored));
    if (auto decoded = decode_settings_value(working))
        return std::move(*decoded);
    return default_settings();
}

} // namespace

Settings load_settings(const std::filesystem::path& data_folder)
{
    // The next save writes it private; one an earlier version left readable by everyone
    // should not wait for that.
    narrow_file_if_present(data_folder / kSettingsFileName);
    remove_unfinished_save(data_folder);
    auto content = base::read_whole_file(data_folder / kSettingsFileName, kMaxSettingsFileBytes);
    if (!content) {
        // Not a file this program wrote (the save refuses to write one this large).
        if (content.error() == base::FileReadError::TooLarge)
            set_aside(data_folder);
        return default_settings();
    }
    // A damaged file is set aside, where the user can find it: the next save would
    // replace it.
    auto decoded = decode_settings_text(*content);
    if (!decoded) {
        set_aside(data_folder);
        return default_settings();
    }
    return std::move(*decoded);
}

Settings peek_settings(const std::filesystem::path& data_folder)
{
    auto content = base::read_whole_file(data_folder / kSettingsFileName, kMaxSettingsFileBytes);
    if (!content)
        return default_settings();
    auto decoded = decode_settings_text(*content);
    return decoded ? std::move(*decoded) : default_settings();
}

std::expected<void, StoreError> save_settings(const std::filesystem::path& data_folder, const Settings& settings)
{
    std::error_code error;
    std::filesystem::create_directories(data_folder, error);
    if (error)
        return std::unexpected(StoreError::io(error.message()));
    auto rendered = render_settings_json(settings);
    if (rendered.replaced_invalid_utf8)
        return std::unexpected(StoreError::json("a text of the settings is not valid UTF-8"));
    // The next start would set such a file aside as damaged, losing every setting in it.
    if (rendered.text.size() > kMaxSettingsFileBytes)
        return std::unexpected(StoreError::json("the settings are too large to be saved"));
    auto written = base::write_file_atomically(data_folder / kSettingsFileName, rendered.text);
    if (!written)
        return std::unexpected(StoreError::io(written.error().message()));
    return {};
}

} // namespace tobrin::store
